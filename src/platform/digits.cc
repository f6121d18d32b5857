/*
 * Reads leading digits in one pass, applying the overflow rule at the end.
 */
#include "platform/digits.h"

namespace platform {

DecimalDigits ReadDecimalDigits(std::string_view text, Overflow overflow, std::uint64_t limit) {
  DecimalDigits digits;
  for (; digits.length < text.size(); ++digits.length) {
    const char c = text[digits.length];
    if (c < '0' || c > '9') break;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // value * 10 + digit <= limit, asked without computing it.
    const bool fits = !digits.pastLimit && digit <= limit && digits.value <= (limit - digit) / 10;
    // Stays set, so the remaining digits are only counted, except under kWrap. Testing digit <=
    // limit first keeps limit - digit from wrapping, as with 9 at limit 5.
    if (!fits) digits.pastLimit = true;
    if (fits || overflow == Overflow::kWrap) digits.value = digits.value * 10 + digit;
  }
  if (digits.pastLimit && overflow == Overflow::kSaturate) digits.value = limit;
  if (digits.pastLimit && overflow == Overflow::kFail) digits.value = 0;
  return digits;
}

}  // namespace platform
