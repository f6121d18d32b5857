// The monitor with DUMPS: the JVM's output relayed between the samples, its
// dumps kept, and the watchdog living with its JVM.
#include "watchdog/relay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cpu/cpu_sampler.h"
#include "dumps/testdata/fixtures.h"
#include "support/fake_platform.h"
#include "target/target.h"
#include "watchdog/monitor.h"
#include "watchdog/startup.h"

namespace {

using namespace std::string_literals;

class RelayMonitorTest : public testing::Test {
 protected:
  void SetUp() override {
    CSystemCpuSampler::ResetSharedState();
    settings.commandPath = "/jdk/bin/java";
    settings.parameters = "java Main";
    settings.dumpsFolder = "dumps";
    settings.dumpsGiven = true;
  }
  std::size_t Count(const std::string& event) const {
    return static_cast<std::size_t>(
        std::count(platform.events.begin(), platform.events.end(), event));
  }
  platform::FakePlatform platform;
  WatchdogSettings settings;
  const std::string_view jdk17 = dumps::testdata::Fixture("jdk17");
};

// The JVM's standard error passes through the watchdog to its own, whole
// lines at a time, as its standard output does to the watchdog's; the
// watchdog's warnings go out between its lines.
TEST_F(RelayMonitorTest, TheJvmsErrorsGoToTheWatchdogsErrorsWholeLinesAtATime) {
  settings.cpuThreshold = 0;
  settings.timeWindowMs = 200;
  platform.breakOutcomes = {platform::BreakOutcome::kNoReceiver};
  platform.targetOutput = {{50, "out\n"}};
  platform.targetErrors = {{60, "SEVERE: half "}, {100, "a line\nWARNING: held "}};
  EXPECT_EQ(RunMonitor(platform, settings, 2), 0);
  EXPECT_EQ(platform.output, "out\nCPU System  : 0% \nCPU System  : 0% \n");
  const std::string warning(kNoReceiverWarning);
  // The break that found no receiver (at the first sample) is told after
  // the whole line, before the line still held.
  EXPECT_EQ(platform.EventsOf("pass-error"), std::vector<std::string>{"SEVERE: half a line\n"});
  const auto at = [this](const std::string& event) {
    return std::find(platform.events.begin(), platform.events.end(), event) -
           platform.events.begin();
  };
  EXPECT_LT(at("pass-error:SEVERE: half a line\n"), at("warn:" + warning));
  EXPECT_EQ(platform.EventsOf("warn"), std::vector<std::string>{warning});
}

// Where the watchdog's standard output and error are one file, the JVM's
// two streams share one start of a line: the watchdog's own line after a
// line passed on incomplete on the other stream begins with a line feed.
// Where they are two files, each stream has its own.
TEST_F(RelayMonitorTest, TheTwoStreamsShareTheStartOfALineOnlyWhereTheyAreOneFile) {
  struct Case {
    bool oneFile;
    std::string output;
    std::string errors;
  };
  const Case cases[] = {
      {true, "CPU System  : 0% \n\nCPU System  : 0% \n", "Name? "},
      {false, "CPU System  : 0% \nCPU System  : 0% \n", "Name? "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.oneFile);
    CSystemCpuSampler::ResetSharedState();
    platform::FakePlatform fake;
    fake.standardStreamsOneFile = c.oneFile;
    // A prompt on the standard error, passed on incomplete after 250 ms.
    fake.targetErrors = {{20, "Name? "}};
    EXPECT_EQ(RunMonitor(fake, settings, 2), 0);
    EXPECT_EQ(fake.output, c.output);
    EXPECT_EQ(fake.errors, c.errors);
  }
  // And the other way: the JVM's standard output left inside a line, then a
  // warning of the watchdog's.
  for (const bool oneFile : {true, false}) {
    SCOPED_TRACE(oneFile);
    CSystemCpuSampler::ResetSharedState();
    platform::FakePlatform fake;
    fake.standardStreamsOneFile = oneFile;
    fake.reaped = {0};
    fake.targetOutput = {{20, "Name? "}};
    fake.targetOutputEnds = true;
    EXPECT_EQ(RunMonitor(fake, settings, 100), 0);
    EXPECT_EQ(fake.output, "Name? ");
    EXPECT_EQ(fake.EventsOf("error"),
              oneFile ? std::vector<std::string>{"\n"} : std::vector<std::string>{});
    EXPECT_EQ(fake.EventsOf("warn").size(), 1u);
  }
}

// A dump the JVM prints on its standard error (-XX:+DisplayVMOutputToStderr)
// is passed on there and saved, as one on the standard output is.
TEST_F(RelayMonitorTest, ADumpOnTheStandardErrorIsSavedToo) {
  settings.cpuThreshold = 0;
  settings.timeWindowMs = 400;
  platform.readings = {platform::CpuTimes{0, 0, 0}};
  platform.nextProcessId = 8032;
  platform.targetOutput = {{100, "an output line\n"}};
  platform.targetErrors = {{500, std::string(jdk17)}};
  platform.mostPerRead = 1000;
  EXPECT_EQ(RunMonitor(platform, settings, 10), 0);
  ASSERT_EQ(platform.folders["dumps"].size(), 1u);
  const std::string& text = platform.folders["dumps"].begin()->second;
  EXPECT_NE(text.find("# Break 1 of this run"), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - jdk17.size()), jdk17);
  EXPECT_EQ(platform.errors, jdk17);
  EXPECT_EQ(platform.output.find("Full thread dump"), std::string::npos);
  EXPECT_EQ(platform.EventsOf("warn"), std::vector<std::string>{});
}

