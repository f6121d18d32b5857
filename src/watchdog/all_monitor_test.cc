#include "watchdog/all_monitor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "cpu/cpu_sampler.h"
#include "dumps/testdata/fixtures.h"
#include "support/fake_platform.h"
#include "watchdog/metrics_export.h"

namespace {

// One 200 ms period of processor time, in 100 ns.
constexpr std::uint64_t kPeriod = 2'000'000;

// The readings of a JVM that keeps one processor busy (of one it may use),
// and of one that uses nothing, for `count` periods.
std::deque<std::optional<platform::UsageReading>> Busy(std::uint64_t count) {
  std::deque<std::optional<platform::UsageReading>> readings;
  for (std::uint64_t i = 1; i <= count; ++i)
    readings.push_back(platform::UsageReading{i * kPeriod, i * kPeriod, 1000});
  return readings;
}
std::deque<std::optional<platform::UsageReading>> Quiet(std::uint64_t count) {
  std::deque<std::optional<platform::UsageReading>> readings;
  for (std::uint64_t i = 1; i <= count; ++i)
    readings.push_back(platform::UsageReading{0, i * kPeriod, 1000});
  return readings;
}

std::string Words(std::initializer_list<std::string_view> words) {
  std::string line;
  for (const std::string_view word : words) line.append(word).push_back('\0');
  return line;
}

class AllMonitorTest : public testing::Test {
 protected:
  void SetUp() override {
    CSystemCpuSampler::ResetSharedState();
    // Each reading of the clock moves it on a little, so that each period
    // passes the sampler's gate.
    platform.tickPerCall = 1;
    settings.allJvms = true;
    settings.cpuThreshold = 70;
    settings.timeWindowMs = 600;
    settings.scope = cpu::Scope::kProcess;
    settings.samples = SampleLines::kHigh;
  }
  // A JVM the search finds: `main` its jar.
  platform::FakePlatform::WatchedState& Jvm(std::uint32_t processId, std::string_view jar) {
    platform::FakePlatform::WatchedState& state = platform.watchedStates[processId];
    state.commandLine = Words({"java", "-jar", jar});
    state.readings = Quiet(400);
    return state;
  }
  int Run(std::int64_t cycles) { return RunAllMonitor(platform, settings, cycles); }
  std::vector<std::string> Warnings() const { return platform.EventsOf("warn"); }
  std::size_t Count(const std::string& event) const {
    return static_cast<std::size_t>(
        std::count(platform.events.begin(), platform.events.end(), event));
  }
  // The index of the first event `event`, or the count of events.
  std::size_t At(const std::string& event) const {
    return static_cast<std::size_t>(
        std::find(platform.events.begin(), platform.events.end(), event) - platform.events.begin());
  }
  // The sleeps before the event at `index`.
  std::size_t SleepsBefore(std::size_t index) const {
    return static_cast<std::size_t>(std::count_if(
        platform.events.begin(), platform.events.begin() + static_cast<std::ptrdiff_t>(index),
        [](const std::string& event) { return event.rfind("sleep:", 0) == 0; }));
  }

  platform::FakePlatform platform;
  WatchdogSettings settings;
};

TEST_F(AllMonitorTest, WhereTheSystemHasNoSearchThatIsToldAndTheStatusIs2) {
  platform.jvmSearchAvailable = false;
  EXPECT_EQ(Run(5), 2);
  EXPECT_EQ(Warnings(), std::vector<std::string>{kAllNotAvailable});
  EXPECT_TRUE(platform.EventsOf("sleep").empty());
}

// Found at the start, and again every 10 s: a JVM that appears later is
// taken on at the next search; one that ends is dropped with one line, and
// nothing more is done for it.
TEST_F(AllMonitorTest, JvmsAreFoundEvery10SecondsAndDroppedWhenTheyEnd) {
  Jvm(100, "/opt/a/app.jar");
  Jvm(200, "/opt/b/shop.jar").ended = {false, false, false, true};
  platform.jvmScans = {{100, 200}, {100, 300}};
  Jvm(300, "late.jar");
  settings.samples = SampleLines::kEvery;
  EXPECT_EQ(Run(120), 0);
  // The first search at the start, then one after each 50 periods.
  EXPECT_EQ(Count("jvm-scan"), 3u);
  EXPECT_EQ(SleepsBefore(At("jvm-scan")), 0u);
  EXPECT_EQ(Warnings(), (std::vector<std::string>{"watching 100 app.jar", "watching 200 shop.jar",
                                                  "200 shop.jar has ended: it is no longer watched",
                                                  "watching 300 late.jar"}));
  // Each process is held once, however often it is found.
  EXPECT_EQ(platform.EventsOf("watch"), (std::vector<std::string>{"100", "200", "300"}));
  EXPECT_EQ(SleepsBefore(At("watch:300")), 50u);
  // 200 was sampled in the three periods before its end, and never again.
  const std::vector<std::string> lines = platform.EventsOf("print");
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "CPU 200 shop.jar: 0% \n"), 3);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "CPU 100 app.jar: 0% \n"), 120);
  // 300 from the period after it was found on.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "CPU 300 late.jar: 0% \n"), 70);
}

