/*
 * Checks the sums and the unit of the parsed processor times on short literal lines, at 100 and at
 * 1000 ticks per second, and then the lines it must refuse.
 */
#include "linux/proc_stat.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(ParseProcStatCpuLineTest, AccountsLikeTopAndHtop) {
  CpuTimes times;
  // user nice system idle iowait irq softirq steal guest guest_nice
  ASSERT_TRUE(ParseProcStatCpuLine("cpu  100 20 30 400 50 6 7 8 90 10", 100, times));
  constexpr std::uint64_t kTick = 100'000;  // 10 ms in 100 ns
  EXPECT_EQ(times.idle, (400u + 50u) * kTick);
  EXPECT_EQ(times.kernel, (30u + 6u + 7u + 8u + 400u + 50u) * kTick);
  EXPECT_EQ(times.user, (100u + 20u) * kTick);
}

TEST(ParseProcStatCpuLineTest, OlderKernelsWithFewerFields) {
  CpuTimes times;
  ASSERT_TRUE(ParseProcStatCpuLine("cpu 1 2 3 4", 1000, times));
  EXPECT_EQ(times.idle, 4u * 10'000u);
  // 3 system and 4 idle ticks; the missing fields add 0. At 1000 ticks per second one tick is 1
  // ms, or 10,000 units.
  EXPECT_EQ(times.kernel, 7u * 10'000u);
  EXPECT_EQ(times.user, 3u * 10'000u);
}

TEST(ParseProcStatCpuLineTest, AFieldPastSixtyFourBitsWrapsAround) {
  CpuTimes times;
  // 2^64 + 3 idle ticks read as 3, as they always have.
  ASSERT_TRUE(ParseProcStatCpuLine("cpu 1 2 3 18446744073709551619", 100, times));
  EXPECT_EQ(times.idle, 3u * 100'000u);
  EXPECT_EQ(times.user, 3u * 100'000u);
}

TEST(ParseProcStatCpuLineTest, RefusesWhatIsNotTheTotalsLine) {
  CpuTimes times;
  // "cpu 1 2 3" is one field short of idle, and the x stops the reading before any field.
  for (const char* text :
       {"", "cpu", "cpu ", "cpu0 1 2 3 4 5", "cpu 1 2 3", "intr 1 2 3 4 5", "cpu x 1 2 3 4"}) {
    EXPECT_FALSE(ParseProcStatCpuLine(text, 100, times)) << text;
  }
  // The line is good, but a rate of zero gives a tick no length.
  EXPECT_FALSE(ParseProcStatCpuLine("cpu 1 2 3 4", 0, times));
}

}  // namespace
}  // namespace platform
