// The decimal digits that start a text, as a number: the one reader of them
// for the settings file and the readers of the system's files, each with the
// rule it needs for a number too large.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

namespace platform {

// What a number larger than the limit becomes.
enum class Overflow {
  kWrap,      // the number modulo 2^64, whatever the limit
  kSaturate,  // the limit
  kFail,      // no number: 0, and pastLimit says so
};

struct DecimalDigits {
  std::uint64_t value = 0;  // 0 when the text does not start with a digit
  std::size_t length = 0;   // how many digits start the text, all of them read
  bool pastLimit = false;   // the number they write is larger than the limit
};

// Reads the digits '0' to '9' at the start of `text` (no sign, no blanks)
// and stops at the first other character.
DecimalDigits ReadDecimalDigits(std::string_view text, Overflow overflow,
                                std::uint64_t limit = std::numeric_limits<std::uint64_t>::max());

}  // namespace platform
