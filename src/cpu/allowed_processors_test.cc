#include "cpu/allowed_processors.h"

#include <gtest/gtest.h>

#include "cpu/cpu_arithmetic.h"
#include "cpu/scope_source.h"
#include "support/fake_platform.h"

namespace {

using platform::ProcessLimits;
using platform::UsageReading;

// 200 ms in 100 ns units.
constexpr std::uint64_t k200Ms = 2'000'000;

TEST(AllowedThousandthsTest, TheSmallestOfTheMachineTheMaskAndTheQuota) {
  struct Case {
    std::uint32_t machine;
    ProcessLimits limits;
    std::uint32_t allowed;
  };
  const Case cases[] = {
      {15000, {0, std::nullopt}, 15000},   // unpinned, no quota: the machine
      {15000, {15, std::nullopt}, 15000},  // a mask of every processor
      {15000, {3, std::nullopt}, 3000},    // taskset -c 12-14
      {15000, {1, std::nullopt}, 1000},
      {15000, {0, 500}, 500},            // half a processor, not rounded
      {15000, {0, 1500}, 1500},          // one and a half
      {15000, {3, 500}, 500},            // the quota is tighter
      {15000, {2, 2500}, 2000},          // the mask is tighter
      {2000, {0, 4000}, 2000},           // a quota above the machine
      {2000, {64, std::nullopt}, 2000},  // a mask naming processors not online
      {15000, {0, 0}, 1},                // never nothing
      {0, {0, std::nullopt}, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cpu::AllowedThousandths(c.machine, c.limits), c.allowed)
        << c.machine << " " << c.limits.affinityProcessors << " "
        << c.limits.quotaThousandths.value_or(99999);
  }
}

TEST(HighestThreadFigureTest, OneProcessorAtMostAndLessUnderASmallQuota) {
  const std::pair<std::uint32_t, std::int32_t> cases[] = {
      {500, 50}, {250, 25}, {999, 99}, {1000, 100}, {1500, 100}, {15000, 100}, {1, 0}};
  for (const auto& [allowed, highest] : cases)
    EXPECT_EQ(cpu::HighestThreadFigure(allowed), highest) << allowed;
}

// SCOPE process through the fake: the figures of readings 200 ms apart on a
// machine of 15 processors, each using `busy` thousandths of processors.
std::vector<std::int32_t> ProcessFigures(platform::FakePlatform& fake, std::uint64_t busy,
                                         int steps) {
  fake.processReadings.clear();
  for (int i = 0; i <= steps; ++i) {
    const auto at = static_cast<std::uint64_t>(i);
    fake.processReadings.push_back(UsageReading{at * busy * k200Ms / 1000, at * k200Ms, 15000});
  }
  platform::ProcessInformation target;
  target.processId = 4242;
  const std::unique_ptr<platform::SystemTimesSource> source =
      cpu::OpenScopeSource(fake, fake, cpu::Scope::kProcess, target);
  std::vector<std::int32_t> figures;
  platform::CpuTimes before;
  EXPECT_TRUE(source->Read(before));
  for (int i = 0; i < steps; ++i) {
    platform::CpuTimes next;
    EXPECT_TRUE(source->Read(next));
    figures.push_back(cpu::BusyPercent(before, next));
    before = next;
  }
  return figures;
}

TEST(LimitedProcessUsageTest, AJvmBusyOnAllItMayUseReads100) {
  struct Case {
    const char* what;
    std::optional<ProcessLimits> limits;  // none: they cannot be read
    std::uint64_t busy;                   // thousandths of processors used
    std::int32_t figure;
  };
  const Case cases[] = {
      {"pinned to 3 of 15, the three busy", ProcessLimits{3, std::nullopt}, 3000, 100},
      {"pinned to 3 of 15, one busy", ProcessLimits{3, std::nullopt}, 1000, 33},
      {"half a processor's quota used in full", ProcessLimits{0, 500}, 500, 100},
      {"half a processor's quota, half used", ProcessLimits{0, 500}, 250, 50},
      {"pinned to 3 with half a processor", ProcessLimits{3, 500}, 500, 100},
      {"unpinned, no quota: as before", ProcessLimits{}, 3000, 20},
      {"limits that cannot be read: as before", std::nullopt, 3000, 20},
      // More used than reckoned allowed (`taskset -p` narrows the main
      // thread's mask alone; a quota's burst; a limit lowered and not yet
      // read again): the share is at most the whole.
      {"pinned to 1, busy on 3", ProcessLimits{1, std::nullopt}, 3000, 100},
      {"half a processor's quota, a burst of 0.6", ProcessLimits{0, 500}, 600, 100},
      {"just below the whole: as before", ProcessLimits{3, std::nullopt}, 2970, 99},
  };
  for (const Case& c : cases) {
    platform::FakePlatform fake;
    fake.processLimits = {c.limits};
    for (const std::int32_t figure : ProcessFigures(fake, c.busy, 3))
      EXPECT_EQ(figure, c.figure) << c.what;
    EXPECT_EQ(fake.processLimitsAsked, std::vector<std::uint32_t>{4242}) << c.what;
  }
}

// The limits are read at the first reading and again 10 s later, not at
// every reading: a JVM pinned anew is measured against its new mask then.
TEST(LimitedProcessUsageTest, TheLimitsAreReadAgainEveryTenSeconds) {
  platform::FakePlatform fake;
  fake.processLimits = {ProcessLimits{3, std::nullopt}, ProcessLimits{1, std::nullopt},
                        std::nullopt};
  // One processor busy for 21 s: 105 intervals of 200 ms.
  const std::vector<std::int32_t> figures = ProcessFigures(fake, 1000, 105);
  ASSERT_EQ(figures.size(), 105u);
  // Read at 0 s; again at 10 s (the 50th interval's end), against one
  // processor; at 20 s they cannot be read, and the last ones hold.
  for (std::size_t i = 0; i < 49; ++i) EXPECT_EQ(figures[i], 33) << i;
  for (std::size_t i = 49; i < 105; ++i) EXPECT_EQ(figures[i], 100) << i;
  EXPECT_EQ(fake.processLimitsAsked, (std::vector<std::uint32_t>{4242, 4242, 4242}));
}

}  // namespace
