#include "cpu/thread_scope.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "cpu/cpu_sampler.h"
#include "dumps/testdata/fixtures.h"
#include "support/fake_platform.h"
#include "watchdog/monitor.h"

namespace {

using platform::ThreadTimes;
using platform::UsageReading;

// 200 ms in 100 ns units.
constexpr std::uint64_t k200Ms = 2'000'000;
// One Linux clock tick (USER_HZ 100) in 100 ns.
constexpr std::uint64_t kTick = 100'000;
// Windows' step of processor time: 15.625 ms in 100 ns.
constexpr std::uint64_t kWindowsStep = 156'250;
// A start time long before any reading.
constexpr std::uint64_t kOld = 10;

TEST(ThreadScopeArithmeticTest, SharesAndTheMargin) {
  EXPECT_EQ(cpu::ShareOfOneProcessor(k200Ms, k200Ms), 100);
  EXPECT_EQ(cpu::ShareOfOneProcessor(k200Ms * 3 / 2, k200Ms), 150);
  EXPECT_EQ(cpu::ShareOfOneProcessor(k200Ms - 1, k200Ms), 99);
  EXPECT_EQ(cpu::ShareOfOneProcessor(5, 0), 0);
  // Three ticks of 10 ms over 200 ms: 15 points; over 190 ms: 15.8, so 16.
  EXPECT_EQ(cpu::GrainMargin(kTick, k200Ms), 15);
  EXPECT_EQ(cpu::GrainMargin(kTick, k200Ms - kTick), 16);
  EXPECT_EQ(cpu::GrainMargin(0, k200Ms), 0);
  EXPECT_EQ(cpu::GrainMargin(kTick, 0), 0);
}

TEST(ThreadScopeArithmeticTest, ThreadsAreReadNearTheThresholdAndUntil10PointsBelow) {
  struct Case {
    std::int32_t share;
    std::int32_t margin;
    bool readLast;
    bool read;
  };
  const Case cases[] = {
      {79, 0, false, false}, {80, 0, false, true},  {64, 15, false, false}, {65, 15, false, true},
      {70, 0, true, true},   {69, 0, true, false},  {66, 15, true, true},   {65, 15, true, true},
      {64, 15, true, false}, {75, 0, false, false},  // not read before: the margin alone counts
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cpu::ReadThreadsNow(c.readLast, c.share, 80, c.margin), c.read)
        << c.readLast << " " << c.share << " " << c.margin;
  }
}

