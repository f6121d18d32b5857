// PROFILE: the dumps of a break's profile, their spacing, the breaks held
// back meanwhile, the profile's files and line, and KEEP counting a profile
// as one; through the monitor loop with DUMPS on the fake platform.
#include "watchdog/profile_taker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "cpu/cpu_sampler.h"
#include "dumps/testdata/fixtures.h"
#include "support/fake_platform.h"
#include "watchdog/command_line.h"
#include "watchdog/monitor.h"
#include "watchdog/startup.h"

namespace {

class ProfileTest : public testing::Test {
 protected:
  void SetUp() override {
    CSystemCpuSampler::ResetSharedState();
    settings.commandPath = "/jdk/bin/java";
    settings.parameters = "java Main";
    settings.dumpsFolder = "dumps";
    settings.dumpsGiven = true;
    settings.cpuThreshold = 0;
    settings.timeWindowMs = 400;
    settings.profile = 3;
    settings.profileGiven = true;
    platform.readings = {platform::CpuTimes{0, 0, 0}};
    platform.nextProcessId = 8032;
  }
  // The fixture with the busy thread's "cpu=" moved on by `ms`.
  std::string Busier(int ms) const {
    return dumps::testdata::Replaced(std::string(jdk17), "cpu=1007.31ms",
                                     "cpu=" + std::to_string(1007 + ms) + ".31ms");
  }
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (const auto& [name, text] : platform.folders["dumps"]) names.push_back(name);
    return names;
  }
  platform::FakePlatform platform;
  WatchdogSettings settings;
  const std::string_view jdk17 = dumps::testdata::Fixture("jdk17");
};

constexpr const char* kFirst = "threaddump-20261215-092633.412-8032";
const std::string kBusyStack =
    "dumps-busy;java.lang.Thread.run;DumpFixture$$Lambda$1/0x00007f9620000a08.run;"
    "DumpFixture.spin";

// Each break that goes out takes PROFILE's count of dumps, at least 500 ms
// apart, each saved under the first's time and pid; then the three files
// and the line. The weights: the first dump's from the thread times since
// the run began (500 ms), the later ones' from the dumps' "cpu=" (300 and
// 200 ms more).
TEST_F(ProfileTest, TakesItsDumpsSpacedAndWritesItsFilesAndLine) {
  settings.pauseMs = 100'000;
  platform.threadReadings = {std::vector<platform::ThreadTimes>{{0x1f7e, 0}},
                             std::vector<platform::ThreadTimes>{{0x1f7e, 5'000'000}}};
  platform.targetOutputAfterBreak = {std::string(jdk17), Busier(300), Busier(500)};
  // A profile's file that a watchdog killed while writing it left behind.
  platform.folders["dumps"][".threaddump-20261214-101010.000-99.svg.tmp"] = "<svg";
  EXPECT_EQ(RunMonitor(platform, settings, 30), 0);
  ASSERT_EQ(platform.breakTicks.size(), 3u);
  for (std::size_t i = 1; i < platform.breakTicks.size(); ++i) {
    const std::uint32_t apart = platform.breakTicks[i] - platform.breakTicks[i - 1];
    EXPECT_GE(apart, kProfileSpacingMs);
    // The first sample after the spacing.
    EXPECT_LT(apart, kProfileSpacingMs + kSamplePeriodMs);
  }
  const std::string first(kFirst);
  EXPECT_EQ(Names(),
            (std::vector<std::string>{first + ".folded", first + ".profile.txt", first + ".svg",
                                      first + ".txt", first + "_2.txt", first + "_3.txt"}));
  auto& folder = platform.folders["dumps"];
  EXPECT_EQ(folder[first + ".folded"], kBusyStack + " 1000\n");
  EXPECT_NE(folder[first + "_2.txt"].find("# Dump 2 of the 3 of this break's profile (PROFILE).\n"),
            std::string::npos);
  EXPECT_NE(folder[first + ".txt"].find("# Dump 1 of the 3 of this break's profile"),
            std::string::npos);
  EXPECT_TRUE(folder[first + ".svg"].starts_with("<?xml")) << folder[first + ".svg"].substr(0, 80);
  EXPECT_NE(folder[first + ".svg"].find("DumpFixture.spin"), std::string::npos);
  const std::string& summary = folder[first + ".profile.txt"];
  EXPECT_TRUE(
      summary.starts_with("Profile of process 8032: 3 of 3 dumps from break 1\n\n"
                          "\"dumps-busy\" (id 8062): 1000.0 ms of processor time"))
      << summary;
  const std::string line = "Profile of process 8032 saved (3 dumps): dumps/" + first +
                           ".folded dumps/" + first + ".svg dumps/" + first +
                           ".profile.txt\n"
                           "  Busiest thread \"dumps-busy\" (id 8062): 1000 ms, 3 of 3 snapshots "
                           "share, innermost first:\n"
                           "    DumpFixture.spin\n"
                           "    DumpFixture$$Lambda$1/0x00007f9620000a08.run\n"
                           "    java.lang.Thread.run\n";
  EXPECT_NE(platform.output.find(line), std::string::npos) << platform.output;
  EXPECT_EQ(platform.EventsOf("warn"), std::vector<std::string>{});
}

