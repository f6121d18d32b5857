#include "target/target.h"

#include <gtest/gtest.h>

#include "platform/fake_platform.h"

namespace {

TEST(LaunchTargetTest, StartsThePathWithTheParametersAsItsCommandLine) {
  platform::FakePlatform platform;
  TargetProcess target;
  ASSERT_TRUE(LaunchTarget(platform, "/jdk/bin/java", "java -jar a.jar\nhttp://u", target));
  EXPECT_EQ(platform.events,
            std::vector<std::string>{"launch:/jdk/bin/java|java -jar a.jar\nhttp://u"});
  EXPECT_EQ(target.processId, 4242u);
  EXPECT_EQ(target.threadId, 4243u);
  EXPECT_EQ(target.processHandle, 0x100u);
}

TEST(LaunchTargetTest, FailureIsToldAndLeavesTheRecordAlone) {
  platform::FakePlatform platform;
  platform.launchSucceeds = false;
  TargetProcess target;
  target.processId = 99;
  EXPECT_FALSE(LaunchTarget(platform, "(null)/bin/java", "", target));
  EXPECT_EQ(platform.EventsOf("message"), std::vector<std::string>{"Could not run the program."});
  EXPECT_EQ(target.processId, 99u);
}

TEST(LaunchTargetTest, AFailureSaysWhyWhereThePlatformTells) {
  platform::FakePlatform platform;
  platform.launchSucceeds = false;
  platform.launchFailure = "/opt/jdk/bin/java: No such file or directory";
  TargetProcess target;
  EXPECT_FALSE(LaunchTarget(platform, "/opt/jdk/bin/java", "java", target));
  EXPECT_EQ(platform.EventsOf("message"),
            std::vector<std::string>{
                "Could not run the program. (/opt/jdk/bin/java: No such file or directory)"});
}

struct BreakCase {
  const char* name;
  std::vector<platform::BreakOutcome> outcomes;
  // 1 where the break of the same index is followed by the warning.
  std::vector<int> warned;
};

// Every break is tried; a break that finds no receiver is told once, again
// only after one has gone out; a failure is never told.
TEST(BreakSenderTest, TellsOnceWhenNoProcessWouldSurviveTheBreak) {
  using platform::BreakOutcome;
  const BreakOutcome kSent = BreakOutcome::kSent;
  const BreakOutcome kNone = BreakOutcome::kNoReceiver;
  const BreakOutcome kFailed = BreakOutcome::kFailed;
  const BreakCase cases[] = {
      {"all sent", {kSent, kSent, kSent}, {0, 0, 0}},
      {"none at all", {kNone, kNone, kNone}, {1, 0, 0}},
      {"still starting", {kNone, kNone, kSent, kSent}, {1, 0, 0, 0}},
      {"handler removed, then back", {kSent, kNone, kNone, kSent, kNone}, {0, 1, 0, 0, 1}},
      {"failures are not told", {kFailed, kFailed, kNone, kFailed, kNone}, {0, 0, 1, 0, 0}},
  };
  for (const BreakCase& c : cases) {
    platform::FakePlatform platform;
    platform.breakOutcomes.assign(c.outcomes.begin(), c.outcomes.end());
    BreakSender sender;
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < c.outcomes.size(); ++i) {
      sender.Send(platform, 4242);
      expected.push_back("break:4242");
      if (c.warned[i]) expected.push_back(std::string("warn:") + kNoReceiverWarning);
    }
    EXPECT_EQ(platform.events, expected) << c.name;
  }
}

TEST(BreakSenderTest, TheWarningNamesTheLikelyReasons) {
  const std::string text = kNoReceiverWarning;
  for (const char* reason : {"SIGQUIT", "-Xrs", "JAVA_TOOL_OPTIONS", "starting", "ended"})
    EXPECT_NE(text.find(reason), std::string::npos) << reason;
}

}  // namespace
