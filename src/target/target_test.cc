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

TEST(SendBreakToGroupTest, SendsOneBreakToTheGroupWhateverTheOutcome) {
  platform::FakePlatform platform;
  SendBreakToGroup(platform, 4242);
  platform.breakSucceeds = false;
  SendBreakToGroup(platform, 4242);
  EXPECT_EQ(platform.events, (std::vector<std::string>{"break:4242", "break:4242"}));
  EXPECT_TRUE(platform.EventsOf("message").empty());
}

}  // namespace