// The JVM's end: what is left on both pipes is passed on, each to its
// stream, up to both pipes' end.
TEST_F(RelayMonitorTest, TheEndDrainsBothPipes) {
  platform.reaped = {0};
  platform.targetOutput = {{100, "first\n"}, {1200, "last out"}};
  platform.targetErrors = {{1250, "an error\n"}, {10, "last error"}};
  platform.targetOutputEnds = true;
  EXPECT_EQ(RunMonitor(platform, settings, 100), 0);
  EXPECT_EQ(platform.output,
            "first\nCPU System  : 0% \nCPU System  : 0% \nCPU System  : 0% \n"
            "CPU System  : 0% \nlast out");
  EXPECT_EQ(platform.EventsOf("pass-error"),
            (std::vector<std::string>{"an error\n", "last error"}));
}

// Between two samples the watchdog waits on the JVM's output, not in a
// sleep; every sample line stands between the JVM's lines.
TEST_F(RelayMonitorTest, TheJvmsLinesAndTheSamplesTakeTurnsWholeLinesAtATime) {
  platform.targetOutput = {{50, "starting\nhalf "}, {100, "a line\n"}, {300, "x\ny"}, {10, "\n"}};
  EXPECT_EQ(RunMonitor(platform, settings, 4), 0);
  EXPECT_TRUE(platform.launchedWithOutput);
  EXPECT_EQ(platform.output,
            "starting\n"
            "half a line\n"
            "CPU System  : 0% \n"
            "CPU System  : 0% \n"
            "x\n"
            "y\n"
            "CPU System  : 0% \n"
            "CPU System  : 0% \n");
  EXPECT_TRUE(platform.EventsOf("sleep").empty());
}

// A quiet JVM costs one wait a period: the relay never spins. A pipe that
// has ended is not read again: the periods are slept.
TEST_F(RelayMonitorTest, AQuietJvmCostsOneWaitAPeriodAndAnEndedPipeNone) {
  EXPECT_EQ(RunMonitor(platform, settings, 50), 0);
  EXPECT_EQ(platform.EventsOf("read"), std::vector<std::string>(50, "200"));
  platform::FakePlatform ended;
  ended.targetOutput = {{250, "last\n"}};
  ended.targetOutputEnds = true;
  EXPECT_EQ(RunMonitor(ended, settings, 50), 0);
  EXPECT_EQ(ended.EventsOf("read"), (std::vector<std::string>{"200", "200", "150"}));
  EXPECT_EQ(ended.EventsOf("sleep"), [] {
    std::vector<std::string> sleeps(49, "200");
    sleeps[0] = "150";
    return sleeps;
  }());
  EXPECT_EQ(ended.EventsOf("print").size(), 50u);
}

