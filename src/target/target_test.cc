/*
 * Runs the launch and break code against a FakePlatform, which plays both the console and the
 * processes, hence the same object passed twice. It records launches, breaks, messages and
 * warnings as texts in one list, so the tests can compare what was done and what was said, in
 * order. Its answers are set before the call under test. BreakSender is taken through whole series
 * of outcomes, as what it says depends on the breaks before.
 */
#include "target/target.h"

#include <gtest/gtest.h>

#include "support/fake_platform.h"

namespace {

TEST(LaunchTargetTest, StartsThePathWithTheParametersAsItsCommandLine) {
  platform::FakePlatform platform;
  TargetProcess target;
  ASSERT_TRUE(
      LaunchTarget(platform, platform, "/jdk/bin/java", "java -jar a.jar\nhttp://u", target));
  // The line feed reaches the platform unchanged; turning it into a space is left to
  // LaunchedCommandLine.
  EXPECT_EQ(platform.events,
            std::vector<std::string>{"launch:/jdk/bin/java|java -jar a.jar\nhttp://u"});
  // The fake's own numbers, which show that the record was handed to the caller.
  EXPECT_EQ(target.processId, 4242u);
  EXPECT_EQ(target.threadId, 4243u);
  EXPECT_EQ(target.processHandle, 0x100u);
}

// The command line the dump files' headers show: the text as written, the
// line ends of config.dat's lines as spaces, none at the end.
TEST(LaunchedCommandLineTest, IsTheTextOnOneLine) {
  EXPECT_EQ(LaunchedCommandLine("java -Dname=\"a b\" -jar app.jar\n"),
            "java -Dname=\"a b\" -jar app.jar");
  // Carriage return and line feed are replaced one by one, so the pair gives two spaces.
  EXPECT_EQ(LaunchedCommandLine("java -jar a.jar\r\nhttp://u"), "java -jar a.jar  http://u");
  EXPECT_EQ(LaunchedCommandLine("java Main"), "java Main");
  EXPECT_EQ(LaunchedCommandLine("\n"), "");
  // Other control bytes stay for the header to show.
  EXPECT_EQ(LaunchedCommandLine("java\tMain\x1b\n"), "java\tMain\x1b");
}

TEST(LaunchTargetTest, FailureIsToldAndLeavesTheRecordAlone) {
  platform::FakePlatform platform;
  platform.launchSucceeds = false;
  TargetProcess target;
  // Another number than the fake's 4242, so that a write to the record would show.
  target.processId = 99;
  EXPECT_FALSE(LaunchTarget(platform, platform, "(null)/bin/java", "", target));
  // Without a reason from the platform there are no empty parentheses either.
  EXPECT_EQ(platform.EventsOf("message"), std::vector<std::string>{"Could not run the program."});
  EXPECT_EQ(target.processId, 99u);
}

TEST(LaunchTargetTest, AFailureSaysWhyWhereThePlatformTells) {
  platform::FakePlatform platform;
  platform.launchSucceeds = false;
  platform.launchFailure = "/opt/jdk/bin/java: No such file or directory";
  TargetProcess target;
  EXPECT_FALSE(LaunchTarget(platform, platform, "/opt/jdk/bin/java", "java", target));
  EXPECT_EQ(platform.EventsOf("message"),
            std::vector<std::string>{
                "Could not run the program. (/opt/jdk/bin/java: No such file or directory)"});
}

// `results` and `warned` need the same length, since the loop reads warned[i] for each index of
// `results`.
struct BreakCase {
  const char* name;
  std::vector<platform::BreakResult> results;
  // What follows the break of the same index: 0 nothing, 1 the no-receiver
  // warning, 2 the failure's.
  std::vector<int> warned;
};

// Every break is tried; a break that finds no receiver, and one that fails,
// is told once, again only after one has gone out; a target that has ended is
// never told.
TEST(BreakSenderTest, TellsOnceWhenABreakCannotReachTheJvm) {
  using platform::BreakOutcome;
  const platform::BreakResult kSent = BreakOutcome::kSent;
  const platform::BreakResult kNone = BreakOutcome::kNoReceiver;
  const platform::BreakResult kGone = BreakOutcome::kGone;
  // The reason stands again in the warning expected below, and the two have to be changed
  // together.
  const platform::BreakResult kFailed{BreakOutcome::kFailed,
                                      "kill: error 1, Operation not permitted"};
  const BreakCase cases[] = {
      {"all sent", {kSent, kSent, kSent}, {0, 0, 0}},
      {"none at all", {kNone, kNone, kNone}, {1, 0, 0}},
      {"still starting", {kNone, kNone, kSent, kSent}, {1, 0, 0, 0}},
      {"handler removed, then back", {kSent, kNone, kNone, kSent, kNone}, {0, 1, 0, 0, 1}},
      {"an ended target is not told", {kGone, kGone, kNone, kGone, kNone}, {0, 0, 1, 0, 0}},
      {"failures told once", {kFailed, kFailed, kFailed}, {2, 0, 0}},
      {"failure again after a sent one", {kFailed, kSent, kFailed, kFailed}, {2, 0, 2, 0}},
      {"each kind once", {kFailed, kNone, kFailed, kNone, kGone}, {2, 1, 0, 0, 0}},
  };
  for (const BreakCase& c : cases) {
    // A new platform and sender for each row, as the sender's flags would otherwise carry over
    // from one row to the next.
    platform::FakePlatform platform;
    platform.breakOutcomes.assign(c.results.begin(), c.results.end());
    BreakSender sender;
    TargetProcess target;
    target.processId = 4242;
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < c.results.size(); ++i) {
      sender.Send(platform, platform, target);
      // Expected after a warning too: the sender falls silent, but it goes on trying.
      expected.push_back("break:4242");
      if (c.warned[i] == 1) expected.push_back(std::string("warn:") + kNoReceiverWarning);
      if (c.warned[i] == 2)
        expected.push_back(std::string("warn:") + kBreakFailedWarning +
                           "kill: error 1, Operation not permitted. Said again only after a "
                           "break has gone out.");
    }
    // Comparing the whole list makes a warning too many fail like a missing one. "handler removed,
    // then back" gives 7 events: five breaks, with a warning after the second and the fifth.
    EXPECT_EQ(platform.events, expected) << c.name;
  }
}

TEST(BreakSenderTest, TheWarningNamesTheLikelyReasons) {
  const std::string text = kNoReceiverWarning;
  // Checks for the words that help the user, not for whole sentences, so the warning can be
  // reworded around them.
  for (const char* reason : {"SIGQUIT", "-Xrs", "JAVA_TOOL_OPTIONS", "starting", "ended"})
    EXPECT_NE(text.find(reason), std::string::npos) << reason;
}

}  // namespace
