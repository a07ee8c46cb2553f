// The hidden converter: byte-order reversal, decimal to hexadecimal, hexadecimal
// to decimal. A refused conversion shows "error", with the reason beneath it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "mapimage/refusal.h"

namespace quillmark {

inline constexpr char kConverterError[] = "error";

std::string ApplyVert(std::string_view text);
[[nodiscard]] std::variant<Refusal, std::string> ApplyHex(std::string_view text);
[[nodiscard]] std::variant<Refusal, std::string> ToDec(std::string_view text);

// Decimal text of a whole number held in a double: plain digits below 10^15, then
// 15 significant digits with an exponent (1.84467440737096E+19).
std::string DoubleToDecimalText(double value);

}  // namespace quillmark