// A line held waits no longer than its quarter second, whatever the period.
TEST_F(RelayMonitorTest, AWaitEndsWhenTheLineHeldIsDue) {
  platform.targetOutput = {{20, "prompt> "}};
  EXPECT_EQ(RunMonitor(platform, settings, 2), 0);
  EXPECT_EQ(platform.EventsOf("read"), (std::vector<std::string>{"200", "180", "70", "130"}));
  EXPECT_EQ(platform.output, "CPU System  : 0% \nprompt> \nCPU System  : 0% \n");
}

// A dump a break brought is passed on whole, saved in the folder, and the
// stacks of the threads listed before the break follow it.
TEST_F(RelayMonitorTest, ADumpIsPassedOnSavedAndFollowedByTheStacks) {
  settings.cpuThreshold = 0;
  settings.timeWindowMs = 400;
  settings.threads = 1;
  platform.readings = {platform::CpuTimes{0, 0, 0}};
  platform.nextProcessId = 8032;
  // The thread reads 300 ms over the 200 ms between the readings (its time
  // and the span are read apart): its share shows as all of one processor.
  platform.threadReadings = {std::vector<platform::ThreadTimes>{{0x1f7e, 0}},
                             std::vector<platform::ThreadTimes>{{0x1f7e, 3'000'000}}};
  // The dump comes 100 ms after the break, in pieces of 1000 bytes.
  platform.targetOutput = {{500, std::string(jdk17)}};
  platform.mostPerRead = 1000;
  EXPECT_EQ(RunMonitor(platform, settings, 10), 0);
  // The second break, at 800 ms, is answered by nothing: no other goes out.
  ASSERT_EQ(platform.EventsOf("break").size(), 2u);
  ASSERT_EQ(platform.folders["dumps"].size(), 1u);
  const auto& [name, text] = *platform.folders["dumps"].begin();
  EXPECT_EQ(name, "threaddump-20261215-092633.412-8032.txt");
  // The host and the command line the JVM was started with.
  EXPECT_TRUE(
      text.starts_with("# Thread dump of process 8032, saved by jvm-watchdog\n"
                       "# Host: fake-host\n"
                       "# Command line: java Main\n"))
      << text;
  EXPECT_NE(text.find("# Break 1 of this run: CPU System 0 % at or above 0 % for 400 ms"),
            std::string::npos);
  EXPECT_EQ(text.substr(text.size() - jdk17.size()), jdk17);
  const std::size_t dump = platform.output.find(jdk17);
  ASSERT_NE(dump, std::string::npos);
  const std::size_t stacks = platform.output.find(
      "Stacks of the busiest threads, from threaddump-20261215-092633.412-8032.txt:\n\n"
      "  100.0% of one processor:\n\"dumps-busy\" #12");
  EXPECT_EQ(stacks, dump + jdk17.size());
  EXPECT_EQ(platform.EventsOf("warn"), std::vector<std::string>{});
}

// A JVM slow to answer: breaks come due every 600 ms, and the dump of the
// first begins 1 s after it. No break goes out until it has begun (the one
// due meanwhile is skipped, as within a pause), and the dump is saved as
// the first break's; the second break then awaits its dump in turn.
TEST_F(RelayMonitorTest, NoBreakGoesOutUntilTheLastOneIsAnswered) {
  settings.cpuThreshold = 0;
  settings.timeWindowMs = 600;
  platform.readings = {platform::CpuTimes{0, 0, 0}};
  platform.nextProcessId = 8032;
  platform.targetOutput = {{1600, std::string(jdk17)}};
  EXPECT_EQ(RunMonitor(platform, settings, 20), 0);
  // Sent at 600 ms; due at 1200 ms unanswered; the dump begins at 1600 ms;
  // sent at 1800 ms, which nothing answers.
  EXPECT_EQ(platform.EventsOf("break").size(), 2u);
  ASSERT_EQ(platform.folders["dumps"].size(), 1u);
  const std::string& text = platform.folders["dumps"].begin()->second;
  EXPECT_NE(text.find("\n# Break 1 of this run: "), std::string::npos) << text.substr(0, 300);
  EXPECT_EQ(text.find("late"), std::string::npos);
  EXPECT_EQ(platform.EventsOf("warn"), std::vector<std::string>{});
}

