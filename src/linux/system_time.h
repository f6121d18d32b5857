// A time since 1970 (a clock's, a file's) as Clock::SystemTime counts: in
// 100 ns since 1601-01-01, as Windows' FILETIME; 0 for a time before that.
#pragma once

#include <time.h>

#include <algorithm>
#include <cstdint>

namespace platform {

inline std::uint64_t SystemTimeOf(const timespec& time) {
  // From 1601-01-01 to 1970-01-01, in 100 ns.
  constexpr std::int64_t kEpochDifference = 116'444'736'000'000'000;
  const std::int64_t since1601 = kEpochDifference +
                                 static_cast<std::int64_t>(time.tv_sec) * 10'000'000 +
                                 static_cast<std::int64_t>(time.tv_nsec) / 100;
  return static_cast<std::uint64_t>(std::max<std::int64_t>(since1601, 0));
}

}  // namespace platform
