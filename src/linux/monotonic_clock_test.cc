#include "linux/monotonic_clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

std::uint64_t SteadyNanoseconds() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

// The standard library's steady clock is CLOCK_MONOTONIC on Linux too: the
// reading falls between two of its own, in the same unit.
TEST(MonotonicNanosecondsTest, ReadsTheSteadyClockInNanoseconds) {
  const std::uint64_t before = SteadyNanoseconds();
  const std::uint64_t reading = platform::MonotonicNanoseconds();
  const std::uint64_t after = SteadyNanoseconds();
  EXPECT_LE(before, reading);
  EXPECT_LE(reading, after);
}

TEST(MonotonicNanosecondsTest, AdvancesAtLeastAsLongAsASleep) {
  const std::uint64_t before = platform::MonotonicNanoseconds();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_GE(platform::MonotonicNanoseconds() - before, 20'000'000u);
}

}  // namespace