// Lines between a read's first and last are passed over by the recogniser
// when none can begin a dump: a dump is found wherever the reads cut the
// output around it, and saved exactly.
TEST_F(RelayMonitorTest, ADumpIsFoundWhereverTheReadsCutTheOutput) {
  std::string before;
  for (int i = 0; i < 3000; ++i) before += "line " + std::to_string(i) + " of the program\n";
  // A time line alone, as the program's own, before the dump's.
  before += "2026-12-15 12:23:51\n";
  const std::string after = "after the dump\nmore\n";
  const std::string all = before + std::string(jdk17) + after;
  const std::size_t dump = before.size();
  const std::size_t cuts[] = {0,         dump - 30, dump - 1,  dump,       dump + 5,
                              dump + 19, dump + 20, dump + 27, dump + 100, all.size() - 3};
  for (const std::size_t cut : cuts) {
    platform::FakePlatform fresh;
    fresh.targetOutput = {{10, all.substr(0, cut)}, {0, all.substr(cut)}};
    if (cut == 0) fresh.targetOutput.pop_front();
    EXPECT_EQ(RunMonitor(fresh, settings, 12), 0) << cut;
    ASSERT_EQ(fresh.folders["dumps"].size(), 1u) << cut;
    const std::string& text = fresh.folders["dumps"].begin()->second;
    EXPECT_EQ(text.substr(text.find("\n2026-12-15 12:23:52\n") + 1), jdk17) << cut;
    EXPECT_EQ(fresh.output.substr(0, all.size()), all) << cut;
  }
}

// What led to a break is known only for breaks that went out, counted so.
TEST(MonitorCauseTest, ABreakThatWentOutSaysWhatLedToIt) {
  platform::FakePlatform platform;
  WatchdogSettings settings;
  settings.cpuThreshold = 50;
  settings.timeWindowMs = 400;
  settings.scope = cpu::Scope::kProcess;
  platform.breakOutcomes = {platform::BreakOutcome::kNoReceiver, platform::BreakOutcome::kSent,
                            platform::BreakOutcome::kFailed, platform::BreakOutcome::kSent};
  TargetProcess target;
  target.processId = 9;
  Monitor monitor(platform, platform, platform, settings, target);
  std::vector<std::string> causes;
  for (const std::int32_t usage : {60, 61, 70, 71, 80, 81, 90, 91}) {
    if (const std::optional<dumps::BreakCause> cause = monitor.Sample(usage)) {
      causes.push_back(std::to_string(cause->ordinal) + ": " + std::to_string(cause->usage) + " " +
                       std::to_string(cause->threshold) + " " + std::to_string(cause->windowMs) +
                       " " + cpu::ScopeName(cause->scope) + (cause->busiest ? " list" : ""));
    }
  }
  EXPECT_EQ(platform.EventsOf("break").size(), 4u);
  EXPECT_EQ(causes, (std::vector<std::string>{"1: 71 50 400 process", "2: 91 50 400 process"}));
}

