// Number and text conversions shared by every part of the program.
#include "mapimage/codecs.h"

#include <cmath>
#include <limits>

namespace quillmark {
namespace {

// Converts between typed text and numbers, and shapes text for messages, with functions that keep
// no state of their own. Hex text is summed as a double by HexToNumber, which HexToOffset then
// narrows to a bounded integer. Decimal text goes through ParseDecimal, whose result ParseInt16
// rounds and range-checks, while ParseWholeNumber works in integers alone. Parsers that can refuse
// return nullopt, so callers must check before using the value.
constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr std::size_t kMaxHexTextLength = 32767;
// A double overflows at 16^256, so stopping at this many digits keeps both the sum and the place
// value finite.
constexpr int kHexDigitsBeforeOverflow = 256;
// Far beyond the 70,000,001 bytes of the largest image, yet with room for the
// offset arithmetic the callers add to it.
constexpr std::int64_t kOffsetBeyondEveryImage = std::int64_t{1} << 52;

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Sums from the last digit leftwards: "1F" gives 15 + 1 * 16 = 31. Empty text gives 0, and so does
// text with a non-hex character, unless 256 valid digits to its right are counted first. Leading
// zeros count as digits too.
std::optional<double> HexToNumber(std::string_view text) {
  if (text.size() > kMaxHexTextLength) return std::nullopt;
  double result = 0;
  double place = 1;
  int digits = 0;
  for (auto it = text.rbegin(); it != text.rend(); ++it) {
    const int digit = HexDigitValue(*it);
    if (digit < 0) return 0.0;
    result += digit * place;
    if (++digits == kHexDigitsBeforeOverflow) return std::nullopt;
    place *= 16;
  }
  return result;
}

std::optional<std::int64_t> HexToOffset(std::string_view text) {
  const auto value = HexToNumber(text);
  if (!value) return std::nullopt;
  // Capping before the cast matters: converting a double outside the int64 range is undefined.
  if (*value >= static_cast<double>(kOffsetBeyondEveryImage)) return kOffsetBeyondEveryImage;
  return static_cast<std::int64_t>(*value);
}

std::string NumberToHex(std::int64_t value) {
  if (value < 0) {
    // Keeps the low 32 bits, so -1 becomes FFFFFFFF, always eight digits.
    value = static_cast<std::int64_t>(static_cast<std::uint32_t>(value));
    std::string text(8, '0');
    for (int i = 7; i >= 0; --i, value >>= 4) text[i] = kHexDigits[value & 0xF];
    return text;
  }
  char digits[16];
  char* at = digits + sizeof digits;
  auto v = static_cast<std::uint64_t>(value);
  // The body runs once even for zero, which gives "0" rather than empty text.
  do {
    *--at = kHexDigits[v & 0xF];
    v >>= 4;
  } while (v != 0);
  return std::string(at, digits + sizeof digits);
}

// Values outside 0 to 2^31 - 1 show just their low 32 bits, padded to eight digits: 2^32 + 5 reads
// 00000005.
std::string DisplayHex(std::int64_t value) {
  if (value >= 0 && value <= std::numeric_limits<std::int32_t>::max()) return NumberToHex(value);
  const std::uint32_t low = static_cast<std::uint32_t>(static_cast<std::uint64_t>(value));
  std::string text(8, '0');
  std::uint32_t v = low;
  for (int i = 7; i >= 0; --i, v >>= 4) text[i] = kHexDigits[v & 0xF];
  return text;
}

// Reverses the byte order in the text itself without checking the digits: "1234" is padded to
// "00001234" and becomes "34120000". Longer text keeps its last eight characters.
std::string SwapHex32(std::string_view text) {
  std::string eight;
  if (text.size() >= 8) {
    eight = std::string(text.substr(text.size() - 8));
  } else {
    eight = std::string(8 - text.size(), '0') + std::string(text);
  }
  return eight.substr(6, 2) + eight.substr(4, 2) + eight.substr(2, 2) + eight.substr(0, 2);
}

std::string ByteText(std::uint8_t value) { return {kHexDigits[value >> 4], kHexDigits[value & 0xF]}; }

std::string DecimalText(std::int64_t value) { return std::to_string(value); }

// Takes an optional sign, digits and at most one point, so exponents and inner blanks are refused;
// ".5" and "5." both pass.
std::optional<double> ParseDecimal(std::string_view text) {
  text = TrimBlanks(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  std::string digits;
  bool seenPoint = false;
  bool seenDigit = false;
  for (char c : text) {
    if (IsDigit(c)) {
      seenDigit = true;
      digits.push_back(c);
    } else if (c == '.' && !seenPoint) {
      seenPoint = true;
      digits.push_back(c);
    } else {
      return std::nullopt;
    }
  }
  if (!seenDigit) return std::nullopt;
  if (digits.front() == '.') digits.insert(digits.begin(), '0');
  const double value = std::strtod(digits.c_str(), nullptr);
  // A very long run of digits makes strtod return infinity, which is refused here.
  if (!std::isfinite(value)) return std::nullopt;
  return negative ? -value : value;
}

// Under the default rounding mode ties go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
double RoundHalfEven(double value) { return std::nearbyint(value); }

std::optional<std::int64_t> ParseInt16(std::string_view text) {
  const auto value = ParseDecimal(text);
  if (!value) return std::nullopt;
  const double whole = RoundHalfEven(*value);
  // The range applies after rounding: "-32768.5" rounds to -32768 and passes, "32767.5" rounds to
  // 32768 and is refused.
  if (whole < -32768 || whole > 32767) return std::nullopt;
  return static_cast<std::int64_t>(whole);
}

std::optional<std::int64_t> ParseWholeNumber(std::string_view text) {
  text = TrimBlanks(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // Fifteen digits, leading zeros included and the sign not, stay far below the int64 limit, so
  // the loop cannot overflow.
  if (text.empty() || text.size() > 15) return std::nullopt;
  std::int64_t value = 0;
  for (char c : text) {
    if (!IsDigit(c)) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return negative ? -value : value;
}

// Cuts at the first spaced hyphen, "960 - seats" giving "960"; without one the whole text is
// returned.
std::string OffsetPart(std::string_view text) {
  const auto separator = text.find(" - ");
  return std::string(separator == std::string_view::npos ? text : text.substr(0, separator));
}

std::string Clipped(std::string_view text) {
  if (text.size() <= kLongestQuote) return std::string(text);
  return std::string(text.substr(0, kLongestQuote)) + "... (" + std::to_string(text.size()) + " bytes)";
}

// When text is cut, the dots stand inside the quotes and the full byte count outside.
std::string Quoted(std::string_view text) {
  if (text.size() <= kLongestQuote) return "\"" + std::string(text) + "\"";
  return "\"" + std::string(text.substr(0, kLongestQuote)) + "...\" (" + std::to_string(text.size()) + " bytes)";
}

std::string UpperAscii(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    // Bytes outside a to z stay unchanged whatever the locale, so the length and any multi-byte
    // characters are kept.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

}  // namespace quillmark
