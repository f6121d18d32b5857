#include "watchdog/monitor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "cpu/cpu_sampler.h"
#include "support/fake_platform.h"

namespace {

TEST(SamplesInWindowTest, TruncatesTowardZero) {
  const std::pair<std::int32_t, std::int32_t> cases[] = {
      {1000, 5},
      {1199, 5},
      {200, 1},
      {199, 0},
      {0, 0},
      {-199, 0},
      {-200, -1},
      {std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::min() / 200},
  };
  for (const auto& [window, samples] : cases) EXPECT_EQ(SamplesInWindow(window), samples) << window;
}

struct RuleCase {
  const char* name;
  std::int32_t timeWindowMs;
  std::int32_t threshold;
  std::vector<std::int32_t> usages;
  // 1 where the sample of the same index sends a break.
  std::vector<int> breaks;
};

void PrintTo(const RuleCase& c, std::ostream* out) { *out << c.name; }

class TriggerTest : public testing::TestWithParam<RuleCase> {};

// Every sample prints its line; a due break follows its own sample's line.
TEST_P(TriggerTest, SendsBreaksAfterTheirSamplesLine) {
  const RuleCase& c = GetParam();
  platform::FakePlatform platform;
  WatchdogSettings settings;
  settings.timeWindowMs = c.timeWindowMs;
  settings.cpuThreshold = c.threshold;
  TargetProcess target;
  target.processId = 777;
  Monitor monitor(platform, platform, platform, settings, target);

  std::vector<std::string> expected;
  for (std::size_t i = 0; i < c.usages.size(); ++i) {
    monitor.Sample(c.usages[i]);
    expected.push_back("print:CPU System  : " + std::to_string(c.usages[i]) + "% \n");
    if (c.breaks.at(i)) expected.push_back("break:777");
  }
  EXPECT_EQ(platform.events, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, TriggerTest,
    testing::Values(
        RuleCase{"every_high_sample_with_one", 200, 50, {50, 49, 51, 100}, {1, 0, 1, 1}},
        RuleCase{"equal_counts_as_high", 600, 50, {50, 50, 50, 50}, {0, 0, 1, 0}},
        RuleCase{
            "low_sample_restarts_the_run", 600, 50, {60, 60, 49, 60, 60, 60}, {0, 0, 0, 0, 0, 1}},
        RuleCase{"count_starts_again_after_a_break",
                 400,
                 10,
                 {10, 20, 30, 40, 50, 5, 60, 70},
                 {0, 1, 0, 1, 0, 0, 0, 1}},
        RuleCase{"window_not_a_multiple_is_cut", 599, 10, {90, 90, 90}, {0, 1, 0}},
        RuleCase{"window_zero_never", 0, 0, {0, 50, 100, 100}, {0, 0, 0, 0}},
        RuleCase{"window_199_never", 199, 0, {100, 100, 100}, {0, 0, 0}},
        RuleCase{"negative_window_never", -200, 0, {100, 100, 100}, {0, 0, 0}},
        RuleCase{
            "threshold_zero_breaks_on_idle", 400, 0, {0, 0, 0, 0, -1, 0, 0}, {0, 1, 0, 1, 0, 0, 1}},
        RuleCase{"negative_threshold", 200, -10, {-10, -11, 0}, {1, 0, 1}},
        RuleCase{"threshold_above_100_never", 200, 101, {100, 100, 100}, {0, 0, 0}},
        RuleCase{"first_zero_sample_stays_low", 400, 1, {0, 1, 1}, {0, 0, 1}}),
    [](const testing::TestParamInfo<RuleCase>& param) { return std::string(param.param.name); });

TEST(TriggerRuleTest, CountStopsAtTheLargestValueWhenNoRunCompletes) {
  TriggerRule rule(0, 0);
  for (int i = 0; i < 1000; ++i) EXPECT_FALSE(rule.Feed(100));
  EXPECT_EQ(rule.count(), 1000);

  // Thirteen years of high samples, already counted.
  TriggerRule nearLimit(-1, 0, std::numeric_limits<std::int32_t>::max() - 1);
  EXPECT_FALSE(nearLimit.Feed(1));
  EXPECT_EQ(nearLimit.count(), std::numeric_limits<std::int32_t>::max());
  EXPECT_FALSE(nearLimit.Feed(1));
  EXPECT_EQ(nearLimit.count(), std::numeric_limits<std::int32_t>::max());
  nearLimit.Feed(-1);
  EXPECT_EQ(nearLimit.count(), 0);
}

class RunMonitorTest : public testing::Test {
 protected:
  void SetUp() override {
    CSystemCpuSampler::ResetSharedState();
    platform.environment["JAVA_HOME"] = "/jdk";
    settings.commandPath = "/jdk/bin/java";
    settings.parameters = "java -version";
  }
  platform::FakePlatform platform;
  WatchdogSettings settings;
};

TEST_F(RunMonitorTest, FailedLaunchIsToldAndNoBreakIsEverSent) {
  platform.launchSucceeds = false;
  settings.cpuThreshold = 0;
  settings.timeWindowMs = 200;
  RunMonitor(platform, settings, 5000);
  EXPECT_EQ(platform.EventsOf("message"), std::vector<std::string>{"Could not run the program."});
  EXPECT_EQ(platform.EventsOf("print").size(), 5000u);
  EXPECT_TRUE(platform.EventsOf("break").empty());
  // The first sample comes after the message and one period of sleep.
  EXPECT_EQ(platform.events[0], "launch:/jdk/bin/java|java -version");
  EXPECT_EQ(platform.events[1], "message:Could not run the program.");
  EXPECT_EQ(platform.events[2], "sleep:200");
}

TEST_F(RunMonitorTest, ThousandsOfIdleCyclesWithThresholdZeroBreakEveryWindow) {
  // The machine is idle: every figure is 0, which is at or above 0.
  platform.readings = {platform::CpuTimes{0, 0, 0}};
  settings.cpuThreshold = 0;
  settings.timeWindowMs = 1000;
  // A target that has gone: nothing changes.
  platform.breakOutcomes = {platform::BreakOutcome::kGone};
  RunMonitor(platform, settings, 10000);
  EXPECT_EQ(platform.EventsOf("print").size(), 10000u);
  EXPECT_EQ(platform.EventsOf("break"), std::vector<std::string>(2000, "4242"));
  EXPECT_EQ(platform.EventsOf("sleep"), std::vector<std::string>(10000, "200"));
}

TEST_F(RunMonitorTest, BusyMachineTriggersAfterTheWindow) {
  // Each measurement sees 100 % busy; the first one is only the baseline.
  // The fake's clock moves 1 ms per reading so each 200 ms sleep passes the
  // gate.
  platform.tickPerCall = 1;
  for (std::uint64_t i = 1; i <= 20; ++i)
    platform.readings.push_back(platform::CpuTimes{0, i * 1000, i * 1000});
  settings.cpuThreshold = 90;
  settings.timeWindowMs = 600;
  RunMonitor(platform, settings, 8);
  const std::vector<std::string> lines = platform.EventsOf("print");
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[0], "CPU System  : 0% \n");
  EXPECT_EQ(lines[1], "CPU System  : 100% \n");
  // Samples 2, 3, 4 are high: the break follows the fourth line.
  EXPECT_EQ(platform.EventsOf("break").size(), 2u);
  std::size_t fourthLine = 0;
  std::size_t printed = 0;
  for (std::size_t i = 0; i < platform.events.size(); ++i)
    if (platform.events[i].rfind("print:", 0) == 0 && ++printed == 4) fourthLine = i;
  EXPECT_EQ(platform.events.at(fourthLine + 1), "break:4242");
}

// As a container's first process: stop signals go on to the target's group,
// children are reaped every cycle, and the target's end ends the watchdog
// with the target's status.
TEST_F(RunMonitorTest, AsInitEndsWithTheTargetsStatus) {
  platform.init = true;
  platform.reaped = {std::nullopt, std::nullopt, 143};
  EXPECT_EQ(RunMonitor(platform, settings, 100), 143);
  EXPECT_EQ(platform.EventsOf("forward"), std::vector<std::string>{"4242"});
  EXPECT_EQ(platform.EventsOf("reap"), std::vector<std::string>(3, "4242"));
  // Two cycles sampled; the third found the target gone.
  EXPECT_EQ(platform.EventsOf("print").size(), 2u);
  ASSERT_EQ(platform.EventsOf("warn").size(), 1u);
  EXPECT_NE(platform.EventsOf("warn")[0].find("status 143"), std::string::npos);
  // Signals are held from before the launch and passed on only once the
  // target exists.
  const auto at = [this](const char* event) {
    return std::find(platform.events.begin(), platform.events.end(), event) -
           platform.events.begin();
  };
  EXPECT_LT(at("hold-stop"), at("launch:/jdk/bin/java|java -version"));
  EXPECT_LT(at("launch:/jdk/bin/java|java -version"), at("forward:4242"));
  EXPECT_LT(at("forward:4242"), static_cast<std::ptrdiff_t>(platform.events.size()));
}

// A stop signal caught before the launch: the target is not started, and
// the watchdog ends at once with the status of a process the signal ended.
TEST_F(RunMonitorTest, AsInitAStopSignalBeforeTheLaunchMeansNoLaunch) {
  for (const int signal : {15, 2, 1, 10, 12}) {
    platform::FakePlatform fresh;
    fresh.init = true;
    fresh.CatchStopSignals();
    fresh.SendStopSignal(signal);
    // A second one changes nothing.
    fresh.SendStopSignal(signal == 15 ? 2 : 15);
    EXPECT_EQ(RunMonitor(fresh, settings, 100), 128 + signal) << signal;
    EXPECT_TRUE(fresh.EventsOf("launch").empty()) << signal;
    EXPECT_TRUE(fresh.EventsOf("forward").empty()) << signal;
    EXPECT_TRUE(fresh.EventsOf("sleep").empty()) << signal;
    EXPECT_TRUE(fresh.output.empty()) << signal;
    EXPECT_EQ(fresh.EventsOf("warn"),
              std::vector<std::string>{"signal " + std::to_string(signal) +
                                       " arrived before the JVM was started: the JVM is not "
                                       "started, and the watchdog ends with status " +
                                       std::to_string(128 + signal)});
  }
}

// Once the launch is under way a stop signal waits for the target, and then
// goes on to its group, as every later one does.
TEST_F(RunMonitorTest, AsInitAStopSignalFromTheLaunchOnGoesToTheTarget) {
  struct Case {
    const char* after;  // the event it arrives after
    int signal;
    std::vector<std::string> tail;  // the events that follow the launch
  };
  const Case cases[] = {
      {"launch", 15, {"forward:4242", "signal:15 to 4242", "sleep:200", "reap:4242"}},
      {"forward", 2, {"forward:4242", "signal:2 to 4242", "sleep:200", "reap:4242"}},
      {"sleep", 1, {"forward:4242", "sleep:200", "signal:1 to 4242", "reap:4242"}},
  };
  for (const Case& c : cases) {
    platform::FakePlatform fresh;
    fresh.init = true;
    fresh.CatchStopSignals();
    fresh.stopSignalsAfter = {{c.after, c.signal}};
    // The target ends by the signal.
    fresh.reaped = {128 + c.signal};
    EXPECT_EQ(RunMonitor(fresh, settings, 100), 128 + c.signal) << c.after;
    const auto launch =
        std::find(fresh.events.begin(), fresh.events.end(), "launch:/jdk/bin/java|java -version");
    ASSERT_NE(launch, fresh.events.end()) << c.after;
    EXPECT_EQ(std::vector<std::string>(launch + 1,
                                       launch + 1 + static_cast<std::ptrdiff_t>(c.tail.size())),
              c.tail)
        << c.after;
    EXPECT_EQ(fresh.EventsOf("signal").size(), 1u) << c.after;
    EXPECT_EQ(fresh.stopSignalReceived, std::nullopt) << c.after;
  }
}

TEST_F(RunMonitorTest, AsInitATargetThatCannotStartEndsTheWatchdog) {
  platform.init = true;
  platform.launchSucceeds = false;
  EXPECT_EQ(RunMonitor(platform, settings, 100), kTargetNotStarted);
  EXPECT_EQ(platform.EventsOf("message"), std::vector<std::string>{"Could not run the program."});
  EXPECT_TRUE(platform.EventsOf("forward").empty());
  EXPECT_TRUE(platform.EventsOf("sleep").empty());
}

// Orphans the watchdog adopted are reaped after every sleep, never the
// target; as a namespace's first process every child is reaped instead, and
// without a target there is nothing to reap.
TEST_F(RunMonitorTest, OrphansAreReapedEveryCycleOutsideANamespacesInit) {
  struct Case {
    const char* name;
    bool init;
    bool launched;
    std::vector<std::uint32_t> orphanReaps;
  };
  const Case cases[] = {
      {"elsewhere", false, true, {4242, 4242, 4242}},
      {"no target", false, false, {}},
      {"as init", true, true, {}},
  };
  for (const Case& c : cases) {
    platform::FakePlatform fake;
    fake.init = c.init;
    fake.launchSucceeds = c.launched;
    RunMonitor(fake, settings, 3);
    EXPECT_EQ(fake.orphanReaps, c.orphanReaps) << c.name;
    // Each after a sleep, before the sample's line.
    for (const std::size_t after : fake.orphanReapsAfter) {
      ASSERT_GE(after, 1u);
      ASSERT_LT(after, fake.events.size());
      EXPECT_EQ(fake.events[after - 1], "sleep:200") << c.name;
      EXPECT_EQ(fake.events[after].rfind("print:CPU System", 0), 0u) << c.name;
    }
  }
}

TEST_F(RunMonitorTest, ElsewhereNothingIsForwardedOrReaped) {
  platform.reaped = {0};
  EXPECT_EQ(RunMonitor(platform, settings, 20), 0);
  EXPECT_EQ(std::count(platform.events.begin(), platform.events.end(), "hold-stop"), 0);
  EXPECT_TRUE(platform.EventsOf("forward").empty());
  EXPECT_TRUE(platform.EventsOf("reap").empty());
  EXPECT_EQ(platform.EventsOf("print").size(), 20u);
}

// PAUSE: a break that comes due within the pause after the last one sent is
// not sent, and the next run counts from it as from a sent one. One sample a
// 200 ms sleep: sample i is taken at tick 200 (i + 1).
TEST(PauseTest, BreaksAtTheExpectedSamples) {
  struct Case {
    const char* name;
    std::int32_t window;
    std::int32_t pause;
    std::vector<std::int32_t> usages;
    std::vector<std::size_t> breaks;  // the samples whose break is sent
  };
  const std::vector<std::int32_t> high(12, 90);
  const Case cases[] = {
      {"no pause", 400, 0, high, {1, 3, 5, 7, 9, 11}},
      {"negative is none", 400, -1000, high, {1, 3, 5, 7, 9, 11}},
      {"as long as the window", 400, 400, high, {1, 3, 5, 7, 9, 11}},
      {"a little longer", 400, 401, high, {1, 5, 9}},
      {"two windows", 400, 800, high, {1, 5, 9}},
      // Due at 5 within the pause: not sent, but the count starts again, so
      // the next is due at 8, not at 6.
      {"count starts again", 600, 800, high, {2, 8}},
      // Skipped at 3; the low sample at 4 starts the run again: sent at 6,
      // skipped at 8 (400 ms after 6).
      {"low sample", 400, 600, {90, 90, 90, 90, 10, 90, 90, 90, 90, 90}, {1, 6}},
  };
  for (const Case& c : cases) {
    platform::FakePlatform platform;
    WatchdogSettings settings;
    settings.timeWindowMs = c.window;
    settings.cpuThreshold = 50;
    settings.pauseMs = c.pause;
    TargetProcess target;
    target.processId = 777;
    Monitor monitor(platform, platform, platform, settings, target);
    std::vector<std::size_t> breaks;
    for (std::size_t i = 0; i < c.usages.size(); ++i) {
      platform.Sleep(200);
      const std::size_t before = platform.EventsOf("break").size();
      monitor.Sample(c.usages[i]);
      if (platform.EventsOf("break").size() > before) breaks.push_back(i);
    }
    EXPECT_EQ(breaks, c.breaks) << c.name;
    // Every sample's line is printed all the same.
    EXPECT_EQ(platform.EventsOf("print").size(), c.usages.size()) << c.name;
  }
}

// WARMUP: the samples are printed as always, but the run starts only after
// the warm-up (counted from the monitor's start, the launch); a watched
// process's counts from its start. Positive control: without WARMUP the
// first break comes at sample 1.
TEST(WarmUpTest, NoRunStartsBeforeTheWarmUpIsOver) {
  struct Case {
    const char* name;
    std::optional<std::uint64_t> startedAgo;
    std::int32_t warmup;
    std::int32_t pause;
    std::vector<std::size_t> breaks;  // the samples whose break is sent
  };
  const Case cases[] = {
      {"none", std::nullopt, 0, 0, {1, 3, 5, 7, 9, 11}},
      {"negative is none", std::nullopt, -1000, 0, {1, 3, 5, 7, 9, 11}},
      // Samples 0-3 are at 200-800 ms: within 1000 ms. The run starts at 4
      // (1000 ms).
      {"one second", std::nullopt, 1000, 0, {5, 7, 9, 11}},
      {"not a multiple of the period", std::nullopt, 1100, 0, {6, 8, 10}},
      // No break, so no pause within the warm-up: the first one goes out.
      {"with a pause", std::nullopt, 1000, 1000, {5, 11}},
      {"a watched process started long ago", 9000, 8000, 0, {1, 3, 5, 7, 9, 11}},
      {"a watched process 7.4 s old", 7400, 8000, 0, {3, 5, 7, 9, 11}},
  };
  for (const Case& c : cases) {
    platform::FakePlatform platform;
    WatchdogSettings settings;
    settings.timeWindowMs = 400;
    settings.cpuThreshold = 50;
    settings.pauseMs = c.pause;
    settings.warmupMs = c.warmup;
    TargetProcess target;
    target.processId = 777;
    Monitor monitor(platform, platform, platform, settings, target);
    if (c.startedAgo) monitor.StartedAgo(*c.startedAgo);
    std::vector<std::size_t> breaks;
    for (std::size_t i = 0; i < 12; ++i) {
      platform.Sleep(200);
      const std::size_t before = platform.EventsOf("break").size();
      monitor.Sample(90);
      if (platform.EventsOf("break").size() > before) breaks.push_back(i);
    }
    EXPECT_EQ(breaks, c.breaks) << c.name;
    EXPECT_EQ(platform.EventsOf("print").size(), 12u) << c.name;
  }
}

// A break that did not go out (no process of the JVM's group would survive
// it yet, or it failed) starts no pause: the next one due is sent. Positive
// control: the same run whose first break went out skips the next.
TEST(PauseTest, OnlyABreakThatWentOutStartsAPause) {
  for (const platform::BreakOutcome first :
       {platform::BreakOutcome::kSent, platform::BreakOutcome::kNoReceiver,
        platform::BreakOutcome::kFailed}) {
    platform::FakePlatform platform;
    platform.breakOutcomes = {first, platform::BreakOutcome::kSent};
    WatchdogSettings settings;
    settings.timeWindowMs = 400;
    settings.cpuThreshold = 50;
    settings.pauseMs = 1000;
    TargetProcess target;
    target.processId = 777;
    Monitor monitor(platform, platform, platform, settings, target);
    std::vector<std::size_t> tried;
    for (std::size_t i = 0; i < 4; ++i) {
      platform.Sleep(200);
      const std::size_t before = platform.EventsOf("break").size();
      monitor.Sample(90);
      if (platform.EventsOf("break").size() > before) tried.push_back(i);
    }
    const std::vector<std::size_t> expected = first == platform::BreakOutcome::kSent
                                                  ? std::vector<std::size_t>{1}
                                                  : std::vector<std::size_t>{1, 3};
    EXPECT_EQ(tried, expected) << static_cast<int>(first);
  }
}

// A break skipped within the pause lists no threads, and the span of the next
// list starts after it, as after a sent break.
TEST(PauseTest, ASkippedBreakListsNothingAndRestartsTheSpan) {
  for (const std::int32_t pause : {0, 800}) {
    platform::FakePlatform platform;
    platform.threadReadings = {std::vector<platform::ThreadTimes>{{1, 0}}};
    WatchdogSettings settings;
    settings.timeWindowMs = 600;
    settings.cpuThreshold = 50;
    settings.threads = 3;
    settings.pauseMs = pause;
    TargetProcess target;
    target.processId = 777;
    Monitor monitor(platform, platform, platform, settings, target);
    std::vector<std::string> lists;
    for (int i = 0; i < 9; ++i) {
      platform.Sleep(200);
      monitor.Sample(90);
    }
    for (const std::string& text : platform.EventsOf("print"))
      if (text.rfind("Busiest threads", 0) == 0) lists.push_back(text.substr(0, text.find(':')));
    // Sent at 2, 5, 8 without a pause; at 2 and 8 with it.
    const std::string list =
        "Busiest threads of process 777 over the last 400 ms (share of one processor, processor "
        "time, ids as in the thread dump)";
    EXPECT_EQ(lists, std::vector<std::string>(pause == 0 ? 3 : 2, list)) << pause;
    EXPECT_EQ(platform.EventsOf("break").size(), pause == 0 ? 3u : 2u) << pause;
  }
}

// While the last break awaits its answer, a break that comes due is handled
// as one within the pause: not sent, no list, and the count and the list's
// span start again from it. The control: the same samples with nothing
// awaited send a break every window.
TEST(AnswerAwaitedTest, ABreakDueBeforeTheLastOneIsAnsweredIsNotSent) {
  for (const bool awaiting : {false, true}) {
    platform::FakePlatform platform;
    platform.threadReadings = {std::vector<platform::ThreadTimes>{{1, 0}}};
    WatchdogSettings settings;
    settings.timeWindowMs = 600;
    settings.cpuThreshold = 50;
    settings.threads = 3;
    TargetProcess target;
    target.processId = 777;
    Monitor monitor(platform, platform, platform, settings, target);
    std::vector<std::size_t> breaks;
    std::vector<std::uint32_t> ordinals;
    for (std::size_t i = 0; i < 12; ++i) {
      platform.Sleep(200);
      const std::size_t before = platform.EventsOf("break").size();
      // Unanswered from the break at 2 until sample 6.
      const bool awaited = awaiting && i > 2 && i < 6;
      const std::optional<dumps::BreakCause> cause = monitor.Sample(90, awaited);
      if (platform.EventsOf("break").size() > before) breaks.push_back(i);
      if (cause) ordinals.push_back(cause->ordinal);
    }
    // Due at 5 while awaited: the count starts again, due at 8 and 11.
    EXPECT_EQ(breaks, (awaiting ? std::vector<std::size_t>{2, 8, 11}
                                : std::vector<std::size_t>{2, 5, 8, 11}))
        << awaiting;
    EXPECT_EQ(ordinals, (awaiting ? std::vector<std::uint32_t>{1, 2, 3}
                                  : std::vector<std::uint32_t>{1, 2, 3, 4}))
        << awaiting;
    std::vector<std::string> lists;
    for (const std::string& text : platform.EventsOf("print"))
      if (text.rfind("Busiest threads", 0) == 0) lists.push_back(text.substr(0, text.find(':')));
    const std::string list =
        "Busiest threads of process 777 over the last 400 ms (share of one processor, processor "
        "time, ids as in the thread dump)";
    EXPECT_EQ(lists, std::vector<std::string>(breaks.size(), list)) << awaiting;
  }
}

// SAMPLES: which sample lines are printed; the rule and the breaks are the
// same whichever.
TEST(SampleLinesTest, PrintsTheChosenLinesAndBreaksAlike) {
  const std::vector<std::int32_t> usages = {10, 50, 60, 49, 70, 80, 0};
  struct Case {
    SampleLines lines;
    std::vector<std::int32_t> printed;
  };
  const Case cases[] = {
      {SampleLines::kEvery, usages},
      {SampleLines::kHigh, {50, 60, 70, 80}},
      {SampleLines::kNone, {}},
  };
  for (const Case& c : cases) {
    platform::FakePlatform platform;
    WatchdogSettings settings;
    settings.timeWindowMs = 400;
    settings.cpuThreshold = 50;
    settings.samples = c.lines;
    TargetProcess target;
    target.processId = 777;
    Monitor monitor(platform, platform, platform, settings, target);
    std::vector<std::string> expected;
    std::size_t at = 0;
    for (std::size_t i = 0; i < usages.size(); ++i) {
      monitor.Sample(usages[i]);
      if (at < c.printed.size() && c.printed[at] == usages[i]) {
        expected.push_back("print:CPU System  : " + std::to_string(usages[i]) + "% \n");
        ++at;
      }
      // Due at the second high sample of each run: 60 and 80.
      if (i == 2 || i == 5) expected.push_back("break:777");
    }
    EXPECT_EQ(platform.events, expected) << static_cast<int>(c.lines);
  }
}

// LIFETIME jvm: the watchdog lives with its JVM as the first process does:
// the stop signals go on to its group, it looks for its end every cycle, and
// ends with its status.
TEST_F(RunMonitorTest, WithLifetimeJvmEndsWithTheTargetsStatus) {
  settings.lifetimeJvm = true;
  platform.reaped = {std::nullopt, std::nullopt, 137};
  EXPECT_EQ(RunMonitor(platform, settings, 100), 137);
  EXPECT_EQ(platform.EventsOf("forward"), std::vector<std::string>{"4242"});
  EXPECT_EQ(platform.EventsOf("reap"), std::vector<std::string>(3, "4242"));
  EXPECT_EQ(platform.EventsOf("print").size(), 2u);
  EXPECT_EQ(platform.EventsOf("warn"),
            std::vector<std::string>{
                "the JVM has ended with status 137; with LIFETIME jvm the watchdog ends with it"});
  EXPECT_TRUE(platform.orphanReaps.empty());
  EXPECT_TRUE(platform.endedAsked.empty());
  const auto at = [this](const char* event) {
    return std::find(platform.events.begin(), platform.events.end(), event) -
           platform.events.begin();
  };
  EXPECT_LT(at("hold-stop"), at("launch:/jdk/bin/java|java -version"));
  EXPECT_LT(at("launch:/jdk/bin/java|java -version"), at("forward:4242"));
}

TEST_F(RunMonitorTest, WithLifetimeJvmATargetThatCannotStartEndsWith127) {
  settings.lifetimeJvm = true;
  platform.launchSucceeds = false;
  EXPECT_EQ(RunMonitor(platform, settings, 100), kTargetNotStarted);
  EXPECT_EQ(platform.EventsOf("warn"),
            std::vector<std::string>{
                "with LIFETIME jvm the watchdog ends when the JVM cannot be started"});
  EXPECT_TRUE(platform.EventsOf("sleep").empty());
}

TEST_F(RunMonitorTest, WithLifetimeJvmAStopBeforeTheLaunchMeansNoLaunch) {
  settings.lifetimeJvm = true;
  platform.CatchStopSignals();
  platform.SendStopSignal(15);
  EXPECT_EQ(RunMonitor(platform, settings, 100), 143);
  EXPECT_TRUE(platform.EventsOf("launch").empty());
}

// Without LIFETIME jvm (and not as first process, without DUMPS) the JVM's
// end is told once, it is never reaped, and the watchdog samples on.
TEST_F(RunMonitorTest, WithoutLifetimeTheTargetsEndIsToldOnceAndSamplingGoesOn) {
  struct Case {
    const char* name;
    bool init;
    bool dumps;
    bool launched;
    std::size_t told;
  };
  const Case cases[] = {
      {"elsewhere", false, false, true, 1},
      {"not started", false, false, false, 0},
      {"as init", true, false, true, 0},
      {"with DUMPS", false, true, true, 0},
  };
  for (const Case& c : cases) {
    platform::FakePlatform fake;
    fake.init = c.init;
    fake.launchSucceeds = c.launched;
    fake.targetOutputEnds = false;
    // Running for two looks, then ended with 3 (and still there, unreaped).
    fake.ended = {std::nullopt, std::nullopt, 3};
    WatchdogSettings s = settings;
    s.dumpsGiven = c.dumps;
    s.dumpsFolder = "d";
    RunMonitor(fake, s, 10);
    const std::string note =
        "the JVM has ended with status 3; the watchdog goes on sampling (with LIFETIME jvm in "
        "config.dat it would end with the JVM)";
    const std::vector<std::string> warnings = fake.EventsOf("warn");
    EXPECT_EQ(static_cast<std::size_t>(std::count(warnings.begin(), warnings.end(), note)), c.told)
        << c.name;
    if (c.told == 0) continue;
    // Looked at until it had ended, then no more; never reaped.
    EXPECT_EQ(fake.endedAsked, std::vector<std::uint32_t>(3, 4242)) << c.name;
    EXPECT_TRUE(fake.EventsOf("reap").empty()) << c.name;
    EXPECT_EQ(fake.EventsOf("print").size(), 10u) << c.name;
  }
}

}  // namespace