// With DUMPS the watchdog lives with its JVM: the stop signals are held
// from before the launch and passed on after it, and the JVM's end ends the
// watchdog with its status, once what it printed last has been passed on and
// a dump it did not finish has been saved as far as it came.
TEST_F(RelayMonitorTest, TheJvmsEndEndsTheWatchdogAfterItsLastBytes) {
  // Looked for once a second: the JVM has ended at the second look.
  platform.reaped = {std::nullopt, 137};
  const std::string cut(jdk17.substr(0, jdk17.find('\n', 700) + 1));
  platform.targetOutput = {{100, "line\n"}, {1600, cut}, {200, "no line feed"}};
  EXPECT_EQ(RunMonitor(platform, settings, 100), 137);
  std::string samples;
  for (int i = 0; i < 8; ++i) samples += "CPU System  : 0% \n";
  EXPECT_EQ(platform.output, "line\n" + samples + cut + "CPU System  : 0% \n" + "no line feed");
  EXPECT_EQ(platform.EventsOf("warn"),
            std::vector<std::string>{"the JVM has ended with status 137; with DUMPS the "
                                     "watchdog, which passes its output on, ends with it"});
  // What was still there was read, and the next bytes waited for no longer
  // than the bound.
  EXPECT_EQ(platform.EventsOf("read").back(), std::to_string(Relay::kQuietAtTheEndMs));
  ASSERT_EQ(platform.folders["dumps"].size(), 1u);
  const std::string& text = platform.folders["dumps"].begin()->second;
  EXPECT_NE(text.find(cut + "no line feed\n# The dump was cut short here"), std::string::npos);
  const auto at = [this](const std::string& event) {
    return std::find(platform.events.begin(), platform.events.end(), event) -
           platform.events.begin();
  };
  EXPECT_LT(at("hold-stop"), at("launch:/jdk/bin/java|java Main"));
  EXPECT_LT(at("launch:/jdk/bin/java|java Main"), at("forward:4242"));
  EXPECT_EQ(platform.EventsOf("reap"), std::vector<std::string>(2, "4242"));
}

// Once the JVM's output has ended, its end is looked for every period.
TEST_F(RelayMonitorTest, OnceTheOutputHasEndedTheEndIsLookedForEveryPeriod) {
  platform.reaped = {std::nullopt, std::nullopt, 0};
  platform.targetOutput = {{300, "bye\n"}};
  platform.targetOutputEnds = true;
  EXPECT_EQ(RunMonitor(platform, settings, 100), 0);
  EXPECT_EQ(platform.EventsOf("reap").size(), 3u);
  EXPECT_EQ(platform.EventsOf("print").size(), 3u);
  // The control: a JVM whose output goes on is looked for once a second.
  platform::FakePlatform goesOn;
  goesOn.reaped = {std::nullopt, std::nullopt, 0};
  EXPECT_EQ(RunMonitor(goesOn, settings, 100), 0);
  EXPECT_EQ(goesOn.EventsOf("reap").size(), 3u);
  EXPECT_EQ(goesOn.EventsOf("print").size(), 14u);
}

// A child of the JVM may hold the pipe open and keep writing: the end reads
// no more than a bound.
TEST_F(RelayMonitorTest, TheEndReadsABoundedAmount) {
  platform.reaped = {0};
  // The first bytes come as the JVM's end is looked for, the rest at once.
  platform.targetOutput.emplace_back(1000, std::string(1 << 20, 'c'));
  for (int i = 0; i < 40; ++i) platform.targetOutput.emplace_back(0, std::string(1 << 20, 'c'));
  EXPECT_EQ(RunMonitor(platform, settings, 100), 0);
  const std::size_t mostOfARead = LineRelay::kLongestHeld + LineRelay::kReadSize;
  EXPECT_GE(platform.output.size(), Relay::kMostReadAtTheEnd);
  EXPECT_LT(platform.output.size(), Relay::kMostReadAtTheEnd + 2 * mostOfARead);
}

// Where a thread of the platform's reads the pipe (Windows), the JVM's last
// bytes may still be on their way when its end is seen: the end waits for
// them, up to the pipe's end, so every byte is passed on.
TEST_F(RelayMonitorTest, TheEndWaitsForBytesStillOnTheirWayUpToThePipesEnd) {
  platform.reaped = {0};
  platform.targetOutput = {{100, "first\n"}, {1200, "on its way\n"}, {30, "last"}};
  platform.targetOutputEnds = true;
  EXPECT_EQ(RunMonitor(platform, settings, 100), 0);
  EXPECT_EQ(platform.output,
            "first\nCPU System  : 0% \nCPU System  : 0% \nCPU System  : 0% \n"
            "CPU System  : 0% \non its way\nlast");
  // The control: where the pipe stays open (a process the JVM started holds
  // it) and nothing comes, the end waits no longer than its bound.
  platform::FakePlatform heldOpen;
  heldOpen.reaped = {0};
  heldOpen.targetOutput = {{100, "first\n"}, {Relay::kQuietAtTheEndMs * 3, "never\n"}};
  EXPECT_EQ(RunMonitor(heldOpen, settings, 100), 0);
  EXPECT_EQ(heldOpen.output.find("never"), std::string::npos);
  EXPECT_EQ(heldOpen.EventsOf("read").back(), std::to_string(Relay::kQuietAtTheEndMs));
}

