// The hidden converter: byte-order reversal, decimal to hexadecimal, hexadecimal
// to decimal. No value means the conversion failed ("error").
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillmark {

inline constexpr char kConverterError[] = "error";

std::string ApplyVert(std::string_view text);
std::optional<std::string> ApplyHex(std::string_view text);
std::optional<std::string> ToDec(std::string_view text);

// Decimal text of a whole number held in a double: plain digits below 10^15, then
// 15 significant digits with an exponent (1.84467440737096E+19).
std::string DoubleToDecimalText(double value);

}  // namespace quillmark