// A process that cannot be held is told once and left alone while the
// search finds it; once a search no longer finds it, its id may name another
// process, which is tried (and here told) again. The watchdog itself, and a
// process that has ended since the search, are passed over silently.
TEST_F(AllMonitorTest, AProcessThatCannotBeHeldIsToldOnceWhileItIsFound) {
  platform::FakePlatform::WatchedState& refused = Jvm(300, "app.jar");
  refused.refusal = platform::WatchRefusal::kNotAllowed;
  refused.why = "it cannot be signalled: error 1, Operation not permitted";
  Jvm(400, "self.jar").refusal = platform::WatchRefusal::kOwn;
  Jvm(500, "gone.jar").refusal = platform::WatchRefusal::kNoSuchProcess;
  Jvm(100, "app.jar");
  platform.jvmScans = {{100, 300, 400, 500}, {100, 300, 400, 500}, {100}, {100, 300}};
  EXPECT_EQ(Run(200), 0);
  const std::string told =
      "process 300 cannot be watched (it cannot be signalled: error 1, "
      "Operation not permitted): it is left alone while it runs";
  EXPECT_EQ(Warnings(), (std::vector<std::string>{"watching 100 app.jar", told, told}));
  // 300 was tried at the first search and again at the fourth; 400 once;
  // 500, gone, at each search that found it.
  EXPECT_EQ(platform.EventsOf("watch"),
            (std::vector<std::string>{"100", "300", "400", "500", "500", "300"}));
}