// A process the JVM started that holds the pipe open and writes a line now
// and then, never quiet for kQuietAtTheEndMs: the end still comes within
// kMostTimeAtTheEndMs, with what came until then.
TEST_F(RelayMonitorTest, TheEndComesWithinItsBoundWhileAChildOfTheJvmGoesOnWriting) {
  platform.reaped = {0};
  platform.targetOutput.push_back({100, "first\n"});
  for (int i = 0; i < 100; ++i) platform.targetOutput.push_back({300, "trickle\n"});
  EXPECT_EQ(RunMonitor(platform, settings, 100), 0);
  const auto count = [](const std::string& text, const std::string& word) {
    std::size_t n = 0;
    for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
      ++n;
    return n;
  };
  // After the last sample, the end's reading: the lines of its 2 s (six or
  // seven, one each 300 ms), not the rest of the hundred.
  const std::size_t end = platform.output.rfind("CPU System");
  ASSERT_NE(end, std::string::npos);
  const std::size_t trickled = count(platform.output.substr(end), "trickle\n");
  EXPECT_GE(trickled, 6U) << platform.output;
  EXPECT_LE(trickled, 7U) << platform.output;
  EXPECT_LT(count(platform.output, "trickle\n"), 20U) << platform.output;
}

// Windows: the console's first Ctrl+C and first Ctrl+Break, which the JVM
// in its own group does not get from the watchdog, are told once each with
// the JVM's id and how to stop it, and the watchdog goes on until the JVM
// ends (a second of a kind ends both in the platform). Without DUMPS or
// LIFETIME jvm they are not handled: they end the watchdog as they did.
TEST_F(RelayMonitorTest, AConsoleStopIsToldAndTheWatchdogGoesOnUntilTheJvmEnds) {
  using platform::ConsoleStop;
  struct Case {
    bool dumps;
    bool lifetimeJvm;
    const char* goesOn;
  };
  for (const Case& c : {Case{true, false, "passes its output on until it ends"},
                        Case{false, true, "goes on until it ends"}}) {
    platform::FakePlatform fake;
    WatchdogSettings given = settings;
    given.dumpsGiven = c.dumps;
    given.lifetimeJvm = c.lifetimeJvm;
    fake.consoleStopsAfter = {{"launch", ConsoleStop::kCtrlC}, {"print", ConsoleStop::kCtrlBreak}};
    fake.reaped = {std::nullopt, std::nullopt, std::nullopt, std::nullopt, 3};
    fake.targetOutput = {{500, "still here\n"}};
    EXPECT_EQ(RunMonitor(fake, given, 100), 3) << c.goesOn;
    const auto told = [&](const std::string& key) {
      std::string text = key;
      text.append(": the JVM (process 4242) runs on in a process group of its own, and the ")
          .append("watchdog ")
          .append(c.goesOn)
          .append(". ")
          .append(key)
          .append(
              " again ends the JVM and the watchdog at once; taskkill /F /PID 4242 ends the "
              "JVM alone.");
      return text;
    };
    std::vector<std::string> warnings = fake.EventsOf("warn");
    // Not the fake's machine counters, which it cannot read.
    warnings.erase(std::remove_if(warnings.begin(), warnings.end(),
                                  [](const std::string& warning) {
                                    return warning.rfind("the CPU usage cannot be read", 0) == 0;
                                  }),
                   warnings.end());
    ASSERT_EQ(warnings.size(), 3u) << c.goesOn << testing::PrintToString(warnings);
    EXPECT_EQ(warnings[0], told("Ctrl+C"));
    EXPECT_EQ(warnings[1], told("Ctrl+Break"));
    EXPECT_EQ(warnings[2].rfind("the JVM has ended with status 3", 0), 0u) << warnings[2];
    EXPECT_TRUE(fake.EventsOf("console-stop").empty());
    if (c.dumps) {
      EXPECT_NE(fake.output.find("still here\n"), std::string::npos);
    }
  }
  // The control: a watchdog that does not live with its JVM handles none.
  platform::FakePlatform plain;
  WatchdogSettings alone = settings;
  alone.dumpsGiven = false;
  plain.consoleStopsAfter = {{"print", ConsoleStop::kCtrlC}};
  EXPECT_EQ(RunMonitor(plain, alone, 3), 0);
  EXPECT_EQ(plain.EventsOf("console-stop"), std::vector<std::string>{"0 not handled"});
  for (const std::string& warning : plain.EventsOf("warn"))
    EXPECT_EQ(warning.find("Ctrl"), std::string::npos) << warning;
}