// The thread's name and its frames are the JVM's text: on the console (the
// node's log under --all) and in the summary they are printable, and cut so
// that no line passes 4 KiB, each with a mark that says so.
TEST_F(ProfileTest, TheBusiestThreadsNameAndFramesAreShownPrintableAndCut) {
  settings.pauseMs = 100'000;
  platform.threadReadings = {std::vector<platform::ThreadTimes>{{0x1f7e, 0}},
                             std::vector<platform::ThreadTimes>{{0x1f7e, 5'000'000}}};
  const std::string name = "\x1b]0;" + std::string(100'000, 'n') + "\x07";
  const std::string frame = "DumpFixture.spin" + std::string(100'000, 's');
  const auto hostile = [&](std::string dump) {
    dump = dumps::testdata::Replaced(std::move(dump), "\"dumps-busy\" #12", '"' + name + "\" #12");
    return dumps::testdata::Replaced(std::move(dump), "\tat DumpFixture.spin(",
                                     "\tat " + frame + "(");
  };
  platform.targetOutputAfterBreak = {hostile(std::string(jdk17)), hostile(Busier(300)),
                                     hostile(Busier(500))};
  EXPECT_EQ(RunMonitor(platform, settings, 30), 0);
  const std::string shownName =
      "\"\\x1b]0;" + std::string(200 - 7, 'n') + " [cut: the name is 100005 bytes long]\"";
  const std::string shownFrame = frame.substr(0, 1000) + " [cut: the frame is 100016 bytes long]";
  const std::string line = "  Busiest thread " + shownName +
                           " (id 8062): 1000 ms, 3 of 3 snapshots share, innermost first:\n"
                           "    " +
                           shownFrame +
                           "\n"
                           "    DumpFixture$$Lambda$1/0x00007f9620000a08.run\n"
                           "    java.lang.Thread.run\n";
  EXPECT_NE(platform.output.find(line), std::string::npos) << platform.output.substr(0, 3000);
  const std::string summary = platform.folders["dumps"][std::string(kFirst) + ".profile.txt"];
  EXPECT_NE(summary.find("\n" + shownName + " (id 8062): 1000.0 ms of processor time"),
            std::string::npos)
      << summary.substr(0, 3000);
  EXPECT_NE(summary.find("\n    " + shownFrame + "\n"), std::string::npos);
  // Outside the JVM's own dumps, which are copied as they came, no line
  // passes 4 KiB and no control byte but the line's end is there.
  const std::string& output = platform.output;
  for (const std::string* text : {&output, &summary}) {
    for (std::size_t start = 0; start < text->size();) {
      const std::size_t end = std::min(text->find('\n', start), text->size());
      const std::string_view one = std::string_view(*text).substr(start, end - start);
      start = end + 1;
      if (one.find("tid=0x") != std::string_view::npos || one.starts_with("\tat ")) continue;
      EXPECT_LE(one.size() + 1, 4096u) << one.substr(0, 100);
      EXPECT_EQ(one.find('\x1b'), std::string_view::npos) << one.substr(0, 100);
    }
  }
}

// A break that comes due during a profile is held back as one within PAUSE,
// and PAUSE counts from the profile's last break. Positive control: without
// PROFILE the same run's breaks come PAUSE apart.
TEST_F(ProfileTest, ABreakDueDuringAProfileIsHeldBackAndPauseCountsFromItsLast) {
  settings.timeWindowMs = 200;
  settings.pauseMs = 1000;
  const std::vector<std::string> dumps(12, std::string(jdk17));
  {
    platform::FakePlatform plain;
    plain.readings = platform.readings;
    plain.targetOutputAfterBreak = {dumps.begin(), dumps.end()};
    WatchdogSettings without = settings;
    without.profile = 0;
    without.profileGiven = false;
    EXPECT_EQ(RunMonitor(plain, without, 13), 0);
    ASSERT_GE(plain.breakTicks.size(), 2u);
    EXPECT_EQ(plain.breakTicks[1] - plain.breakTicks[0], 1000u);
  }
  CSystemCpuSampler::ResetSharedState();
  platform.targetOutputAfterBreak = {dumps.begin(), dumps.end()};
  EXPECT_EQ(RunMonitor(platform, settings, 20), 0);
  ASSERT_GE(platform.breakTicks.size(), 5u);
  const std::uint32_t start = platform.breakTicks[0];
  std::vector<std::uint32_t> after;
  for (std::size_t i = 0; i < 5; ++i) after.push_back(platform.breakTicks[i] - start);
  // The profile's at 0, 600 and 1200; the due breaks between held back; the
  // next 1000 ms after the profile's last, and its profile's second.
  EXPECT_EQ(after, (std::vector<std::uint32_t>{0, 600, 1200, 2200, 2800}));
}

// A dump that does not come within the no-answer time ends the profile with
// what it has, and the profile says so.
TEST_F(ProfileTest, ADumpThatNeverComesEndsTheProfileWithWhatItHas) {
  settings.pauseMs = 100'000;
  settings.profile = 4;
  platform.targetOutputAfterBreak = {std::string(jdk17), Busier(300)};
  // Not yet after 9 s.
  EXPECT_EQ(RunMonitor(platform, settings, 50), 0);
  EXPECT_EQ(platform.breakTicks.size(), 3u);
  EXPECT_EQ(platform.folders["dumps"].size(), 2u);
  EXPECT_EQ(platform.output.find("Profile of process"), std::string::npos);

  CSystemCpuSampler::ResetSharedState();
  platform::FakePlatform again;
  again.readings = platform.readings;
  again.nextProcessId = 8032;
  again.targetOutputAfterBreak = {std::string(jdk17), Busier(300)};
  EXPECT_EQ(RunMonitor(again, settings, 70), 0);
  EXPECT_EQ(again.breakTicks.size(), 3u);
  const std::string first(kFirst);
  EXPECT_EQ(again.folders["dumps"].size(), 5u);
  EXPECT_NE(again.output.find("Profile of process 8032 saved (2 of 4 dumps: dump 3 did not come "
                              "within 10 s): dumps/" +
                              first + ".folded"),
            std::string::npos)
      << again.output;
  EXPECT_TRUE(again.folders["dumps"][first + ".profile.txt"].starts_with(
      "Profile of process 8032: 2 of 4 dumps from break 1 (ended early: dump 3 did not come "
      "within 10 s)\n"));
  EXPECT_EQ(again.folders["dumps"][first + ".folded"], kBusyStack + " 300\n");
}

// Where the system's text files end their lines in CR LF (Windows), so do
// the summary's and the dumps' own lines; the folded stacks keep a line
// feed alone, as the tools that read them take their lines.
TEST_F(ProfileTest, TheSummaryEndsItsLinesAsTheSystemsTextFilesAndTheFoldedStacksInALineFeed) {
  settings.pauseMs = 100'000;
  for (const bool crLf : {false, true}) {
    CSystemCpuSampler::ResetSharedState();
    platform::FakePlatform system;
    system.readings = platform.readings;
    system.nextProcessId = 8032;
    system.filesEndLinesInCrLf = crLf;
    system.pathSeparators = crLf ? "/\\" : "/";
    system.threadReadings = {std::vector<platform::ThreadTimes>{{0x1f7e, 0}},
                             std::vector<platform::ThreadTimes>{{0x1f7e, 5'000'000}}};
    system.targetOutputAfterBreak = {std::string(jdk17), Busier(300), Busier(500)};
    EXPECT_EQ(RunMonitor(system, settings, 30), 0);
    auto& folder = system.folders["dumps"];
    const std::string first(kFirst);
    const std::string end = crLf ? "\r\n" : "\n";
    ASSERT_EQ(folder.count(first + ".profile.txt"), 1u) << crLf;
    const std::string& summary = folder[first + ".profile.txt"];
    std::string head = "Profile of process 8032: 3 of 3 dumps from break 1";
    head += end;
    head += end;
    head += "\"dumps-busy\" (id 8062): 1000.0 ms";
    EXPECT_TRUE(summary.starts_with(head)) << summary;
    std::size_t lineFeeds = 0;
    std::size_t lineEnds = 0;
    for (std::size_t at = summary.find('\n'); at != std::string::npos;
         at = summary.find('\n', at + 1)) {
      ++lineFeeds;
      if (at + 1 >= end.size() && summary.compare(at + 1 - end.size(), end.size(), end) == 0) {
        ++lineEnds;
      }
    }
    EXPECT_GT(lineFeeds, 3u) << summary;
    EXPECT_EQ(lineEnds, lineFeeds) << summary;
    EXPECT_EQ(static_cast<std::size_t>(std::count(summary.begin(), summary.end(), '\r')),
              crLf ? lineFeeds : 0)
        << summary;
    EXPECT_EQ(folder[first + ".folded"], kBusyStack + " 1000\n") << crLf;
    EXPECT_NE(
        folder[first + "_2.txt"].find("# Dump 2 of the 3 of this break's profile (PROFILE)." + end),
        std::string::npos)
        << folder[first + "_2.txt"].substr(0, 600);
    EXPECT_TRUE(folder[first + ".svg"].starts_with("<?xml")) << crLf;
    EXPECT_EQ(system.EventsOf("warn"), std::vector<std::string>{}) << crLf;
  }
}

// A profile begins only at a break that went out. Where none can (Windows
// without a console refuses the console break, as Wine does every one), the
// dumps the JVM prints for breaks from elsewhere are saved as any such dump,
// and no profile is begun or told of, not even once the no-answer time has
// passed. A profile whose later break cannot go out ends with the dumps it
// has, and says so. Positive control: the same run whose breaks go out.
TEST_F(ProfileTest, OnlyABreakThatWentOutBeginsAProfileAndOneThatCannotEndsIt) {
  settings.pauseMs = 100'000;
  const platform::BreakResult failed{platform::BreakOutcome::kFailed,
                                     "GenerateConsoleCtrlEvent: error 12, Invalid access"};
  const std::string told =
      "the break could not be sent, so the JVM prints no thread dump: GenerateConsoleCtrlEvent: "
      "error 12, Invalid access. Said again only after a break has gone out.";
  struct Case {
    const char* name;
    std::deque<platform::BreakResult> outcomes;
    // The dump files, the profile's line ("" for none) and the warnings.
    std::size_t dumpFiles;
    std::string line;
    std::vector<std::string> warnings;
  };
  const std::string first(kFirst);
  const Case cases[] = {
      {"every break goes out",
       {platform::BreakOutcome::kSent},
       3,
       "Profile of process 8032 saved (3 dumps): dumps/" + first + ".folded",
       {}},
      {"the second cannot",
       {platform::BreakOutcome::kSent, failed},
       1,
       "Profile of process 8032 saved (1 of 3 dumps: the break for dump 2 could not go out): "
       "dumps/" +
           first + ".folded",
       {told}},
      {"none can", {failed}, 14, "", {told}},
  };
  for (const Case& c : cases) {
    CSystemCpuSampler::ResetSharedState();
    platform::FakePlatform system;
    system.readings = platform.readings;
    system.nextProcessId = 8032;
    system.breakOutcomes = c.outcomes;
    if (c.line.empty()) {
      // A dump a second from elsewhere, for 14 s: past the no-answer time.
      for (int i = 0; i < 14; ++i) system.targetOutput.emplace_back(1000, std::string(jdk17));
    } else {
      system.targetOutputAfterBreak = {std::string(jdk17), Busier(300), Busier(500)};
    }
    EXPECT_EQ(RunMonitor(system, settings, 80), 0) << c.name;
    std::vector<std::string> dumpFiles;
    std::vector<std::string> profileFiles;
    for (const auto& [name, text] : system.folders["dumps"]) {
      (name.ends_with(".txt") && !name.ends_with(".profile.txt") ? dumpFiles : profileFiles)
          .push_back(name);
    }
    EXPECT_EQ(dumpFiles.size(), c.dumpFiles) << c.name << testing::PrintToString(dumpFiles);
    if (c.line.empty()) {
      EXPECT_EQ(profileFiles, std::vector<std::string>{}) << c.name;
      EXPECT_EQ(system.output.find("Profile of process"), std::string::npos) << c.name;
      for (const auto& [name, text] : system.folders["dumps"]) {
        EXPECT_EQ(text.find("# Dump "), std::string::npos) << c.name << " " << name;
        EXPECT_NE(text.find("# No break of the watchdog's led to this dump"), std::string::npos)
            << c.name << " " << name;
      }
    } else {
      EXPECT_EQ(profileFiles, (std::vector<std::string>{first + ".folded", first + ".profile.txt",
                                                        first + ".svg"}))
          << c.name;
      EXPECT_NE(system.output.find(c.line), std::string::npos) << c.name << system.output;
    }
    EXPECT_EQ(system.EventsOf("warn"), c.warnings) << c.name;
  }
}

// KEEP counts a profile with its dumps as one: the newest profile, taken
// whole, takes the place of the one before, all of whose files go.
TEST_F(ProfileTest, KeepRemovesAProfilesFilesTogether) {
  settings.profile = 2;
  settings.keep = 1;
  settings.keepGiven = true;
  settings.pauseMs = 2000;
  platform.targetOutputAfterBreak = {std::string(jdk17), Busier(100), std::string(jdk17),
                                     Busier(100)};
  // Both profiles' local times: the fake's clock moves 1 ms a reading.
  EXPECT_EQ(RunMonitor(platform, settings, 24), 0);
  ASSERT_EQ(platform.breakTicks.size(), 4u);
  const std::vector<std::string> names = Names();
  ASSERT_EQ(names.size(), 5u) << testing::PrintToString(names);
  // Every file left is of one profile: its two dumps and three files.
  const std::string base = names.front().substr(0, names.front().find('.', 30));
  for (const std::string& name : names) EXPECT_TRUE(name.starts_with(base)) << name;
  EXPECT_NE(base, kFirst);
  EXPECT_EQ(platform.EventsOf("remove").size(), 5u);
}

// Without DUMPS PROFILE is ignored; out of its range it is held to it.
TEST(ProfileWarningsTest, ToldAndHeld) {
  struct Case {
    bool given;
    bool dumps;
    std::int32_t profile;
    std::int32_t held;
    std::vector<std::string> warnings;
  };
  const Case cases[] = {
      {false, true, 0, 0, {}},
      {true, true, 2, 2, {}},
      {true, true, 100, 100, {}},
      {true, true, 1, 2, {"PROFILE 1 is below 2: each profile takes 2 dumps"}},
      {true, true, -5, 2, {"PROFILE -5 is below 2: each profile takes 2 dumps"}},
      {true, true, 101, 100, {"PROFILE 101 is above 100: each profile takes 100 dumps"}},
      {true,
       false,
       10,
       0,
       {"PROFILE 10 is ignored without DUMPS: a profile is made of the dumps saved in the DUMPS "
        "folder"}},
  };
  for (const Case& c : cases) {
    WatchdogSettings settings;
    settings.profileGiven = c.given;
    settings.dumpsGiven = c.dumps;
    settings.profile = c.profile;
    EXPECT_EQ(ProfileWarnings(settings), c.warnings) << c.profile;
    EXPECT_EQ(settings.profile, c.held) << c.profile;
    EXPECT_EQ(ProfileTaker::On(settings), c.dumps && c.given) << c.profile;
  }
}

// A watched process (--pid) whose output is a file: each break of the
// profile goes to it alone, and its dumps are read from the file; the echo
// names the key, and the warnings of the start hold it to its range.
TEST_F(ProfileTest, AWatchedProcessIsProfiledFromItsOutputFile) {
  platform.files["./config.dat"] = "CPU 0\nTIME 400\nDUMPS d\nPROFILE 1\nPAUSE 100000\n";
  platform.watchedOutputIsFile = true;
  platform.watchedOutputAfterBreak = {std::string(jdk17), Busier(100)};
  EXPECT_EQ(RunWatchdog(platform, ReadCommandLine({"--pid", "77"}), 20), 0);
  EXPECT_NE(platform.output.find("\nPROFILE    = 1 \n"), std::string::npos) << platform.output;
  EXPECT_EQ(platform.EventsOf("warn"),
            std::vector<std::string>{"PROFILE 1 is below 2: each profile takes 2 dumps"});
  EXPECT_EQ(platform.EventsOf("break-one"), (std::vector<std::string>{"77", "77"}));
  const std::string first = "threaddump-20261215-092633.412-77";
  std::vector<std::string> names;
  for (const auto& [name, text] : platform.folders["d"]) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{first + ".folded", first + ".profile.txt",
                                             first + ".svg", first + ".txt", first + "_2.txt"}));
  EXPECT_EQ(platform.folders["d"][first + ".folded"], kBusyStack + " 100\n");
  EXPECT_NE(platform.output.find("Profile of process 77 saved (2 dumps): d/" + first + ".folded"),
            std::string::npos)
      << platform.output;
}