// A process left alone is known by its id and start time: where the id is
// found again with another start time (the process ended between two
// searches and another took its id), the new process is tried again; with
// the same start time, it is not.
TEST_F(AllMonitorTest, AnIdTakenByAnotherProcessBetweenTwoSearchesIsTriedAgain) {
  struct Case {
    const char* what;
    bool notMatched;  // else refused
    std::uint64_t laterStart;
    std::vector<std::string> watches;
  };
  const std::vector<Case> cases = {
      {"refused, the same process", false, 7, {"100", "300"}},
      {"refused, another process", false, 8, {"100", "300", "300"}},
      {"not matched, the same process", true, 7, {"100", "300"}},
      {"not matched, another process", true, 8, {"100", "300", "300"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platform = platform::FakePlatform();
    platform.tickPerCall = 1;
    CSystemCpuSampler::ResetSharedState();
    settings.jvmsGiven = c.notMatched;
    settings.jvmsPattern = "*app*";
    Jvm(100, "app.jar");
    platform::FakePlatform::WatchedState& other = Jvm(300, "batch.jar");
    if (!c.notMatched) {
      other.refusal = platform::WatchRefusal::kNotAllowed;
      other.why = "it cannot be signalled";
    }
    platform.jvmScans = {{100, 300}};
    platform.jvmScanStarts = {{{300, 7}}, {{300, c.laterStart}}};
    EXPECT_EQ(Run(60), 0);
    EXPECT_EQ(Count("jvm-scan"), 2u);
    EXPECT_EQ(platform.EventsOf("watch"), c.watches);
  }
}

// Each JVM has its own rule: its own readings, average and count. The busy
// one gets its breaks; the quiet one, watched all the while, none.
TEST_F(AllMonitorTest, OnlyTheBusyJvmGetsABreak) {
  Jvm(100, "quiet.jar");
  Jvm(200, "busy.jar").readings = Busy(400);
  platform.jvmScans = {{100, 200}};
  settings.pauseMs = 60'000;
  EXPECT_EQ(Run(40), 0);
  EXPECT_EQ(platform.EventsOf("break-one"), std::vector<std::string>{"200"});
  EXPECT_EQ(platform.EventsOf("open-usage"),
            (std::vector<std::string>{"process 100", "process 200"}));
  // SAMPLES high: only the busy one's lines, from its second sample on (the
  // first is its baseline).
  const std::vector<std::string> lines = platform.EventsOf("print");
  EXPECT_EQ(lines.size(), 39u);
  EXPECT_EQ(lines.front(), "CPU 200 busy.jar: 100% \n");
  // Its break came due at its fourth sample, the third high one.
  EXPECT_EQ(SleepsBefore(At("break-one:200")), 4u);
}

// JVMS: a JVM that the pattern does not match is told once and not watched
// (no reading, no line, no break), though it is as busy as the one that is.
TEST_F(AllMonitorTest, AJvmThePatternDoesNotMatchIsNotWatched) {
  Jvm(100, "/srv/shop/cart.jar").readings = Busy(400);
  Jvm(200, "/srv/batch/report.jar").readings = Busy(400);
  platform.jvmScans = {{100, 200}};
  settings.jvmsGiven = true;
  settings.jvmsPattern = "*shop*";
  settings.pauseMs = 60'000;
  EXPECT_EQ(Run(120), 0);
  EXPECT_EQ(Warnings(), (std::vector<std::string>{
                            "watching 100 cart.jar",
                            "200 report.jar is not watched: JVMS *shop* does not match it"}));
  EXPECT_EQ(platform.EventsOf("open-usage"), std::vector<std::string>{"process 100"});
  EXPECT_EQ(platform.EventsOf("break-one"), std::vector<std::string>(1, "100"));
  for (const std::string& line : platform.EventsOf("print"))
    EXPECT_EQ(line.find("report.jar"), std::string::npos) << line;
}

// A stop ends the watchdog with 128 + its number: the requests on their way
// given up and the metrics file removed first, then the stop acts as it
// would have.
TEST_F(AllMonitorTest, AStopEndsTheWatchdogAfterTheRequestsAndTheMetricsFile) {
  Jvm(200, "busy.jar").readings = Busy(400);
  platform.jvmScans = {{200}};
  settings.breakRoute = BreakRoute::kAttach;
  settings.metricsGiven = true;
  settings.metricsFile = "m/jvms.prom";
  platform.folders["m"];
  // The request goes out at the fourth sample and stays on its way.
  platform.stopSignalsCaught = true;
  platform.stopSignalsAfter = {{"advance:200", 15}};
  EXPECT_EQ(Run(1000), 128 + 15);
  EXPECT_EQ(platform.EventsOf("ask-one"), std::vector<std::string>{"200"});
  const std::size_t givenUp = At("given-up:200");
  const std::size_t removed = At("remove:m/jvms.prom");
  const std::size_t released = At("release-stop");
  ASSERT_LT(released, platform.events.size());
  EXPECT_LT(givenUp, removed);
  EXPECT_LT(removed, released);
  EXPECT_EQ(released, platform.events.size() - 2);
  EXPECT_EQ(platform.events.back(), "signal:15 raised");
  EXPECT_FALSE(platform.folders["m"].contains("jvms.prom"));
}

// Five JVMs whose requests stay on their way (each takes all the time it is
// given): together they are given one period's budget, so the periods keep
// their length.
TEST_F(AllMonitorTest, TheRequestsOfManyJvmsShareOneBudgetAPeriod) {
  const std::vector<std::uint32_t> ids{201, 202, 203, 204, 205};
  for (const std::uint32_t id : ids) Jvm(id, "busy.jar").readings = Busy(400);
  platform.jvmScans = {ids};
  settings.breakRoute = BreakRoute::kAttach;
  Run(40);
  EXPECT_EQ(platform.EventsOf("ask-one").size(), ids.size());
  std::uint64_t given = 0;
  int periodsWithRequests = 0;
  for (const std::string& event : platform.events) {
    if (event.rfind("sleep:", 0) == 0) {
      EXPECT_LE(given, DumpAsker::kAdvanceMs);
      if (given > 0) ++periodsWithRequests;
      given = 0;
    } else if (event.rfind("advance:", 0) == 0) {
      given += std::stoul(event.substr(event.find(' ') + 1));
    }
  }
  EXPECT_GT(periodsWithRequests, 20);
}

// The metrics file names each JVM watched with its container, and not one
// that has ended.
TEST_F(AllMonitorTest, TheMetricsFileNamesEachJvmWatched) {
  platform::FakePlatform::WatchedState& pod = Jvm(100, "app.jar");
  pod.controlGroups =
      "0::/kubepods.slice/kubepods-burstable.slice/"
      "kubepods-burstable-pod8c1e4c52_6f0b_4b8e_9a61_2f0c1d9e7a35.slice/"
      "cri-containerd-0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef.scope\n";
  Jvm(200, "other.jar").ended = {false, false, true};
  platform.jvmScans = {{100, 200}};
  settings.metricsGiven = true;
  settings.metricsFile = "m/jvms.prom";
  platform.folders["m"];
  // Left in place at the end, to be read here.
  platform.removeFails = true;
  // Written at the first period with both, and again 10 s later with one.
  EXPECT_EQ(Run(60), 0);
  const std::vector<std::string> writes = platform.EventsOf("write");
  ASSERT_EQ(writes.size(), 2u);
  const std::string& file = platform.folders["m"]["jvms.prom"];
  EXPECT_NE(file.find("pid=\"100\",container=\"containerd://0123456789abcdef"), std::string::npos)
      << file;
  EXPECT_EQ(file.find("pid=\"200\""), std::string::npos) << file;
}

// With --all each line about a JVM names it; SCOPE container measures each
// JVM's own control group, and one whose group cannot be measured is told
// once and measured by its process.
TEST_F(AllMonitorTest, AJvmWhoseGroupCannotBeMeasuredIsMeasuredByItsProcess) {
  Jvm(100, "app.jar");
  platform.jvmScans = {{100}};
  settings.scope = cpu::Scope::kContainer;
  platform.controlGroupAvailable = false;
  EXPECT_EQ(Run(3), 0);
  EXPECT_EQ(platform.EventsOf("open-usage"),
            (std::vector<std::string>{"container 100", "process 100"}));
  EXPECT_EQ(Warnings(),
            (std::vector<std::string>{"watching 100 app.jar",
                                      "100 app.jar: SCOPE container cannot be measured for process "
                                      "100 (no control group): it is measured by SCOPE process "
                                      "instead"}));
}

// BREAK attach with DUMPS: the dump a JVM gives is saved in a file that its
// pid names, under a header that names the JVM, and the line that names the
// file names the JVM. KEEP counts each JVM's files (one each of eleven
// others stays), and the folder keeps at most KEEP x 10 (the two oldest of
// the twelve go).
TEST_F(AllMonitorTest, ADumpIsSavedUnderTheJvmsNameAndKeepCountsEachJvm) {
  Jvm(200, "/srv/busy.jar").readings = Busy(400);
  platform.jvmScans = {{200}};
  settings.breakRoute = BreakRoute::kAttach;
  settings.dumpsGiven = true;
  settings.dumpsFolder = "dumps";
  settings.keep = 1;
  for (std::uint32_t k = 0; k < 11; ++k) {
    const std::string name = "threaddump-20261201-0000" + std::to_string(10 + k) + ".000-" +
                             std::to_string(1000 + k) + ".txt";
    platform.folders["dumps"][name] = "old";
    platform.fileTimes["dumps/" + name] = 1000 + k;
  }
  platform::FakePlatform::ScriptedRequest answered;
  answered.steps.push_back(
      {platform::AttachState::kAnswered, std::string(dumps::testdata::Fixture("jdk17")), "", 0});
  platform.attachRequests = {answered};
  settings.pauseMs = 60'000;
  EXPECT_EQ(Run(10), 0);
  const std::string name = "threaddump-20261215-092633.412-200.txt";
  std::map<std::string, std::string>& folder = platform.folders["dumps"];
  ASSERT_TRUE(folder.contains(name));
  EXPECT_NE(folder[name].find("# Thread dump of process 200, saved by jvm-watchdog\n"
                              "# Host: fake-host\n"
                              "# Command line: java -jar /srv/busy.jar\n"
                              "# JVM: 200 busy.jar\n"),
            std::string::npos)
      << folder[name];
  EXPECT_NE(std::find(platform.events.begin(), platform.events.end(),
                      "print:200 busy.jar: Thread dump of process 200 saved: dumps/" + name + "\n"),
            platform.events.end());
  EXPECT_EQ(folder.size(), 10u);
  EXPECT_FALSE(folder.contains("threaddump-20261201-000010.000-1000.txt"));
  EXPECT_FALSE(folder.contains("threaddump-20261201-000011.000-1001.txt"));
  EXPECT_TRUE(folder.contains("threaddump-20261201-000012.000-1002.txt"));
}

// BREAK attach with DUMPS, where the dumps cannot be saved: the watchdog's
// output is the node's log, so no dump is printed there; each JVM tells it
// once, and the metrics count them. Without DUMPS the dumps are printed,
// their control bytes made visible, after the line that names the JVM.
TEST_F(AllMonitorTest, ADumpThatCannotBeSavedIsCountedAndNotPrinted) {
  const std::string title = "\"\x1b]0;pwned\x07\x1b[2J\"";
  std::string dump(dumps::testdata::Fixture("jdk17"));
  dump.replace(dump.find("\"dumps-busy\""), 12, title);
  const auto answers = [&] {
    platform::FakePlatform::ScriptedRequest answered;
    answered.steps.push_back({platform::AttachState::kAnswered, dump, "", 0});
    platform.attachRequests.assign(40, answered);
  };
  Jvm(200, "busy.jar").readings = Busy(400);
  Jvm(300, "other.jar").readings = Busy(400);
  platform.jvmScans = {{200, 300}};
  settings.breakRoute = BreakRoute::kAttach;
  settings.pauseMs = 1000;
  settings.metricsGiven = true;
  settings.metricsFile = "m/jvms.prom";
  platform.folders["m"];
  platform.removeFails = true;
  // The control: without DUMPS each dump is printed, made printable.
  answers();
  EXPECT_EQ(Run(30), 0);
  const std::size_t printed = platform.EventsOf("ask-one").size();
  EXPECT_GE(printed, 4u);
  EXPECT_EQ(platform.EventsOf("pass").size(), printed);
  std::string shown(dumps::testdata::Fixture("jdk17"));
  shown.replace(shown.find("\"dumps-busy\""), 12, "\"\\x1b]0;pwned\\x07\\x1b[2J\"");
  for (const std::string& passed : platform.EventsOf("pass")) EXPECT_EQ(passed, shown);
  EXPECT_EQ(platform.output.find('\x1b'), std::string::npos);
  EXPECT_NE(platform.output.find("200 busy.jar: its thread dump, as the JVM gave it:\n"),
            std::string::npos);

  platform = platform::FakePlatform();
  SetUp();
  Jvm(200, "busy.jar").readings = Busy(400);
  Jvm(300, "other.jar").readings = Busy(400);
  platform.jvmScans = {{200, 300}};
  platform.folders["m"];
  platform.removeFails = true;
  answers();
  settings.dumpsGiven = true;
  settings.dumpsFolder = "dumps";
  platform.makeFolderFails = true;
  // Long enough for the metrics file's second writing (every 10 s).
  EXPECT_EQ(Run(60), 0);
  const std::size_t asked = platform.EventsOf("ask-one").size();
  EXPECT_GE(asked, 4u);
  EXPECT_TRUE(platform.EventsOf("pass").empty());
  EXPECT_EQ(platform.output.find("Full thread dump"), std::string::npos);
  std::vector<std::string> told;
  for (const std::string& warning : Warnings())
    if (warning.find("could not be saved") != std::string::npos) told.push_back(warning);
  const std::string why =
      ": a thread dump could not be saved in the DUMPS folder (dumps: Permission denied); with "
      "--all the dumps are not printed on the standard output either: they are counted "
      "(jvm_watchdog_dumps_not_saved_total in METRICS). Said again only after a dump has been "
      "saved.";
  EXPECT_EQ(told, (std::vector<std::string>{"200 busy.jar" + why, "300 other.jar" + why}));
  const std::string& file = platform.folders["m"]["jvms.prom"];
  std::uint64_t counted = 0;
  for (const char* jvm : {"200", "300"}) {
    const std::string sample =
        "jvm_watchdog_dumps_not_saved_total{pid=\"" + std::string(jvm) + "\",container=\"\"} ";
    const std::size_t at = file.find(sample);
    ASSERT_NE(at, std::string::npos) << file;
    const std::uint64_t count = std::stoull(file.substr(at + sample.size()));
    EXPECT_GE(count, 1u) << file;
    counted += count;
  }
  // The file was last written before the last answers came.
  EXPECT_LE(counted, asked);
}

}  // namespace
