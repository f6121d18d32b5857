#include "watchdog/dump_asker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cpu/cpu_sampler.h"
#include "dumps/testdata/fixtures.h"
#include "support/fake_platform.h"
#include "watchdog/command_line.h"
#include "watchdog/startup.h"
#include "watchdog/watched_monitor.h"

namespace {

using platform::AttachState;
using Step = platform::FakePlatform::AttachStep;
using Request = platform::FakePlatform::ScriptedRequest;

constexpr const char* kAskedLine =
    "# Asked for through the JVM's attach socket (BREAK attach): the JVM printed nothing on its "
    "output.\n";

// The dump as the attach socket gives it: the JVM's own, without its heap
// summary (a part of the fixture is enough for the logic).
std::string AnsweredDump() {
  const std::string_view jdk17 = dumps::testdata::Fixture("jdk17");
  const std::size_t end = jdk17.find("JNI global refs");
  return std::string(jdk17.substr(0, jdk17.find('\n', end) + 1));
}

// A request that is on its way for `waits` Advance calls, then ends in
// `last`.
Request Going(int waits, Step last, bool signalled = false) {
  Request request;
  // Each wait takes 20 ms of the 50 it is given.
  for (int i = 0; i < waits; ++i) request.steps.push_back({AttachState::kOnItsWay, "", "", 20});
  request.steps.push_back(std::move(last));
  request.signalled = signalled;
  return request;
}

Step Answer(std::string bytes) { return {AttachState::kAnswered, std::move(bytes), "", 0}; }
Step NoAnswer(std::string why, std::string bytes = {}) {
  return {AttachState::kNoAnswer, std::move(bytes), std::move(why), 0};
}
Step NotThisWay(std::string why) { return {AttachState::kNotThisWay, "", std::move(why), 0}; }

class DumpAskerTest : public testing::Test {
 protected:
  void SetUp() override {
    CSystemCpuSampler::ResetSharedState();
    platform.environment["JAVA_HOME"] = "/jdk";
    platform.readings = {platform::CpuTimes{10, 20, 30}};
  }
  // Every sample is high; a break is due every second one.
  int Run(const std::string& config, std::int64_t cycles,
          const std::vector<std::string_view>& arguments = {}) {
    // A started JVM is given its command line; a watched one none.
    platform.files["./config.dat"] = "CPU 0\nTIME 400\nBREAK attach\n" + config +
                                     (arguments.empty() ? "PARAMETERS  java Main\n" : "");
    return RunWatchdog(platform, ReadCommandLine(arguments), cycles);
  }
  std::vector<std::string> Warnings() const { return platform.EventsOf("warn"); }
  // The events of the kinds that show what was asked and sent, in order.
  std::vector<std::string> Asks() const {
    std::vector<std::string> asks;
    for (const std::string& event : platform.events) {
      for (const char* kind : {"ask:", "ask-one:", "break:", "break-one:", "given-up:"}) {
        if (event.starts_with(kind)) asks.push_back(event);
      }
    }
    return asks;
  }
  std::vector<std::string> Files(const std::string& folder) {
    std::vector<std::string> texts;
    for (const auto& [name, text] : platform.folders[folder]) texts.push_back(text);
    return texts;
  }
  platform::FakePlatform platform;
};

// A started JVM with DUMPS: the answer is saved as a dump of its own, whose
// header names the break and how it was asked, then the dump as it came;
// one line names the file, and the dump is printed nowhere. The samples go
// on meanwhile, and no other break goes out while the request is on its
// way.
TEST_F(DumpAskerTest, AnAnswerIsSavedWithItsHeaderAndNamedByOneLineAndPrintedNowhere) {
  platform.attachRequests = {Going(3, Answer(AnsweredDump()))};
  EXPECT_EQ(Run("DUMPS d\n", 12), 0);
  const std::vector<std::string> prints = platform.EventsOf("print");
  EXPECT_EQ(std::count_if(prints.begin(), prints.end(),
                          [](const std::string& p) { return p.starts_with("CPU System"); }),
            12)
      << "one sample line a period";
  // Asked at the 2nd sample, answered at the 4th advance (6th period); the
  // break due at the 4th sample waited; the next goes out at the 6th, and
  // is given up at the end.
  EXPECT_EQ(Asks(), (std::vector<std::string>{"ask:4242", "ask:4242", "given-up:4242"}));
  EXPECT_EQ(platform.EventsOf("request-done"), std::vector<std::string>{"4242"});
  const std::vector<std::string> files = Files("d");
  ASSERT_EQ(files.size(), 1u);
  const std::string& text = files[0];
  EXPECT_TRUE(text.starts_with("# Thread dump of process 4242, saved by jvm-watchdog\n")) << text;
  EXPECT_NE(text.find("\n# Break 1 of this run: CPU System 0 % at or above 0 % for 400 ms "
                      "(SCOPE machine)\n" +
                      std::string(kAskedLine) + AnsweredDump()),
            std::string::npos)
      << text;
  EXPECT_TRUE(text.ends_with(AnsweredDump()));
  const std::string name = platform.folders["d"].begin()->first;
  EXPECT_NE(platform.output.find("Thread dump of process 4242 saved: d/" + name + "\n"),
            std::string::npos)
      << platform.output;
  EXPECT_EQ(platform.output.find("Full thread dump"), std::string::npos);
  EXPECT_TRUE(platform.EventsOf("pass").empty());
  EXPECT_TRUE(Warnings().empty()) << Warnings().front();
  // Each period: the requests first, then the rest of it for the output.
  const auto advance = std::find(platform.events.begin(), platform.events.end(), "advance:4242 50");
  ASSERT_NE(advance, platform.events.end());
  EXPECT_EQ(*std::next(advance), "read:180");
}

// Without DUMPS the answer is printed on the watchdog's standard output
// exactly as it came, where the JVM's dump would have appeared; with THREADS
// and DUMPS the stacks follow the line that names the file.
TEST_F(DumpAskerTest, WithoutDumpsTheAnswerIsPrintedAsItCame) {
  const std::string dump = AnsweredDump() + "\r\nno line end at the end";
  platform.attachRequests = {Going(1, Answer(dump))};
  EXPECT_EQ(Run("", 6), 0);
  EXPECT_EQ(platform.EventsOf("pass"), std::vector<std::string>{dump});
  EXPECT_TRUE(platform.folders.empty());
  // Each period without DUMPS: the requests, then a sleep for the rest
  // (the answer came at once; the next request takes all it is given).
  EXPECT_EQ(platform.EventsOf("sleep"),
            (std::vector<std::string>{"200", "200", "180", "200", "150", "150"}));
  EXPECT_TRUE(Warnings().empty());
}

// A process the watchdog did not start chose its threads' names: without
// DUMPS its answer is printed with its control bytes made visible (a tab
// and a line feed kept); a started JVM's stays as it came (above).
TEST_F(DumpAskerTest, WatchedWithoutDumpsTheAnswerIsPrintedPrintable) {
  const std::string dump =
      "2026-12-15 09:26:33\nFull thread dump x:\n\n\"\x1b]0;pwned\x07\x1b[2J\" #12 nid=0x1\r\n"
      "\tat A.b(A.java:1)\n\n";
  platform.attachRequests = {Going(1, Answer(dump))};
  EXPECT_EQ(Run("", 6, {"--pid", "77"}), 0);
  EXPECT_EQ(
      platform.EventsOf("pass"),
      std::vector<std::string>{"2026-12-15 09:26:33\nFull thread dump x:\n\n\"\\x1b]0;"
                               "pwned\\x07\\x1b[2J\" #12 nid=0x1\\r\n\tat A.b(A.java:1)\n\n"});
}

// An answer cut at the bound the request reads: a dump all the same (no
// word of a missing answer), saved or printed with the line that says it
// was cut.
TEST_F(DumpAskerTest, AnAnswerCutAtItsBoundIsADumpMarkedAsCut) {
  const std::string mark =
      "# The dump was cut here: the JVM's answer through its attach socket was longer than 32 "
      "MiB, and the rest was not read.\n";
  const std::string cut = AnsweredDump().substr(0, 300);
  const Step cutStep{AttachState::kCut, cut, "", 0};
  platform.attachRequests = {Going(1, cutStep)};
  EXPECT_EQ(Run("", 4), 0);
  EXPECT_EQ(platform.EventsOf("pass"), std::vector<std::string>{cut});
  EXPECT_NE(platform.output.find(cut + "\n" + mark), std::string::npos) << platform.output;
  EXPECT_TRUE(Warnings().empty());

  platform = {};
  SetUp();
  platform.attachRequests = {Going(1, cutStep)};
  EXPECT_EQ(Run("DUMPS d\n", 4), 0);
  const std::vector<std::string> files = Files("d");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(files[0].ends_with(std::string(kAskedLine) + cut + "\n" + mark)) << files[0];
  EXPECT_TRUE(Warnings().empty());
}

TEST_F(DumpAskerTest, WithThreadsTheStacksFollowTheLineThatNamesTheFile) {
  platform.attachRequests = {Going(0, Answer(std::string(dumps::testdata::Fixture("jdk17"))))};
  platform.threadReadings = {std::vector<platform::ThreadTimes>{{0x1f7e, 100}},
                             std::vector<platform::ThreadTimes>{{0x1f7e, 4'000'000}}};
  EXPECT_EQ(Run("DUMPS d\nTHREADS 1\n", 4), 0);
  ASSERT_EQ(platform.folders["d"].size(), 1u);
  const std::string name = platform.folders["d"].begin()->first;
  const std::size_t line = platform.output.find("Thread dump of process 4242 saved: d/" + name);
  const std::size_t stacks = platform.output.find("Stacks of the busiest threads, from " + name);
  ASSERT_NE(line, std::string::npos) << platform.output;
  ASSERT_NE(stacks, std::string::npos) << platform.output;
  EXPECT_LT(line, stacks);
  EXPECT_NE(platform.output.find("DumpFixture.spin", stacks), std::string::npos);
}

// Through the attach socket the dump comes back to the watchdog before
// anything shows it: the list of THREADS waits for it and names the threads
// as the dump does (the system keeps 15 bytes of a name), just before the
// line that names the file and the stacks. A request that brings no dump
// lets the list out with the system's names when it ends.
TEST_F(DumpAskerTest, WithThreadsTheListWaitsForTheAnswerAndTakesItsNames) {
  const std::vector<platform::ThreadTimes> start = {{0x1f75, 100}, {0x1f7e, 100}};
  const std::vector<platform::ThreadTimes> end = {{0x1f75, 1'900'100}, {0x1f7e, 1'000'100}};
  platform.threadNames = {{0x1f75, "C2 CompilerThre"}, {0x1f7e, "dumps-busy"}};
  platform.threadReadings = {start, end};
  platform.attachRequests = {Going(2, Answer(std::string(dumps::testdata::Fixture("jdk17"))))};
  EXPECT_EQ(Run("DUMPS d\nTHREADS 2\n", 8), 0);
  ASSERT_EQ(platform.folders["d"].size(), 1u);
  const std::string name = platform.folders["d"].begin()->first;
  const std::string& out = platform.output;
  const std::size_t list = out.find("Busiest threads of process 4242 over the last ");
  const std::size_t saved = out.find("Thread dump of process 4242 saved: d/" + name + "\n");
  const std::size_t stacks = out.find("Stacks of the busiest threads, from " + name);
  ASSERT_NE(list, std::string::npos) << out;
  ASSERT_NE(saved, std::string::npos) << out;
  ASSERT_NE(stacks, std::string::npos) << out;
  EXPECT_LT(list, saved);
  EXPECT_LT(saved, stacks);
  EXPECT_NE(out.find("  nid=0x1f75  nid=8053  \"C2 CompilerThread0\"\n", list), std::string::npos)
      << out;
  EXPECT_NE(out.find("  nid=0x1f7e  nid=8062  \"dumps-busy\"\n", list), std::string::npos) << out;
  EXPECT_EQ(out.find("CompilerThre\""), std::string::npos) << out;
  // The list after the samples of the periods the request was on its way.
  EXPECT_NE(out.substr(0, list).find("CPU System  : 0% \nCPU System  : 0% \nCPU System  : 0% \n"),
            std::string::npos)
      << out;

  // No answer: the list, as the system names the threads, when the request
  // has ended.
  CSystemCpuSampler::ResetSharedState();
  platform = platform::FakePlatform{};
  SetUp();
  platform.threadNames = {{0x1f75, "C2 CompilerThre"}, {0x1f7e, "dumps-busy"}};
  platform.threadReadings = {start, end};
  platform.attachRequests = {Going(2, NoAnswer("the JVM closed the connection"))};
  EXPECT_EQ(Run("DUMPS d\nTHREADS 2\n", 8), 0);
  EXPECT_NE(platform.output.find("  nid=0x1f75  nid=8053  \"C2 CompilerThre\"\n"),
            std::string::npos)
      << platform.output;
}

// No answer: told once, and again only after an answer came; the next break
// asks again. With DUMPS what came of an answer cut short is saved as cut
// short; without DUMPS it is dropped.
TEST_F(DumpAskerTest, NoAnswerIsToldOnceAndTheNextBreakAsksAgain) {
  for (const bool dumps : {true, false}) {
    SCOPED_TRACE(dumps);
    platform = platform::FakePlatform();
    SetUp();
    platform.attachRequests = {Going(0, NoAnswer("connection refused", "2026-12-15 09:26:33\n")),
                               Going(0, NoAnswer("connection refused")),
                               Going(0, Answer(AnsweredDump())),
                               Going(0, NoAnswer("status 101: version not supported"))};
    EXPECT_EQ(Run(dumps ? "DUMPS d\n" : "", 10), 0);
    std::vector<std::string> asks(5, "ask:4242");
    asks.push_back("given-up:4242");
    EXPECT_EQ(Asks(), asks);
    EXPECT_EQ(Warnings(), (std::vector<std::string>{
                              NoAnswerWarning(4242, "connection refused"),
                              NoAnswerWarning(4242, "status 101: version not supported")}));
    if (dumps) {
      const std::vector<std::string> files = Files("d");
      ASSERT_EQ(files.size(), 2u);
      EXPECT_TRUE(files[0].ends_with(
          "2026-12-15 09:26:33\n# The dump was cut short here: the JVM's answer through its "
          "attach socket did not end.\n"))
          << files[0];
      EXPECT_TRUE(files[1].ends_with(AnsweredDump()));
    } else {
      EXPECT_EQ(platform.EventsOf("pass"), std::vector<std::string>{AnsweredDump()});
    }
    EXPECT_EQ(platform.requestsAlive, 0);
  }
}

// Not this way: told once with why, and plain breaks from then on; the
// current break too when the request had not signalled the JVM (a JVM that
// had the request's SIGQUIT prints its dump: no second one is asked for).
TEST_F(DumpAskerTest, NotThisWayIsToldOnceAndPlainBreaksGoOutFromThenOn) {
  struct Case {
    bool signalled;
    std::vector<std::string> asks;
  };
  const Case cases[] = {
      {false, {"ask:4242", "break:4242", "break:4242", "break:4242"}},
      {true, {"ask:4242", "break:4242", "break:4242"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signalled);
    platform = platform::FakePlatform();
    SetUp();
    platform.attachRequests = {
        Going(0, NotThisWay("the watchdog may not act as user 1000"), c.signalled)};
    EXPECT_EQ(Run("", 7), 0);
    EXPECT_EQ(Asks(), c.asks);
    EXPECT_EQ(Warnings(), std::vector<std::string>{
                              NotThisWayWarning(4242, "the watchdog may not act as user 1000")});
    // The plain break goes out just after the request's end.
    if (!c.signalled) {
      const auto done =
          std::find(platform.events.begin(), platform.events.end(), "request-done:4242");
      ASSERT_NE(done, platform.events.end());
      EXPECT_EQ(*std::next(done), "break:4242");
    }
  }
}

// The reason a request ended with holds the JVM's own text (the status line's
// words, the answer's first bytes): another user's bytes. Each warning
// shows it printable and bounded, within a line of 4 KiB.
TEST_F(DumpAskerTest, TheReasonIsToldPrintableAndBounded) {
  const std::string hostile = "the JVM answered status 1: \x1b]0;pwned\x07\x1b[2J\r\n";
  const std::string shown = "the JVM answered status 1: \\x1b]0;pwned\\x07\\x1b[2J\\r\\n";
  const std::string cut = std::string(1000, 'x') + " [cut: the reason is 100000 bytes long]";
  struct Case {
    Step step;
    std::string warning;
  };
  const Case cases[] = {
      {NoAnswer(hostile),
       "BREAK attach: process 4242 gave no thread dump through its attach "
       "socket (" +
           shown +
           "); it is asked again at the next break. Said "
           "again only after a dump has come."},
      {NotThisWay(hostile),
       "BREAK attach: process 4242 cannot be asked for its thread dumps "
       "through its attach socket (" +
           shown +
           "): the break (SIGQUIT) is "
           "sent instead from now on"},
      {NoAnswer(std::string(100000, 'x')),
       "BREAK attach: process 4242 gave no thread dump "
       "through its attach socket (" +
           cut +
           "); it is "
           "asked again at the next break. Said again only "
           "after a dump has come."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.warning.substr(0, 120));
    platform = platform::FakePlatform();
    SetUp();
    platform.attachRequests = {Going(0, c.step)};
    EXPECT_EQ(Run("", 3), 0);
    EXPECT_EQ(Warnings(), std::vector<std::string>{c.warning});
    EXPECT_LE(c.warning.size(), 4096u);
  }
}

// A JVM that takes no attach requests answers the request's SIGQUIT with an
// ordinary dump on its output: the relay (a started JVM) or the follower
// (--pid, its output a file) keeps it as the break's, without the attach
// line; the request is given up (its trigger goes), told once, and plain
// breaks go out from then on. The control: a request that did not signal
// keeps its way, and its answer is saved.
TEST_F(DumpAskerTest, ADumpOnTheOutputAfterTheRequestsSignalMeansAttachIsOff) {
  const std::string jdk17(dumps::testdata::Fixture("jdk17"));
  for (const bool watched : {false, true}) {
    SCOPED_TRACE(watched);
    platform = platform::FakePlatform();
    SetUp();
    platform.attachRequests = {Going(40, Answer("never"), true)};
    if (watched) {
      platform.watchedOutputIsFile = true;
      platform.watchedOutputAfterBreak = {jdk17};
      EXPECT_EQ(Run("DUMPS d\n", 12, {"--pid", "4242"}), 0);
    } else {
      platform.targetOutputAfterSignal = {{30, jdk17}};
      EXPECT_EQ(Run("DUMPS d\n", 12), 0);
    }
    EXPECT_EQ(Warnings(), std::vector<std::string>{AttachDisabledWarning(4242)});
    const std::vector<std::string> asks = Asks();
    ASSERT_GE(asks.size(), 3u);
    EXPECT_EQ(asks[0], watched ? "ask-one:4242" : "ask:4242");
    EXPECT_EQ(asks[1], "given-up:4242");
    for (std::size_t i = 2; i < asks.size(); ++i)
      EXPECT_EQ(asks[i], watched ? "break-one:4242" : "break:4242");
    ASSERT_GE(Files("d").size(), 1u);
    const std::string first = Files("d")[0];
    EXPECT_NE(first.find("# Break 1 of this run"), std::string::npos) << first;
    EXPECT_EQ(first.find(kAskedLine), std::string::npos);
    EXPECT_EQ(platform.requestsAlive, 0);
  }
  // The control: the same output while a request that did not signal is
  // on its way (a dump asked for from outside) changes nothing.
  platform = platform::FakePlatform();
  SetUp();
  platform.attachRequests = {Going(2, Answer(AnsweredDump()), false)};
  // It comes in the period after the request went out.
  platform.targetOutput = {{500, jdk17}};
  EXPECT_EQ(Run("DUMPS d\n", 5), 0);
  EXPECT_TRUE(Warnings().empty());
  EXPECT_EQ(platform.EventsOf("given-up").size(), 0u);
  EXPECT_EQ(platform.EventsOf("request-done"), std::vector<std::string>{"4242"});
}

// --pid with DUMPS where the output is no file: with BREAK attach nothing is
// told, and the dumps are saved through the socket.
TEST_F(DumpAskerTest, WatchedWithAnOutputThatIsNoFileSavesTheAnswers) {
  platform.watchedOutputWhere = "a socket";
  platform.attachRequests = {Going(1, Answer(AnsweredDump()))};
  EXPECT_EQ(Run("DUMPS d\n", 6, {"--pid", "77"}), 0);
  EXPECT_TRUE(Warnings().empty()) << Warnings().front();
  EXPECT_EQ(platform.EventsOf("ask-one").size(), 2u);
  const std::vector<std::string> files = Files("d");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(files[0].starts_with("# Thread dump of process 77, saved by jvm-watchdog\n"));
  EXPECT_NE(files[0].find(kAskedLine), std::string::npos);
  EXPECT_EQ(platform.output.find("Full thread dump"), std::string::npos);
}

// A request still on its way 10 s after its break is told once; its answer,
// begun later, says how late in its header.
TEST_F(DumpAskerTest, ARequestOnItsWayAfter10sIsToldAndItsLateAnswerSaysSo) {
  Request slow;
  for (int i = 0; i < 60; ++i) slow.steps.push_back({AttachState::kOnItsWay, "", "", 50});
  slow.steps.push_back({AttachState::kAnswered, AnsweredDump(), "", 50});
  platform.attachRequests = {slow};
  EXPECT_EQ(Run("DUMPS d\n", 66), 0);
  EXPECT_EQ(Warnings(), std::vector<std::string>{SlowAnswerWarning(4242)});
  const std::vector<std::string> files = Files("d");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_NE(files[0].find("# It came late: the JVM began this dump 12.0 s after the break.\n"),
            std::string::npos)
      << files[0];
  EXPECT_EQ(platform.EventsOf("ask").size(), 2u);
}

// The watchdog's end gives the requests on their way up (their triggers
// go): a stop (kept with BREAK attach where it would otherwise act at once,
// then let act), the watched process's end, the end of the cycles.
TEST_F(DumpAskerTest, TheWatchdogsEndGivesTheRequestsOnTheirWayUp) {
  // A stop during the wait for the socket, --pid and a started JVM alike.
  for (const bool watched : {false, true}) {
    SCOPED_TRACE(watched);
    platform = platform::FakePlatform();
    SetUp();
    platform.stopSignalsAfter = {{"advance", 15}};
    if (watched) {
      EXPECT_EQ(Run("", 20, {"--pid", "77"}), 128 + 15);
    } else {
      EXPECT_EQ(Run("", 20), 128 + 15);
    }
    const std::string id = watched ? "77" : "4242";
    const auto given = std::find(platform.events.begin(), platform.events.end(), "given-up:" + id);
    ASSERT_NE(given, platform.events.end());
    EXPECT_EQ(*std::next(given), "release-stop");
    EXPECT_EQ(*std::next(given, 2), "signal:15 raised");
    EXPECT_EQ(std::count(platform.events.begin(), platform.events.end(), "release-stop"), 1);
    EXPECT_EQ(platform.requestsAlive, 0);
  }
  // The control: with BREAK signal the stop acts at once as it always did
  // (the stop signals are given back before the echo).
  platform = platform::FakePlatform();
  SetUp();
  platform.files["./config.dat"] = "CPU 0\nTIME 400\n";
  EXPECT_EQ(RunWatchdog(platform, ReadCommandLine({"--pid", "77"}), 3), 0);
  EXPECT_EQ(std::count(platform.events.begin(), platform.events.end(), "release-stop"), 1);
  EXPECT_LT(std::find(platform.events.begin(), platform.events.end(), "release-stop"),
            std::find_if(platform.events.begin(), platform.events.end(),
                         [](const std::string& e) { return e.starts_with("print:"); }));

  // A stop that came before the JVM was started acts before it is.
  platform = platform::FakePlatform();
  SetUp();
  platform.stopSignalsAfter = {{"keep-stop", 2}};
  EXPECT_EQ(Run("", 20), 128 + 2);
  EXPECT_TRUE(platform.EventsOf("launch").empty());
  EXPECT_EQ(platform.EventsOf("signal"), std::vector<std::string>{"2 raised"});

  // The watched process ends while a request is on its way.
  platform = platform::FakePlatform();
  SetUp();
  platform.watchedEnded = {false, false, false, true};
  EXPECT_EQ(Run("", 20, {"--pid", "77"}), 0);
  EXPECT_EQ(platform.EventsOf("given-up"), std::vector<std::string>{"77"});
  EXPECT_EQ(platform.requestsAlive, 0);

  // A started JVM that ends (DUMPS: the watchdog ends with it).
  platform = platform::FakePlatform();
  SetUp();
  platform.targetOutputEnds = true;
  platform.reaped = {std::nullopt, std::nullopt, std::nullopt, 0};
  EXPECT_EQ(Run("DUMPS d\n", 40), 0);
  EXPECT_EQ(platform.EventsOf("given-up"), std::vector<std::string>{"4242"});
  EXPECT_EQ(platform.requestsAlive, 0);
}

}  // namespace