// Without DUMPS the key is told and ignored: one break, one plain dump's
// worth, no profile. (The control: with DUMPS, above, two breaks.)
TEST_F(ProfileTest, WithoutDumpsTheKeyIsToldAndIgnored) {
  platform.files["./config.dat"] = "CPU 0\nTIME 400\nPROFILE 5\nPAUSE 100000\n";
  EXPECT_EQ(RunWatchdog(platform, ReadCommandLine({"--pid", "77"}), 20), 0);
  EXPECT_EQ(platform.EventsOf("warn"),
            std::vector<std::string>{"PROFILE 5 is ignored without DUMPS: a profile is made of the "
                                     "dumps saved in the DUMPS folder"});
  EXPECT_EQ(platform.EventsOf("break-one"), std::vector<std::string>{"77"});
  EXPECT_NE(platform.output.find("\nPROFILE    = 5 \n"), std::string::npos) << platform.output;
  EXPECT_EQ(platform.output.find("Profile of process"), std::string::npos) << platform.output;
}

// A dump from outside saved in the same millisecond as a profile's first
// (both ended in the same bytes) takes none of the names the profile keeps
// for its later dumps: before, it was saved as the first's "_2" and the
// profile's second dump then took its place.
TEST_F(ProfileTest, ADumpFromOutsideTakesNoNameOfTheProfiles) {
  settings.pauseMs = 100'000;
  platform.localTimeStepMs = 0;
  platform.threadReadings = {std::vector<platform::ThreadTimes>{{0x1f7e, 0}},
                             std::vector<platform::ThreadTimes>{{0x1f7e, 5'000'000}}};
  const std::string outside = dumps::testdata::Replaced(std::string(jdk17), "\"dumps-busy\"",
                                                        "\"dumps-busy-from-outside\"");
  platform.targetOutputAfterBreak = {std::string(jdk17) + outside + "after\n", Busier(300),
                                     Busier(500)};
  EXPECT_EQ(RunMonitor(platform, settings, 30), 0);
  const std::string first(kFirst);
  EXPECT_EQ(Names(), (std::vector<std::string>{first + ".folded", first + ".profile.txt",
                                               first + ".svg", first + ".txt", first + "_2.txt",
                                               first + "_3.txt", first + "_4.txt"}));
  auto& folder = platform.folders["dumps"];
  EXPECT_NE(folder[first + "_4.txt"].find("\"dumps-busy-from-outside\""), std::string::npos);
  EXPECT_NE(folder[first + "_4.txt"].find("asked for from outside"), std::string::npos);
  for (const char* later : {"_2.txt", "_3.txt"}) {
    EXPECT_EQ(folder[first + later].find("dumps-busy-from-outside"), std::string::npos) << later;
    EXPECT_NE(folder[first + later].find("of the 3 of this break's profile"), std::string::npos)
        << later;
  }
}

}  // namespace
