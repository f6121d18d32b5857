#include "linux/clock_ticks.h"

#include <gtest/gtest.h>

namespace {

TEST(TicksTo100nsTest, MultipliesByTheWholeLengthOfOneTick) {
  const struct {
    std::uint64_t ticks;
    std::uint64_t ticksPerSecond;
    std::uint64_t hundredNanoseconds;
  } cases[] = {
      {0, 100, 0},
      {1, 100, 100'000},
      {175 + 23, 100, 19'800'000},
      {7, 1000, 70'000},
      {10'000'000, 10'000'000, 10'000'000},
      // A rate that does not divide 10^7: the tick's length is cut to whole
      // 100 ns first (33'333), then multiplied.
      {3, 300, 99'999},
      {300, 300, 9'999'900},
      // Faster than 100 ns a tick: nothing.
      {5, 20'000'000, 0},
      // No rate known.
      {5, 0, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(platform::TicksTo100ns(c.ticks, c.ticksPerSecond), c.hundredNanoseconds)
        << c.ticks << " ticks at " << c.ticksPerSecond;
}

TEST(ClockTicksPerSecondTest, OneSecondOfTicksIsOneSecond) {
  const std::uint64_t ticksPerSecond = platform::ClockTicksPerSecond();
  ASSERT_GT(ticksPerSecond, 0u);
  // The machine's rate divides 10^7, so the conversion loses nothing.
  EXPECT_EQ(platform::TicksTo100ns(ticksPerSecond, ticksPerSecond), 10'000'000u);
}

}  // namespace
