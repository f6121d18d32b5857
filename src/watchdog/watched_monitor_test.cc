#include "watchdog/watched_monitor.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "cpu/cpu_sampler.h"
#include "dumps/testdata/fixtures.h"
#include "support/fake_platform.h"
#include "watchdog/command_line.h"
#include "watchdog/dump_asker.h"
#include "watchdog/startup.h"

namespace {

class WatchedTest : public testing::Test {
 protected:
  void SetUp() override {
    CSystemCpuSampler::ResetSharedState();
    platform.environment["JAVA_HOME"] = "/jdk";
    platform.readings = {platform::CpuTimes{10, 20, 30}};
  }
  int Run(const std::vector<std::string_view>& arguments, std::int64_t cycles) {
    return RunWatchdog(platform, ReadCommandLine(arguments), cycles);
  }
  std::vector<std::string> Warnings() const { return platform.EventsOf("warn"); }
  platform::FakePlatform platform;
};

TEST_F(WatchedTest, EchoesThePidAfterTimeAndStartsNothing) {
  platform.files["s.dat"] = "SAMPLES high\nCPU 70\nTIME 600\nTHREADS 2\nDUMPS d\n";
  platform.watchedOutputIsFile = true;
  EXPECT_EQ(Run({"-c", "s.dat", "--pid", "4711"}, 2), 0);
  EXPECT_EQ(platform.output,
            "COMMAND    = /jdk/bin/java \nPARAMETERS =  \nCPU        = 70 \nTIME       = 600 \n"
            "PID        = 4711 \nTHREADS    = 2 \nDUMPS      = d \nSAMPLES    = high \n\n\n");
  // Held before the settings were read; nothing started; no PARAMETERS
  // warning, as no JVM is started anyway.
  EXPECT_EQ(platform.events.at(1), "watch:4711");
  EXPECT_EQ(platform.EventsOf("open-read"), std::vector<std::string>{"s.dat"});
  EXPECT_TRUE(platform.EventsOf("launch").empty());
  EXPECT_TRUE(Warnings().empty());
  // It lives its own life: the stop signals act as they always did.
  EXPECT_EQ(std::count(platform.events.begin(), platform.events.end(), "release-stop"), 1);
  EXPECT_FALSE(platform.forwardingTo);
}

TEST_F(WatchedTest, PidWithoutOtherOptionsReadsConfigDatForReadingOnly) {
  platform.files["./config.dat"] =
      "CPU 70\nTIME 600\nPARAMETERS  java -jar app.jar\nLIFETIME jvm\n";
  EXPECT_EQ(Run({"--pid=12"}, 1), 0);
  EXPECT_EQ(platform.EventsOf("open-read"), std::vector<std::string>{"./config.dat"});
  EXPECT_EQ(Warnings(),
            (std::vector<std::string>{
                "process 12 is watched: the PARAMETERS line is not used, and no JVM is started",
                "LIFETIME changes nothing with --pid: the watchdog ends when process 12 ends"}));
}

TEST_F(WatchedTest, AProcessThatCannotBeWatchedEndsWith3BeforeTheSettingsAreRead) {
  using platform::WatchRefusal;
  const std::pair<WatchRefusal, std::string> cases[] = {
      {WatchRefusal::kNoSuchProcess, "no such process"},
      {WatchRefusal::kEnded, "it has ended (a zombie, waiting for its parent)"},
      {WatchRefusal::kOwn, "it is the watchdog itself"},
      {WatchRefusal::kNotAllowed, "it cannot be signalled: error 1, Operation not permitted"},
      {WatchRefusal::kFailed, "pidfd_open: error 24, Too many open files"},
  };
  for (const auto& [refusal, why] : cases) {
    platform = {};
    SetUp();
    platform.files["./config.dat"] = "CPU 70\nTIME 600\n";
    platform.watchRefusal = refusal;
    platform.watchWhy = why;
    EXPECT_EQ(Run({"--check", "--pid", "77"}, 1), kNotWatchable) << why;
    EXPECT_EQ(Warnings(), std::vector<std::string>{"process 77 cannot be watched: " + why});
    EXPECT_EQ(platform.output, "");
    EXPECT_TRUE(platform.EventsOf("open-read").empty());
    EXPECT_EQ(std::count(platform.events.begin(), platform.events.end(), "release-stop"), 1);
  }
}

TEST_F(WatchedTest, WhereNothingCanBeWatchedThePidIsAUsageError) {
  platform.files["./config.dat"] = "CPU 70\nTIME 600\n";
  platform.watchRefusal = platform::WatchRefusal::kNotAvailable;
  platform.watchWhy =
      "on Windows a console break reaches only the processes of the watchdog's "
      "own console";
  EXPECT_EQ(Run({"--pid", "77"}, 1), kUsageError);
  EXPECT_EQ(Warnings(), std::vector<std::string>{"--pid is not available: " + platform.watchWhy});
  EXPECT_EQ(platform.output, "");
}

TEST_F(WatchedTest, BreaksGoToTheOneProcessAndTheWatchdogEndsWhenItEnds) {
  // Every figure is at or above 0.
  platform.files["./config.dat"] = "CPU 0\nTIME 400\n";
  // Ended after the fifth period.
  platform.watchedEnded = {false, false, false, false, true};
  EXPECT_EQ(Run({"--pid", "77"}, -1), 0);
  // Two samples make a run: breaks at the 2nd and 4th; the 5th period ends it.
  EXPECT_EQ(platform.EventsOf("break-one"), (std::vector<std::string>{"77", "77"}));
  EXPECT_TRUE(platform.EventsOf("break").empty());
  EXPECT_EQ(platform.EventsOf("sleep").size(), 5u);
  EXPECT_EQ(Warnings(), std::vector<std::string>{"process 77 has ended: the watchdog ends"});
  // Four samples: none after the end.
  EXPECT_EQ(std::count_if(platform.events.begin(), platform.events.end(),
                          [](const std::string& e) { return e.starts_with("print:CPU System"); }),
            4);
}

TEST_F(WatchedTest, AProcessThatDoesNotCatchTheBreakIsToldOnceAndStillWatched) {
  platform.files["./config.dat"] = "CPU 0\nTIME 200\n";
  platform.breakOutcomes = {platform::BreakOutcome::kNoReceiver,
                            platform::BreakOutcome::kNoReceiver, platform::BreakOutcome::kSent,
                            platform::BreakOutcome::kNoReceiver};
  EXPECT_EQ(Run({"--pid", "77"}, 5), 0);
  EXPECT_EQ(platform.EventsOf("break-one").size(), 5u);
  // Told at the first, again only after one went out.
  EXPECT_EQ(Warnings(), std::vector<std::string>(2, WatchedNoReceiverWarning(77)));
  EXPECT_EQ(platform.EventsOf("break"), std::vector<std::string>{});
}

TEST_F(WatchedTest, DumpsToAnOutputThatIsNoFileAreToldOnceAndTheBreaksStillGoOut) {
  platform.files["./config.dat"] = "CPU 0\nTIME 200\nDUMPS d\n";
  platform.watchedOutputWhere = "a socket (socket:[4712]), such as the journal's";
  EXPECT_EQ(Run({"--pid", "77"}, 3), 0);
  EXPECT_EQ(Warnings(), std::vector<std::string>{DumpsNotSavedWarning(
                            77, "a socket (socket:[4712]), such as the journal's")});
  EXPECT_EQ(platform.EventsOf("break-one").size(), 3u);
  // No note of a dump that did not come: the watchdog cannot see it.
  EXPECT_TRUE(platform.folders["d"].empty());
}

// BREAK attach saves the dumps wherever the output goes; once the JVM cannot
// be asked that way, the plain breaks' dumps go to that output, and that is
// told.
TEST_F(WatchedTest, WithAttachTheOutputThatIsNoFileIsToldOnlyOnceTheSignalIsUsed) {
  const std::string where = "a socket (socket:[4712]), such as the journal's";
  for (const bool notThisWay : {false, true}) {
    SCOPED_TRACE(notThisWay);
    platform::FakePlatform fake;
    fake.environment["JAVA_HOME"] = "/jdk";
    fake.readings = {platform::CpuTimes{10, 20, 30}};
    fake.files["./config.dat"] = "CPU 0\nTIME 200\nDUMPS d\nBREAK attach\n";
    fake.watchedOutputIsFile = false;
    fake.watchedOutputWhere = where;
    platform::FakePlatform::ScriptedRequest request;
    request.steps.push_back(
        notThisWay ? platform::FakePlatform::AttachStep{platform::AttachState::kNotThisWay, "",
                                                        "no way", 0}
                   : platform::FakePlatform::AttachStep{platform::AttachState::kAnswered,
                                                        "Full thread dump\n", "", 0});
    fake.attachRequests.push_back(request);
    CSystemCpuSampler::ResetSharedState();
    EXPECT_EQ(RunWatchdog(fake, ReadCommandLine({"--pid", "77"}), 3), 0);
    const std::vector<std::string> warnings = fake.EventsOf("warn");
    const bool toldLost = std::find(warnings.begin(), warnings.end(),
                                    DumpsNotSavedWarning(77, where)) != warnings.end();
    EXPECT_EQ(toldLost, notThisWay);
    // The keeper of its own names the host and the process's command line.
    EXPECT_EQ(fake.folders["d"].size(), notThisWay ? 0u : 1u);
    for (const auto& [name, text] : fake.folders["d"]) {
      EXPECT_NE(text.find("\n# Host: fake-host\n# Command line: java -jar app.jar\n"),
                std::string::npos)
          << text;
    }
    EXPECT_EQ(std::find(warnings.begin(), warnings.end(), NotThisWayWarning(77, "no way")) !=
                  warnings.end(),
              notThisWay);
  }
}

TEST_F(WatchedTest, AsTheFirstProcessAStopSignalEndsTheWatchdogAndNothingIsPassedOn) {
  platform.files["./config.dat"] = "CPU 90\nTIME 200\n";
  platform.init = true;
  platform.stopSignalsAfter = {{"sleep", 15}};
  EXPECT_EQ(Run({"--pid", "77"}, -1), 128 + 15);
  EXPECT_FALSE(platform.forwardingTo);
  EXPECT_TRUE(platform.EventsOf("forward").empty());
  EXPECT_EQ(platform.EventsOf("sleep").size(), 1u);
}

TEST_F(WatchedTest, CheckLooksAtTheProcessInsteadOfTheLauncher) {
  platform.files["./config.dat"] = "CPU 70\nTIME 600\nSCOPE process\nDUMPS d\n";
  platform.folders["d"];
  platform.watchedOutputWhere = "the terminal /dev/pts/3";
  platform.watchedCatches = {false};
  platform.processReadings = {platform::UsageReading{1, 2, 1000}};
  EXPECT_EQ(Run({"--check", "--pid", "77"}, -1), 1);
  EXPECT_TRUE(platform.output.ends_with("./config.dat: the settings are not ready\n"));
  // An output where the dumps cannot be saved makes the settings not ready
  // (BREAK attach is the way).
  EXPECT_EQ(Warnings(),
            (std::vector<std::string>{
                "not ready: process 77 does not catch SIGQUIT now, which would end it: no break "
                "would be sent",
                "not ready: " + DumpsNotSavedReason(77, "the terminal /dev/pts/3")}));
  EXPECT_NE(DumpsNotSavedReason(77, "a pipe").find("with BREAK attach"), std::string::npos);
  EXPECT_TRUE(platform.EventsOf("can-run").empty());
  EXPECT_TRUE(platform.EventsOf("break-one").empty());
  EXPECT_TRUE(platform.EventsOf("sleep").empty());

  // Catching, with a readable usage: ready.
  platform = {};
  SetUp();
  platform.files["./config.dat"] = "CPU 70\nTIME 600\nSCOPE process\n";
  platform.processReadings = {platform::UsageReading{1, 2, 1000}};
  EXPECT_EQ(Run({"--check", "--pid", "77"}, -1), 0);
  EXPECT_TRUE(Warnings().empty());
  EXPECT_EQ(platform.EventsOf("catches"), std::vector<std::string>{"77"});
  platform = {};
  SetUp();
  platform.files["./config.dat"] = "CPU 70\nTIME 600\nSCOPE process\n";
  platform.processUsageAvailable = false;
  EXPECT_EQ(Run({"--check", "--pid", "77"}, -1), 1);
  EXPECT_EQ(Warnings(), std::vector<std::string>{"not ready: SCOPE process: the processor time of "
                                                 "process 77 cannot be read"});
}

// --check with BREAK attach: the process's attach socket or trigger folder
// is looked at instead of its SIGQUIT, and an output that is no file is
// fine (the dumps come through the socket); what is found is told a line
// each, as a reason where it does not work.
TEST_F(WatchedTest, CheckWithBreakAttachLooksAtTheAttachSocket) {
  struct Case {
    bool works;
    int status;
    std::vector<std::string> warnings;
  };
  const Case cases[] = {
      {true, 0, {"BREAK attach: the socket answers", "BREAK attach: the user may connect"}},
      {false,
       1,
       {"not ready: BREAK attach: the socket answers",
        "not ready: BREAK attach: the user may connect"}},
  };
  for (const Case& c : cases) {
    platform = {};
    SetUp();
    platform.files["./config.dat"] = "CPU 70\nTIME 600\nDUMPS d\nBREAK attach\n";
    platform.folders["d"];
    platform.watchedOutputWhere = "a pipe";
    platform.watchedCatches = {false};
    platform.checkAttachWorks = c.works;
    platform.checkAttachReport = "the socket answers\nthe user may connect\n";
    EXPECT_EQ(Run({"--check", "--pid", "77"}, -1), c.status);
    EXPECT_EQ(Warnings(), c.warnings);
    EXPECT_EQ(platform.EventsOf("check-attach"), std::vector<std::string>{"77"});
    EXPECT_TRUE(platform.EventsOf("ask-one").empty());
  }
  // The control: the same process with BREAK signal is not ready twice over.
  platform = {};
  SetUp();
  platform.files["./config.dat"] = "CPU 70\nTIME 600\nDUMPS d\nBREAK signal\n";
  platform.folders["d"];
  platform.watchedCatches = {false};
  EXPECT_EQ(Run({"--check", "--pid", "77"}, -1), 1);
  EXPECT_EQ(Warnings().size(), 2u);
  EXPECT_TRUE(platform.EventsOf("check-attach").empty());
}

TEST_F(WatchedTest, DumpsAreReadFromTheOutputFileFromWhereItEndedBeforeTheBreak) {
  platform.files["./config.dat"] = "CPU 0\nTIME 400\nDUMPS d\n";
  platform.watchedOutputIsFile = true;
  // The log before the break is no part of the dump; the dump follows the
  // break, with more log after it.
  platform.watchedOutput = "log line before\n";
  platform.watchedOutputAfterBreak = {std::string(dumps::testdata::Fixture("jdk17")) +
                                      "log line after\n"};
  // Its command line, on one line whatever it holds.
  platform.watchedCommandLine = std::string("java\0-Dx=a\nb\0-jar\0app.jar\0", 26);
  EXPECT_EQ(Run({"--pid", "77"}, 6), 0);
  ASSERT_EQ(platform.folders["d"].size(), 1u);
  const std::string& saved = platform.folders["d"].begin()->second;
  EXPECT_TRUE(
      saved.starts_with("# Thread dump of process 77, saved by jvm-watchdog\n"
                        "# Host: fake-host\n"
                        "# Command line: java -Dx=a\\nb -jar app.jar\n"))
      << saved;
  EXPECT_EQ(saved.find("log line"), std::string::npos);
  EXPECT_NE(saved.find("Full thread dump"), std::string::npos);
  // Nothing of the process's output reaches the watchdog's.
  EXPECT_EQ(platform.output.find("Full thread dump"), std::string::npos);
  EXPECT_TRUE(Warnings().empty());
}

TEST_F(WatchedTest, TheContainerScopeIsTheWatchedProcesssGroup) {
  platform.files["./config.dat"] = "CPU 70\nTIME 600\nSCOPE container\n";
  platform.controlGroupReadings = {platform::UsageReading{1, 2, 1000}};
  EXPECT_EQ(Run({"--pid", "77"}, 1), 0);
  EXPECT_EQ(platform.EventsOf("open-usage"), std::vector<std::string>{"container 77"});
  platform.events.clear();
  EXPECT_EQ(Run({"--pid", "77", "--check"}, 1), 0);
  EXPECT_EQ(platform.EventsOf("open-usage"), std::vector<std::string>{"container 77"});
}

// WARMUP on a watched process counts from its start: one older than the
// warm-up gets its break at the first sample, as without WARMUP (the
// control); one 1 s old waits 1.4 s more. Where its age cannot be told, that
// is said, and the warm-up counts from the watchdog's start.
TEST_F(WatchedTest, TheWarmUpOfAWatchedProcessCountsFromItsStart) {
  struct Case {
    const char* name;
    const char* settings;
    std::optional<std::uint32_t> ageMs;
    std::size_t firstBreakAfterSleeps;
    bool told;
  };
  const Case cases[] = {
      {"without WARMUP", "CPU 0\nTIME 200\n", 60'000, 1, false},
      {"older than the warm-up", "CPU 0\nTIME 200\nWARMUP 2400\n", 60'000, 1, false},
      {"1 s old", "CPU 0\nTIME 200\nWARMUP 2400\n", 1000, 7, false},
      {"of no known age", "CPU 0\nTIME 200\nWARMUP 2400\n", std::nullopt, 12, true},
  };
  for (const Case& c : cases) {
    CSystemCpuSampler::ResetSharedState();
    platform = platform::FakePlatform{};
    platform.readings = {platform::CpuTimes{10, 20, 30}};
    platform.files["s.dat"] = c.settings;
    platform.watchedStartTick =
        c.ageMs ? std::optional<std::uint32_t>(0u - *c.ageMs) : std::nullopt;
    EXPECT_EQ(Run({"-c", "s.dat", "--pid", "4711"}, 20), 0) << c.name;
    // The sleeps before the first break.
    std::size_t sleeps = 0;
    for (const std::string& event : platform.events) {
      if (event.rfind("break-one:", 0) == 0) break;
      if (event.rfind("sleep:", 0) == 0) ++sleeps;
    }
    EXPECT_EQ(sleeps, c.firstBreakAfterSleeps) << c.name;
    // Where samples fell within the warm-up, why they brought no break is
    // told once.
    std::vector<std::string> told;
    if (c.told)
      told.emplace_back(
          "WARMUP: when process 4711 started cannot be told, so its warm-up counts from now");
    if (c.firstBreakAfterSleeps > 1)
      told.emplace_back(
          "WARMUP: the figure was at or above 0 % for 200 ms or more with no break: the JVM was "
          "within its warm-up, during which no run starts");
    EXPECT_EQ(Warnings(), told) << c.name;
  }
}

}  // namespace
