/*
 * Runs the digit reader over one table of texts, rules and limits, and compares all three fields
 * of each result. The rows go from what counts as a digit, through the edge of 64 bits, to limits
 * the caller sets. Value and length are checked apart because a number past its limit still has
 * its digits counted to the end.
 */
#include "platform/digits.h"

#include <gtest/gtest.h>

namespace {

using platform::Overflow;

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t kInt32Past = 2'147'483'648u;  // one past the largest int32

const char* NameOf(Overflow overflow) {
  switch (overflow) {
    case Overflow::kWrap:
      return "wrap";
    case Overflow::kSaturate:
      return "saturate";
    case Overflow::kFail:
      return "fail";
  }
  // Reached only by a value outside the enumerators; without a default case, compilers can warn
  // when a new one is not named here.
  return "?";
}

TEST(ReadDecimalDigitsTest, DigitsUpToTheFirstOtherCharacterUnderEachRule) {
  // Two rows traced: "120" at limit 12 reaches 12, then the 0 fails since 12 > (12 - 0) / 10 = 1,
  // so kFail gives 0 with length 3. "18446744073709551621" is 2^64 + 5, so kWrap leaves 5.
  const struct {
    const char* text;
    Overflow overflow;
    std::uint64_t limit;
    platform::DecimalDigits read;  // value, length, pastLimit
  } cases[] = {
      // What counts as digits: no sign, no blanks, up to the first other character.
      {"", Overflow::kWrap, kMax, {0, 0, false}},
      {"x1", Overflow::kFail, kMax, {0, 0, false}},
      {"-5", Overflow::kWrap, kMax, {0, 0, false}},
      {" 5", Overflow::kSaturate, kMax, {0, 0, false}},
      {"0", Overflow::kFail, kMax, {0, 1, false}},
      {"007", Overflow::kFail, kMax, {7, 3, false}},
      {"85%", Overflow::kSaturate, kInt32Past, {85, 2, false}},
      {"175 23", Overflow::kWrap, kMax, {175, 3, false}},
      // The largest 64-bit number under each rule, and one past it.
      {"18446744073709551615", Overflow::kWrap, kMax, {kMax, 20, false}},
      {"18446744073709551615", Overflow::kSaturate, kMax, {kMax, 20, false}},
      {"18446744073709551615", Overflow::kFail, kMax, {kMax, 20, false}},
      {"18446744073709551616", Overflow::kWrap, kMax, {0, 20, true}},
      {"18446744073709551616", Overflow::kSaturate, kMax, {kMax, 20, true}},
      {"18446744073709551616", Overflow::kFail, kMax, {0, 20, true}},
      {"018446744073709551615", Overflow::kFail, kMax, {kMax, 21, false}},
      {"18446744073709551621 23", Overflow::kWrap, kMax, {5, 20, true}},
      {"99999999999999999999999x", Overflow::kSaturate, kMax, {kMax, 23, true}},
      // A limit of the caller's: every digit is still read.
      {"2147483648", Overflow::kSaturate, kInt32Past, {kInt32Past, 10, false}},
      {"2147483649", Overflow::kSaturate, kInt32Past, {kInt32Past, 10, true}},
      {"99999999999", Overflow::kSaturate, kInt32Past, {kInt32Past, 11, true}},
      {"12", Overflow::kFail, 12, {12, 2, false}},
      {"13", Overflow::kFail, 12, {0, 2, true}},
      {"120", Overflow::kFail, 12, {0, 3, true}},
      {"9", Overflow::kSaturate, 5, {5, 1, true}},
      {"0", Overflow::kFail, 0, {0, 1, false}},
      {"1", Overflow::kFail, 0, {0, 1, true}},
      {"12", Overflow::kWrap, 5, {12, 2, true}},
  };
  for (const auto& c : cases) {
    const platform::DecimalDigits digits = platform::ReadDecimalDigits(c.text, c.overflow, c.limit);
    // Names the failing row; EXPECT lets the loop go on, so one run shows every wrong field.
    const auto where = testing::Message()
                       << '"' << c.text << "\" " << NameOf(c.overflow) << " at " << c.limit;
    EXPECT_EQ(digits.value, c.read.value) << where;
    EXPECT_EQ(digits.length, c.read.length) << where;
    EXPECT_EQ(digits.pastLimit, c.read.pastLimit) << where;
  }
}

}  // namespace
