// Conversions between numbers and the text forms the program reads and shows:
// hexadecimal (value, display, little-endian) and decimal text of the input boxes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillmark {

// Hexadecimal text to number. Any character that is not 0-9, A-F or a-f makes the
// whole text 0. Fails (no value) for a text longer than 32,767 characters and for a
// text whose last 256 characters are all hexadecimal digits (the place value passes
// the largest double).
std::optional<double> HexToNumber(std::string_view text);

// HexToNumber brought to an offset. A failed conversion gives no value; a value
// too large for any image is clamped to a number that lies outside every image.
[[nodiscard]] std::optional<std::int64_t> HexToOffset(std::string_view text);

// Upper-case hexadecimal without leading zeros; 0 gives "0". A negative number gives
// the eight digits of its 32-bit two's complement.
std::string NumberToHex(std::int64_t value);

// The form of labels and list items: NumberToHex for 0 to 2^31 - 1, otherwise the
// eight digits of the low 32 bits (a negative number shows its two's complement).
std::string DisplayHex(std::int64_t value);

// Brings the text to eight characters (leading "0"s, or its last eight) and writes
// its four pairs in reverse order. Characters are not changed.
std::string SwapHex32(std::string_view text);

// Two upper-case digits of one byte.
std::string ByteText(std::uint8_t value);

// Decimal text as the program writes it: digits, "-" when negative.
std::string DecimalText(std::int64_t value);

// A decimal number as the boxes accept it: surrounding blanks, an optional sign,
// digits with an optional fraction. No value when the text is no such number.
std::optional<double> ParseDecimal(std::string_view text);

// ParseDecimal brought to the nearest whole number (halves to even) and limited to
// the signed 16-bit range -32768 to 32767.
[[nodiscard]] std::optional<std::int64_t> ParseInt16(std::string_view text);

// A whole number written without a fraction: surrounding blanks, an optional sign
// and digits only. No value for anything else or for more than 15 digits.
[[nodiscard]] std::optional<std::int64_t> ParseWholeNumber(std::string_view text);

// Everything before the first " - " of a list text, or the whole text: the tidying
// of every tag text the cores are given.
std::string OffsetPart(std::string_view text);

// A text the user gave, as a message quotes it: one longer than kLongestQuote bytes
// is cut there and followed by its length. Quoted puts it in double quotes.
inline constexpr std::size_t kLongestQuote = 200;
std::string Clipped(std::string_view text);
std::string Quoted(std::string_view text);

// Upper-cases a-z only; every other byte stays as it is.
std::string UpperAscii(std::string_view text);

// Round half to even, as the window's conversions of decimal boxes do.
double RoundHalfEven(double value);

}  // namespace quillmark