TEST(ThreadScopeArithmeticTest, ThreadsAreMatchedByIdAndStartTime) {
  const std::uint64_t at = 5'000'000;
  const std::vector<ThreadTimes> before = {
      {7, 4'000'000, 1'000}, {8, 100, 1'000}, {9, 3'000'000, 1'000}};
  struct Case {
    const char* what;
    std::vector<ThreadTimes> now;
    std::uint32_t id;
    std::uint64_t used;
  };
  const Case cases[] = {
      {"the same thread counts what it used since",
       {{7, 5'500'000, 1'000}, {8, 200, 1'000}},
       7,
       1'500'000},
      // Id 7 taken again by a thread started after the reading: all its time,
      // although it is less than the old one's.
      {"a reused id is a new thread", {{7, 1'200'000, at + 10}, {8, 200, 1'000}}, 7, 1'200'000},
      // Had it been matched by id alone, 4.5 ms would have been 0.5 ms.
      {"a reused id with more time than the old one",
       {{7, 4'500'000, at + 10}, {8, 600'000, 1'000}},
       7,
       4'500'000},
      {"a thread started since counts with all its time",
       {{7, 4'100'000, 1'000}, {12, 900'000, at + 1}},
       12,
       900'000},
      // Missed by the last reading, though it was there: this is its first.
      {"a thread that started before the reading is a baseline",
       {{7, 4'100'000, 1'000}, {13, 9'000'000, at}},
       7,
       100'000},
  };
  for (const Case& c : cases) {
    const std::optional<cpu::BusiestSince> busiest = cpu::BusiestThreadSince(before, at, c.now);
    ASSERT_TRUE(busiest) << c.what;
    EXPECT_EQ(busiest->thread->id, c.id) << c.what;
    EXPECT_EQ(busiest->used, c.used) << c.what;
  }
  // The last figure's thread is kept over a busier one while it used at
  // least what it is kept from; under that, the busiest is taken.
  const std::vector<ThreadTimes> both = {{7, 5'500'000, 1'000}, {8, 1'000'100, 1'000}};
  EXPECT_EQ(
      cpu::BusiestThreadSince(before, at, both, cpu::ThreadKey{8, 1'000}, 1'000'000)->thread->id,
      8u);
  EXPECT_EQ(
      cpu::BusiestThreadSince(before, at, both, cpu::ThreadKey{8, 1'000}, 1'000'001)->thread->id,
      7u);
  // Another thread under its id is not it.
  EXPECT_EQ(cpu::BusiestThreadSince(before, at, both, cpu::ThreadKey{8, 999}, 0)->thread->id, 7u);
  // Nobody used anything, and an ended thread is left out.
  EXPECT_FALSE(cpu::BusiestThreadSince(before, at, {{8, 100, 1'000}}));
}

// The scope driven measurement by measurement through the fake.
class ThreadScopeTest : public testing::Test {
 protected:
  // A measurement 200 ms after the last, with the process using `processUsed`
  // and, when the scope reads them, the threads `threads`.
  std::int32_t Measure(std::uint64_t processUsed, std::vector<ThreadTimes> threads = {},
                       std::uint64_t grain = 0) {
    now_ += k200Ms;
    used_ += processUsed;
    platform.tick += 200;
    platform.threadReadings = {std::move(threads)};
    return scope.Measure(UsageReading{used_, now_, 2000, grain});
  }
  std::size_t Reads() const { return platform.EventsOf("threads").size(); }

  platform::FakePlatform platform = [] {
    platform::FakePlatform fake;
    fake.threadNames = {{5, "spin"}, {6, "other"}};
    return fake;
  }();
  cpu::ThreadScope scope{platform, 4242, 80};
  std::uint64_t now_ = 0;
  std::uint64_t used_ = 0;
};

TEST_F(ThreadScopeTest, ThreadsAreNotReadWhileTheProcessIsUnderTheThresholdLessTheMargin) {
  // The baseline, then shares of 64 (under 80 less three ticks' 15) and 40.
  EXPECT_EQ(Measure(0, {}, kTick), 0);
  EXPECT_EQ(Measure(k200Ms * 64 / 100, {}, kTick), 64);
  EXPECT_EQ(Measure(k200Ms * 40 / 100, {}, kTick), 40);
  EXPECT_EQ(Reads(), 0u);
  EXPECT_FALSE(scope.thread());
  // 65 is within the margin: read, and without a reading before it the
  // figure is the process's share, naming no thread.
  EXPECT_EQ(Measure(k200Ms * 65 / 100, {{5, 1'000'000, kOld}}, kTick), 65);
  EXPECT_EQ(Reads(), 1u);
  EXPECT_FALSE(scope.thread());
  // Read again: the thread's own share now.
  EXPECT_EQ(Measure(k200Ms * 70 / 100, {{5, 2'400'000, kOld}}, kTick), 70);
  ASSERT_TRUE(scope.thread());
  EXPECT_EQ(scope.thread()->key, (cpu::ThreadKey{5, kOld}));
  EXPECT_EQ(scope.thread()->name, "spin");
  // Several threads together above 100 %: the busiest one counts.
  EXPECT_EQ(Measure(k200Ms * 150 / 100, {{5, 3'400'000, kOld}, {6, 2'000'000, kOld}}, kTick), 50);
  EXPECT_EQ(scope.thread()->key.id, 5u);
  EXPECT_EQ(scope.thread()->name, "spin");
  EXPECT_EQ(Reads(), 3u);
  // The name is read once the thread is the busiest, not at every figure,
  // and no other thread's is.
  EXPECT_EQ(platform.threadNameReads, 1u);
  // Falling below 80 less 15 stops the reading.
  EXPECT_EQ(Measure(k200Ms * 64 / 100, {{5, 3'400'000, kOld}}, kTick), 64);
  EXPECT_EQ(Reads(), 3u);
  EXPECT_FALSE(scope.thread());
}

TEST_F(ThreadScopeTest, WithoutAGrainTheThreadsAreReadFromTheThresholdUntil10PointsBelow) {
  Measure(0);
  EXPECT_EQ(Measure(k200Ms * 79 / 100), 79);
  EXPECT_EQ(Reads(), 0u);
  Measure(k200Ms * 80 / 100, {{5, 1'000, kOld}});
  Measure(k200Ms * 71 / 100, {{5, 2'000, kOld}});
  Measure(k200Ms * 70 / 100, {{5, 3'000, kOld}});
  EXPECT_EQ(Reads(), 3u);
  Measure(k200Ms * 69 / 100, {{5, 4'000, kOld}});
  Measure(k200Ms * 75 / 100, {{5, 5'000, kOld}});
  EXPECT_EQ(Reads(), 3u);
}

TEST_F(ThreadScopeTest, AThreadThatStartedWhileTheThreadsWereNotReadGivesNoSpike) {
  Measure(0);
  Measure(k200Ms * 90 / 100, {{5, 0, kOld}});  // read: a baseline
  Measure(k200Ms * 90 / 100, {{5, 0, kOld}});  // read again
  EXPECT_EQ(Reads(), 2u);
  // A quiet second and a half: not read. A thread starts in it and works at
  // 40 % of a processor, 600 ms in all by the end.
  const std::uint64_t started = platform.ThreadStartClock() + 1;
  for (int i = 0; i < 7; ++i) Measure(k200Ms * 40 / 100);
  EXPECT_EQ(Reads(), 2u);
  // The process reaches the threshold: the threads' first reading since the
  // quiet gives the process's share, not 600 ms in 200 (a spike of 300 %).
  EXPECT_EQ(Measure(k200Ms * 85 / 100, {{5, 0, kOld}, {9, 6'000'000, started}}), 85);
  EXPECT_FALSE(scope.thread());
  EXPECT_EQ(Measure(k200Ms * 85 / 100, {{5, 0, kOld}, {9, 6'800'000, started}}), 40);
  EXPECT_EQ(scope.thread()->key.id, 9u);
}

TEST_F(ThreadScopeTest, WindowsStepsOf15And6MsReadAsTheirSharesCappedAt100) {
  // A thread spinning, charged in Windows' steps: 12 or 13 steps in 200 ms.
  Measure(0);
  std::uint64_t spun = 0;
  std::vector<std::int32_t> figures;
  for (const std::uint64_t steps : {13u, 12u, 13u, 13u, 12u}) {
    spun += steps * kWindowsStep;
    figures.push_back(Measure(steps * kWindowsStep, {{5, spun, kOld}}));
  }
  // The first reading of the threads gives the process's 101 % capped; then
  // 93 (12 steps) and 100 (13 steps: 101, capped).
  EXPECT_EQ(figures, (std::vector<std::int32_t>{100, 93, 100, 100, 93}));
}

// The rule over SCOPE thread, through the monitor loop and the fake.
class ThreadScopeMonitorTest : public testing::Test {
 protected:
  void SetUp() override {
    CSystemCpuSampler::ResetSharedState();
    settings.commandPath = "/jdk/bin/java";
    settings.parameters = "java";
    settings.scope = cpu::Scope::kThread;
    settings.scopeGiven = true;
    settings.cpuThreshold = 90;
    settings.timeWindowMs = 1000;
    // The clock moves 1 ms per reading, so each 200 ms sleep passes the gate.
    platform.tickPerCall = 1;
    platform.threadNames = {{77, "http-exec-1"}, {78, "idle"}, {41, "stuck-1"}, {42, "stuck-2"}};
  }
  // `count` measurements 200 ms apart with the process using `processPerStep`
  // each; the threads `busy(i)` at the i-th.
  template <typename Threads>
  void Script(int count, std::uint64_t processPerStep, Threads busy) {
    for (int i = 0; i < count; ++i) {
      platform.processReadings.push_back(
          UsageReading{static_cast<std::uint64_t>(i) * processPerStep,
                       static_cast<std::uint64_t>(i) * k200Ms, 2000, 0});
      platform.threadReadings.push_back(busy(i));
    }
  }
  std::size_t Breaks() const { return platform.EventsOf("break").size(); }

  platform::FakePlatform platform;
  WatchdogSettings settings;
};

TEST_F(ThreadScopeMonitorTest, OneSpinningThreadFiresAndIsNamed) {
  // Thread 77 spins (13 Windows steps, then 12, in turn); thread 78 idles.
  Script(20, k200Ms, [](int i) {
    const auto spun = static_cast<std::uint64_t>(i) * 25 / 2 * kWindowsStep;
    return std::vector<ThreadTimes>{{77, spun, kOld}, {78, 0, kOld}};
  });
  RunMonitor(platform, settings, 20);
  EXPECT_GE(Breaks(), 1u);
  const std::vector<std::string> warnings = platform.EventsOf("warn");
  ASSERT_FALSE(warnings.empty());
  EXPECT_EQ(warnings.front(),
            "SCOPE thread: nid=0x4d  nid=77  \"http-exec-1\" used at least 90 % of a processor "
            "for 1000 ms");
}

// BREAK attach: the dump comes back to the watchdog before anything shows
// it, so the line that names the thread waits for it and names the thread
// as the dump does (the system keeps 15 bytes of a name).
TEST_F(ThreadScopeMonitorTest, ThroughTheAttachSocketTheThreadIsNamedAsTheDumpNamesIt) {
  settings.breakRoute = BreakRoute::kAttach;
  platform.threadNames = {{0x1f75, "C2 CompilerThre"}};
  Script(12, k200Ms, [](int i) {
    const auto n = static_cast<std::uint64_t>(i);
    return std::vector<ThreadTimes>{{0x1f75, n * k200Ms, kOld}, {78, 0, kOld}};
  });
  platform::FakePlatform::ScriptedRequest answered;
  answered.steps.push_back({platform::AttachState::kOnItsWay, "", "", 20});
  answered.steps.push_back(
      {platform::AttachState::kAnswered, std::string(dumps::testdata::Fixture("jdk17")), "", 0});
  platform.attachRequests = {answered};
  RunMonitor(platform, settings, 12);
  ASSERT_GE(platform.EventsOf("ask").size(), 1u);
  const std::vector<std::string> warnings = platform.EventsOf("warn");
  ASSERT_FALSE(warnings.empty());
  EXPECT_EQ(warnings.front(),
            "SCOPE thread: nid=0x1f75  nid=8053  \"C2 CompilerThread0\" used at least 90 % of a "
            "processor for 1000 ms");
}

TEST_F(ThreadScopeMonitorTest, TheListTakesTheThreadsAsTheScopeReadThem) {
  // With THREADS the list takes the scope's readings of its first and last
  // sample: the threads are read once a measurement, by the scope, and no
  // more. The fake gives each reading once, so a second read at a
  // measurement would also shift the list's times.
  settings.threads = 2;
  Script(8, k200Ms, [](int i) {
    const auto n = static_cast<std::uint64_t>(i);
    return std::vector<ThreadTimes>{{77, n * k200Ms, kOld}, {78, n * 1000, kOld}};
  });
  RunMonitor(platform, settings, 8);
  // The first measurement is the baseline; the threads are read at each of
  // the seven after it.
  EXPECT_EQ(platform.EventsOf("threads").size(), 7u);
  ASSERT_EQ(Breaks(), 1u);
  const std::vector<std::string> prints = platform.EventsOf("print");
  std::string printed;
  for (const std::string& text : prints) printed += text;
  // Thread 77 spun through the four intervals between the run's first
  // reading and its last.
  EXPECT_NE(printed.find("Busiest threads of process 4242 over the last 813 ms (share of one "
                         "processor, processor time, ids as in the thread dump):\n"
                         "   98.4%      800 ms  nid=0x4d  nid=77  \"http-exec-1\"\n"
                         "    0.0%        0 ms  nid=0x4e  nid=78  \"idle\"\n"
                         "SCOPE thread: nid=0x4d  nid=77  \"http-exec-1\" used at least 90 % of "
                         "a processor for 1000 ms\n"),
            std::string::npos)
      << printed;
}

TEST_F(ThreadScopeMonitorTest, ThreadsTakingTurnsDoNotAddUpToASpin) {
  // A pool: each measurement another thread of two burns the whole interval,
  // so the process is at 100 % and so is each measurement's busiest thread.
  Script(30, k200Ms, [](int i) {
    const auto turns = static_cast<std::uint64_t>(i);
    return std::vector<ThreadTimes>{{31, (turns + 1) / 2 * k200Ms, kOld},
                                    {32, turns / 2 * k200Ms, kOld}};
  });
  const auto processReadings = platform.processReadings;
  RunMonitor(platform, settings, 30);
  EXPECT_EQ(Breaks(), 0u);
  // No thread is named as a spin's; why no break came is told, once, when
  // the high samples have lasted twice the window.
  EXPECT_EQ(platform.EventsOf("warn"),
            std::vector<std::string>{
                "SCOPE thread: the figure was at or above 90 % for 1000 ms or more with no "
                "break: its busiest thread changed (last from nid=0x20  nid=32  (no name) to "
                "nid=0x1f  nid=31  (no name)), and a run counts the samples of one thread, "
                "starting again "
                "when the busiest thread changes"});
  // The same figures under SCOPE process (one processor of two, in full,
  // against CPU 50) fire: the samples were high all along.
  CSystemCpuSampler::ResetSharedState();
  platform::FakePlatform control;
  control.tickPerCall = 1;
  control.processReadings = processReadings;
  settings.scope = cpu::Scope::kProcess;
  settings.cpuThreshold = 50;
  RunMonitor(control, settings, 30);
  EXPECT_GE(control.EventsOf("break").size(), 1u);
}

TEST_F(ThreadScopeMonitorTest, TwoThreadsSpinningAtOnceFireThoughEachIsBusiestInTurn) {
  // Both spin; by a hair, another of the two is the busiest each time. Each
  // alone used at least 90 % of a processor all along: the first one named
  // keeps the run.
  Script(20, 2 * k200Ms, [](int i) {
    const auto n = static_cast<std::uint64_t>(i);
    const std::uint64_t hair = 10'000;
    return std::vector<ThreadTimes>{{41, n * (k200Ms - hair) + (n % 2) * hair, kOld},
                                    {42, n * (k200Ms - hair) + ((n + 1) % 2) * hair, kOld}};
  });
  RunMonitor(platform, settings, 20);
  EXPECT_GE(Breaks(), 1u);
  const std::vector<std::string> warnings = platform.EventsOf("warn");
  ASSERT_FALSE(warnings.empty());
  EXPECT_NE(warnings.front().find("stuck-"), std::string::npos) << warnings.front();
}

// A JVM's start under SCOPE thread, CPU 95, TIME 2000 (as seen with
// Tomcat): the launcher's main thread is busiest for 1.6 s, then a compiler
// thread for 1.6 s. The figure stays at 95 or more for 3 s, but each run is
// one thread's and none is 2 s long: no break. Why is told once, on the
// standard error stream.
TEST_F(ThreadScopeMonitorTest, AFigureHighForTheWindowWithoutABreakSaysWhyOnce) {
  settings.cpuThreshold = 95;
  settings.timeWindowMs = 2000;
  platform.threadNames = {{4243, "java"}, {4260, "C2 CompilerThre"}};
  // Two processors' worth: the two threads, and a third using a little.
  Script(40, 2 * k200Ms, [](int i) {
    const auto n = static_cast<std::uint64_t>(i);
    const std::uint64_t first = std::min<std::uint64_t>(n, 9) * k200Ms;
    const std::uint64_t second = (n > 9 ? std::min<std::uint64_t>(n, 17) - 9 : 0) * k200Ms;
    return std::vector<ThreadTimes>{
        {4243, first, kOld}, {4260, second, kOld}, {4261, n * 1000, kOld}};
  });
  RunMonitor(platform, settings, 40);
  EXPECT_EQ(Breaks(), 0u);
  std::string printed;
  for (const std::string& text : platform.EventsOf("print")) printed += text;
  // The samples were high for more than the window (from the third, as the
  // five-measurement average fills, to the compiler's end).
  std::size_t high = 0;
  for (std::size_t at = printed.find("CPU System  : 100% \n"); at != std::string::npos;
       at = printed.find("CPU System  : 100% \n", at + 1))
    ++high;
  EXPECT_GE(high, 10u) << printed;
  EXPECT_EQ(
      platform.EventsOf("warn"),
      std::vector<std::string>{
          "SCOPE thread: the figure was at or above 95 % for 2000 ms or more with no break: "
          "its busiest thread changed (last from nid=0x1093  nid=4243  \"java\" to "
          "nid=0x10a4  nid=4260  \"C2 CompilerThre\"), and a run counts the samples of one thread, "
          "starting again when the busiest thread changes"})
      << printed;
}

TEST_F(ThreadScopeMonitorTest, ARunOfOneThreadIsBrokenByAnotherAndStartsAgain) {
  TriggerRule rule(3, 90);
  const cpu::ThreadKey a{1, kOld};
  const cpu::ThreadKey b{2, kOld};
  const cpu::ThreadKey aAgain{1, kOld + 1};  // id 1 reused by a new thread
  EXPECT_FALSE(rule.Feed(95, a));
  EXPECT_FALSE(rule.Feed(95, a));
  EXPECT_FALSE(rule.Feed(95, b));  // b starts a run of its own
  EXPECT_EQ(rule.count(), 1);
  EXPECT_FALSE(rule.Feed(95, aAgain));
  EXPECT_EQ(rule.count(), 1);
  EXPECT_FALSE(rule.Feed(95, std::nullopt));  // high, but names no thread
  EXPECT_EQ(rule.count(), 0);
  EXPECT_FALSE(rule.Feed(95, b));
  EXPECT_FALSE(rule.Feed(80, b));  // low: the run ends
  EXPECT_FALSE(rule.Feed(95, b));
  EXPECT_FALSE(rule.Feed(95, b));
  EXPECT_TRUE(rule.Feed(95, b));
}

}  // namespace
