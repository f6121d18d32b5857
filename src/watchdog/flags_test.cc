/*
 * Checks that a flag given alone gets exactly one printed answer and status 0, and that other
 * argument lists leave the fake platform untouched.
 */
#include "watchdog/flags.h"

#include <gtest/gtest.h>

#include "support/fake_platform.h"

namespace {

TEST(AnswerFlagTest, AFlagAloneIsAnsweredAndNothingElseHappens) {
  const std::pair<std::vector<std::string_view>, std::string> cases[] = {
      {{"--help"}, kUsage},
      {{"-h"}, kUsage},
      {{"--version"}, std::string("jvm-watchdog ") + WATCHDOG_VERSION + "\n"},
  };
  for (const auto& [arguments, printed] : cases) {
    platform::FakePlatform platform;
    // Present, so that a missing file cannot be why nothing opens it.
    platform.files["./config.dat"] = "CPU 5\n";
    EXPECT_EQ(AnswerFlag(platform, arguments), 0);
    // Printed, and nothing opened or started.
    EXPECT_EQ(platform.events, std::vector<std::string>{"print:" + printed});
  }
}

TEST(AnswerFlagTest, AnythingElseIsIgnoredAndTheWatchdogRuns) {
  // Near misses: a flag beside another word, another case, no dashes, and --versions, which a
  // comparison of prefixes alone would take for --version.
  const std::vector<std::vector<std::string_view>> cases = {
      {}, {"--help", "--version"}, {"-h", "x"}, {"--HELP"}, {"help"}, {"-v"}, {""}, {"--versions"}};
  for (const auto& arguments : cases) {
    platform::FakePlatform platform;
    EXPECT_EQ(AnswerFlag(platform, arguments), std::nullopt);
    EXPECT_TRUE(platform.events.empty());
  }
}

TEST(AnswerFlagTest, TheUsageListsEveryKeyAndTheExitStatuses) {
  const std::string usage = kUsage;
  for (const char* word : {"TIME", "CPU", "PARAMETERS", "URL", "THREADS", "SCOPE", "JAVA_HOME",
                           "config.dat", "Exit status", "127", "man jvm-watchdog"})
    EXPECT_NE(usage.find(word), std::string::npos) << word;
  // Digits and dots only: 1.2.3 passes, while 1.2-rc would give position 3, its hyphen, instead of
  // npos.
  EXPECT_EQ(std::string(WATCHDOG_VERSION).find_first_not_of("0123456789."), std::string::npos);
}

}  // namespace