TEST_F(RelayMonitorTest, AJvmThatCannotStartEndsTheWatchdogWith127) {
  platform.launchSucceeds = false;
  platform.launchFailure = "/jdk/bin/java: No such file or directory";
  EXPECT_EQ(RunMonitor(platform, settings, 100), kTargetNotStarted);
  EXPECT_EQ(platform.EventsOf("message"),
            std::vector<std::string>{
                "Could not run the program. (/jdk/bin/java: No such file or directory)"});
  EXPECT_EQ(platform.EventsOf("warn"),
            std::vector<std::string>{"with DUMPS the watchdog, which passes the JVM's output "
                                     "on, ends when the JVM cannot be started"});
  EXPECT_TRUE(platform.EventsOf("read").empty());
}

// A stop that comes once config.dat has been read and before the JVM is
// started means no JVM; from the launch on it goes to the JVM's group.
TEST_F(RelayMonitorTest, StopSignalsAreCaughtOnceDumpsIsKnown) {
  const char* const config = "PARAMETERS  java\nDUMPS dumps\n";
  struct Case {
    const char* after;
    int status;
    std::vector<std::string> signals;
  };
  const Case cases[] = {
      {"catch-stop", 143, {}},
      {"print:COMMAND", 143, {}},
      {"launch", 143, {"15 to 4242"}},
  };
  for (const Case& c : cases) {
    platform::FakePlatform fresh;
    fresh.files["./config.dat"] = config;
    fresh.stopSignalsAfter = {{c.after, 15}};
    fresh.reaped = {std::nullopt, 143};
    EXPECT_EQ(RunWatchdog(fresh, 100), c.status) << c.after;
    EXPECT_EQ(fresh.EventsOf("signal"), c.signals) << c.after;
    EXPECT_EQ(fresh.EventsOf("launch").size(), c.signals.size()) << c.after;
    // Caught once the settings are read, before anything is printed.
    const auto catching = std::find(fresh.events.begin(), fresh.events.end(), "catch-stop");
    ASSERT_NE(catching, fresh.events.end()) << c.after;
    EXPECT_EQ(std::find_if(fresh.events.begin(), catching,
                           [](const std::string& e) { return e.rfind("print:", 0) == 0; }),
              catching)
        << c.after;
  }
}

TEST_F(RelayMonitorTest, KeepZeroOrLessIsToldOnce) {
  for (const char* keep : {"KEEP 0\n", "KEEP -5\n", "KEEP 1\n", ""}) {
    platform::FakePlatform fresh;
    fresh.files["./config.dat"] = "DUMPS d\n"s + keep;
    RunWatchdog(fresh, 1);
    const std::vector<std::string> warnings = fresh.EventsOf("warn");
    const bool told = std::any_of(warnings.begin(), warnings.end(), [](const std::string& w) {
      return w.find("can grow without bound") != std::string::npos;
    });
    EXPECT_EQ(told,
              std::string(keep).find('-') != std::string::npos || std::string(keep) == "KEEP 0\n")
        << keep;
  }
}

}  // namespace
