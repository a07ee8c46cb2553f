// The converter's three buttons.
#include "tools/number_converter.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "mapimage/codecs.h"

namespace quillmark {

std::string ApplyVert(std::string_view text) { return SwapHex32(text); }

// The range is checked after rounding half to even: 2147483647.4 is accepted as 2147483647, while
// 2147483647.5 rounds up to 2147483648 and is refused. Negative numbers come out in 32-bit two's
// complement, -1 as FFFFFFFF.
std::variant<Refusal, std::string> ApplyHex(std::string_view text) {
  const std::string quoted = Quoted(text);
  const auto value = ParseDecimal(text);
  if (!value) return Refusal(kConverterError, quoted + " is no decimal number");
  const double whole = RoundHalfEven(*value);
  if (whole < -2147483648.0 || whole > 2147483647.0) {
    return Refusal(kConverterError, quoted + " lies outside -2147483648 to 2147483647");
  }
  return NumberToHex(static_cast<std::int64_t>(whole));
}

std::string DoubleToDecimalText(double value) {
  if (std::fabs(value) < 1e15) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.0f", value);
    return buffer;
  }
  char buffer[64];
  // One digit before the point and 14 after it make the 15 significant digits.
  std::snprintf(buffer, sizeof buffer, "%.14E", value);
  std::string text(buffer);
  // The exponent is set aside so that only the mantissa loses its zeros: 1.00000000000000E+20
  // becomes 1E+20, not 1E+2.
  const auto e = text.find('E');
  std::string mantissa = text.substr(0, e);
  const std::string exponent = text.substr(e);
  while (!mantissa.empty() && mantissa.back() == '0') mantissa.pop_back();
  if (!mantissa.empty() && mantissa.back() == '.') mantissa.pop_back();
  return mantissa + exponent;
}

std::variant<Refusal, std::string> ToDec(std::string_view text) {
  const auto value = HexToNumber(text);
  if (!value) {
    // HexToNumber gives no cause, so the text's length decides which reason is shown.
    return Refusal(kConverterError, text.size() > 32767 ? "the text has more than 32767 characters"
                                                        : "it ends in 256 or more hexadecimal digits, too many for "
                                                          "a number");
  }
  return DoubleToDecimalText(*value);
}

}  // namespace quillmark
