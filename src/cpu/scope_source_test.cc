#include "cpu/scope_source.h"

#include <gtest/gtest.h>

#include "cpu/cpu_arithmetic.h"
#include "cpu/cpu_sampler.h"
#include "support/fake_platform.h"
#include "watchdog/monitor.h"

namespace {

using platform::UsageReading;

// 200 ms in 100 ns units.
constexpr std::uint64_t k200Ms = 2'000'000;

// Capped (SCOPE process), a time used beyond what may be used counts as
// that, and only in its interval; otherwise (SCOPE container) it is not cut.
TEST(ShareCountersTest, FigureIsTheTimeUsedOverTheTimeItMayUse) {
  struct Step {
    std::uint64_t usedDelta;
    std::uint32_t processorsThousandths;
    std::int32_t figure;
    std::int32_t capped;
  };
  const Step steps[] = {
      {k200Ms / 2, 500, 100, 100},      // half a processor, used in full
      {k200Ms / 4, 500, 50, 50},        // half of it
      {0, 500, 0, 0},                   // idle
      {k200Ms, 2000, 50, 50},           // one of two processors
      {k200Ms * 2, 2000, 100, 100},     // both
      {k200Ms / 4, 250, 100, 100},      // the quota lowered meanwhile
      {k200Ms * 3 / 5, 500, 120, 100},  // used more than allowed (a burst)
      {k200Ms / 4, 500, 50, 50},        // the cut time is not carried over
      {k200Ms * 3, 1000, 300, 100},     // three threads where one is reckoned allowed
      {k200Ms * 99 / 100, 1000, 99, 99},
  };
  for (const bool capped : {false, true}) {
    cpu::ShareCounters counters(capped);
    UsageReading reading{1'000'000'000, 77'000'000'000, 500};
    platform::CpuTimes previous = counters.Next(reading);
    for (const Step& step : steps) {
      reading.used += step.usedDelta;
      reading.now += k200Ms;
      reading.processorsThousandths = step.processorsThousandths;
      const platform::CpuTimes next = counters.Next(reading);
      EXPECT_EQ(cpu::BusyPercent(previous, next), capped ? step.capped : step.figure)
          << step.usedDelta << " " << capped;
      previous = next;
    }
  }
}

class ScopeMonitorTest : public testing::Test {
 protected:
  void SetUp() override {
    CSystemCpuSampler::ResetSharedState();
    settings.commandPath = "/jdk/bin/java";
    settings.parameters = "java";
    // The clock moves 1 ms per reading, so each 200 ms sleep passes the gate.
    platform.tickPerCall = 1;
  }
  // Readings 200 ms apart, each using `usedPerStep` of `milli` processors.
  static std::deque<std::optional<UsageReading>> Steady(std::uint64_t usedPerStep,
                                                        std::uint32_t milli) {
    std::deque<std::optional<UsageReading>> readings;
    for (std::uint64_t i = 0; i < 12; ++i)
      readings.push_back(UsageReading{i * usedPerStep, i * k200Ms, milli});
    return readings;
  }
  std::vector<std::string> Lines() const { return platform.EventsOf("print"); }
  platform::FakePlatform platform;
  WatchdogSettings settings;
};

TEST_F(ScopeMonitorTest, ContainerScopeMeasuresTheGroupAgainstItsLimit) {
  settings.scope = cpu::Scope::kContainer;
  // The group uses its half processor in full while the machine is idle.
  platform.controlGroupReadings = Steady(k200Ms / 2, 500);
  platform.readings = {platform::CpuTimes{0, 0, 0}};
  RunMonitor(platform, settings, 4);
  EXPECT_EQ(Lines(), (std::vector<std::string>{"CPU System  : 0% \n", "CPU System  : 100% \n",
                                               "CPU System  : 100% \n", "CPU System  : 100% \n"}));
  EXPECT_EQ(platform.EventsOf("open-usage"), std::vector<std::string>{"container"});
  EXPECT_EQ(platform.systemTimesOpened, 0);
  EXPECT_TRUE(platform.EventsOf("warn").empty());
}

// A group that is the real root of its hierarchy is the whole machine: told
// once, and measured all the same.
TEST_F(ScopeMonitorTest, ContainerScopeOnTheRootGroupIsTold) {
  for (const bool root : {true, false}) {
    platform::FakePlatform fresh;
    fresh.tickPerCall = 1;
    fresh.controlGroupIsWholeHierarchy = root;
    fresh.controlGroupReadings = Steady(k200Ms / 2, 500);
    settings.scope = cpu::Scope::kContainer;
    RunMonitor(fresh, settings, 4);
    EXPECT_EQ(fresh.EventsOf("warn"),
              root ? std::vector<std::string>{"SCOPE container measures the root control group of "
                                              "its hierarchy, which holds every process of the "
                                              "machine: the watchdog runs in no container's group "
                                              "of its own, so the figures are the whole machine's"}
                   : std::vector<std::string>{})
        << root;
    EXPECT_EQ(fresh.EventsOf("print").back(), "CPU System  : 100% \n") << root;
  }
}

TEST_F(ScopeMonitorTest, ContainerScopeWithoutAGroupIsToldAndMeasuresTheMachine) {
  settings.scope = cpu::Scope::kContainer;
  platform.controlGroupAvailable = false;
  for (std::uint64_t i = 1; i <= 10; ++i)
    platform.readings.push_back(platform::CpuTimes{i * 500, i * 1000, i * 1000});
  RunMonitor(platform, settings, 3);
  EXPECT_EQ(platform.EventsOf("warn"),
            std::vector<std::string>{"SCOPE container cannot be measured here (no control group): "
                                     "the whole machine's usage is shown instead"});
  EXPECT_EQ(platform.systemTimesOpened, 1);
  EXPECT_EQ(Lines().back(), "CPU System  : 75% \n");
}

TEST_F(ScopeMonitorTest, ProcessScopeMeasuresTheTargetAgainstTheWholeMachine) {
  settings.scope = cpu::Scope::kProcess;
  // One of two processors busy with the JVM.
  platform.processReadings = Steady(k200Ms, 2000);
  RunMonitor(platform, settings, 3);
  EXPECT_EQ(platform.EventsOf("open-usage"), std::vector<std::string>{"process 4242"});
  EXPECT_EQ(Lines().back(), "CPU System  : 50% \n");
}

// A JVM that uses more than it is reckoned to be allowed (its threads'
// masks wider than the one read) reads the whole, and its lines print as
// ever.
TEST_F(ScopeMonitorTest, ProcessScopeReadsAtMost100) {
  settings.scope = cpu::Scope::kProcess;
  platform.processReadings = Steady(k200Ms * 3, 2000);
  RunMonitor(platform, settings, 3);
  EXPECT_EQ(Lines(), (std::vector<std::string>{"CPU System  : 0% \n", "CPU System  : 100% \n",
                                               "CPU System  : 100% \n"}));
}

TEST_F(ScopeMonitorTest, ProcessScopeWithoutATargetReadsZero) {
  settings.scope = cpu::Scope::kProcess;
  platform.launchSucceeds = false;
  platform.readings = {platform::CpuTimes{0, 0, 0}};
  for (std::uint64_t i = 1; i <= 10; ++i)
    platform.readings.push_back(platform::CpuTimes{0, i * 1000, i * 1000});
  RunMonitor(platform, settings, 4);
  EXPECT_TRUE(platform.EventsOf("open-usage").empty());
  EXPECT_EQ(platform.systemTimesOpened, 0);
  for (const std::string& line : Lines()) EXPECT_EQ(line, "CPU System  : 0% \n");
}

TEST_F(ScopeMonitorTest, AFailingReadingCountsAsNoTimePassed) {
  settings.scope = cpu::Scope::kContainer;
  platform.controlGroupReadings = Steady(k200Ms / 2, 500);
  platform.controlGroupReadings[2] = std::nullopt;
  RunMonitor(platform, settings, 4);
  // Baseline, 100, a failed reading (figure 0: average 50), then 100 again
  // over the two intervals since the last good reading.
  EXPECT_EQ(Lines(), (std::vector<std::string>{"CPU System  : 0% \n", "CPU System  : 100% \n",
                                               "CPU System  : 50% \n", "CPU System  : 66% \n"}));
}

TEST_F(ScopeMonitorTest, AGroupWhoseFilesKeepFailingIsToldOnceAndItsLinesAreAsEver) {
  settings.scope = cpu::Scope::kContainer;
  platform.readingFailure = "/sys/fs/cgroup/cpuacct/web/cpuacct.usage: No such device";
  // Two good readings, then failures for ever (the last answer repeats).
  platform.controlGroupReadings = Steady(k200Ms / 2, 500);
  platform.controlGroupReadings.resize(2);
  platform.controlGroupReadings.emplace_back(std::nullopt);
  RunMonitor(platform, settings, 12);
  std::vector<std::string> expected;
  for (const char* figure : {"0", "100", "50", "33", "25", "20", "0", "0", "0", "0", "0", "0"})
    expected.push_back(std::string("CPU System  : ") + figure + "% \n");
  EXPECT_EQ(Lines(), expected);
  EXPECT_EQ(platform.EventsOf("warn"),
            std::vector<std::string>{
                "the CPU usage cannot be read (/sys/fs/cgroup/cpuacct/web/cpuacct.usage: No such "
                "device): the figures are 0 until it can. Said again only after a reading has "
                "worked."});
  // Told with the fifth failure in a row: before the seventh line.
  std::vector<std::string> order;
  for (const std::string& event : platform.events)
    if (event.rfind("warn:", 0) == 0 || event.rfind("print:", 0) == 0) order.push_back(event);
  ASSERT_EQ(order.size(), 13u);
  EXPECT_EQ(order[6].rfind("warn:", 0), 0u);
}

// A watched process (--pid): SCOPE container measures its control group,
// and what is told names it; without `watched` the watchdog's own group and
// today's words, also for the same target.
TEST(OpenScopeSourceTest, AWatchedProcesssContainerIsItsOwnGroupAndIsToldByItsId) {
  struct Case {
    const char* what;
    bool watched;
    bool available;
    bool wholeHierarchy;
    std::string opened;
    std::vector<std::string> warnings;
  };
  const Case cases[] = {
      {"watched, its group", true, true, false, "container 4242", {}},
      {"watched, the root group",
       true,
       true,
       true,
       "container 4242",
       {"SCOPE container measures the root control group of its hierarchy, which holds every "
        "process of the machine: process 4242 runs in no container's group of its own, so the "
        "figures are the whole machine's"}},
      {"watched, no group",
       true,
       false,
       false,
       "container 4242",
       {"SCOPE container cannot be measured for process 4242 (no control group): the whole "
        "machine's usage is shown instead"}},
      {"started, the watchdog's group", false, true, false, "container", {}},
      {"started, the root group",
       false,
       true,
       true,
       "container",
       {"SCOPE container measures the root control group of its hierarchy, which holds every "
        "process of the machine: the watchdog runs in no container's group of its own, so the "
        "figures are the whole machine's"}},
      {"started, no group",
       false,
       false,
       false,
       "container",
       {"SCOPE container cannot be measured here (no control group): the whole machine's usage "
        "is shown instead"}},
  };
  platform::ProcessInformation target;
  target.processId = 4242;
  for (const Case& c : cases) {
    platform::FakePlatform fake;
    fake.controlGroupAvailable = c.available;
    fake.controlGroupIsWholeHierarchy = c.wholeHierarchy;
    fake.controlGroupReadings = {UsageReading{0, 0, 500}};
    const std::unique_ptr<platform::SystemTimesSource> source =
        cpu::OpenScopeSource(fake, fake, cpu::Scope::kContainer, target, c.watched);
    ASSERT_NE(source, nullptr) << c.what;
    EXPECT_EQ(fake.EventsOf("open-usage"), std::vector<std::string>{c.opened}) << c.what;
    EXPECT_EQ(fake.EventsOf("warn"), c.warnings) << c.what;
    // The machine's counters only where the group cannot be measured.
    EXPECT_EQ(fake.systemTimesOpened, c.available ? 0 : 1) << c.what;
  }
  EXPECT_EQ(cpu::WholeHierarchyWarning(0), cpu::kWholeHierarchyWarning);
}

// A watched process's own usage is read as a started one's; `watched`
// changes nothing for the other scopes.
TEST(OpenScopeSourceTest, WatchedChangesOnlyTheContainerScope) {
  platform::ProcessInformation target;
  target.processId = 4242;
  for (const bool watched : {false, true}) {
    platform::FakePlatform fake;
    ASSERT_NE(cpu::OpenScopeSource(fake, fake, cpu::Scope::kProcess, target, watched), nullptr);
    ASSERT_NE(cpu::OpenScopeSource(fake, fake, cpu::Scope::kMachine, target, watched), nullptr);
    EXPECT_EQ(fake.EventsOf("open-usage"), std::vector<std::string>{"process 4242"}) << watched;
    EXPECT_EQ(fake.systemTimesOpened, 1) << watched;
    EXPECT_TRUE(fake.EventsOf("warn").empty()) << watched;
  }
}

}  // namespace
