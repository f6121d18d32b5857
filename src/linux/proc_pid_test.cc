#include "linux/proc_pid.h"

#include <gtest/gtest.h>

namespace {

// Linux's numbers, which the masks are written in.
constexpr int kHangUp = 1;
constexpr int kQuit = 3;
constexpr int kKill = 9;

TEST(ParsePidStatTest, ReadsTheFieldsAfterANameWithBlanksAndParentheses) {
  const std::string_view line =
      "4242 (busy (worker) 1) R 1 4242 4242 34816 -1 4194560 8 0 0 0 175 23 0 0 20 0 1 0 "
      "100 0 0\n";
  platform::PidStat stat;
  ASSERT_TRUE(platform::ParsePidStat(line, stat));
  EXPECT_EQ(stat.name, "busy (worker) 1");
  EXPECT_EQ(stat.state, 'R');
  EXPECT_EQ(stat.parent, 1);
  EXPECT_EQ(stat.processGroup, 4242);
  EXPECT_EQ(stat.userTicks, 175u);
  EXPECT_EQ(stat.systemTicks, 23u);
  EXPECT_EQ(stat.threads, 1u);
  EXPECT_EQ(stat.startTime, 100u);
}

TEST(ParsePidStatTest, ReadsTheStartTimeAfterANegativeNice) {
  platform::PidStat stat;
  ASSERT_TRUE(platform::ParsePidStat(
      "77 (java) S 1 77 77 0 -1 4194560 8 0 0 0 3 1 -2 -4 15 -5 19 0 987654321 0 0\n", stat));
  EXPECT_EQ(stat.threads, 19u);
  EXPECT_EQ(stat.startTime, 987654321u);
}

TEST(ParsePidStatTest, TimesPastSixtyFourBitsWrapAround) {
  // utime 2^64 + 5 reads as 5, as it always has; a negative group keeps its sign.
  const std::string_view line =
      "7 (java) S 1 -7 7 0 -1 0 0 0 0 0 18446744073709551621 00023 0 0 20 0 1 0 100\n";
  platform::PidStat stat;
  ASSERT_TRUE(platform::ParsePidStat(line, stat));
  EXPECT_EQ(stat.processGroup, -7);
  EXPECT_EQ(stat.userTicks, 5u);
  EXPECT_EQ(stat.systemTicks, 23u);
}

TEST(ParsePidStatTest, RefusesWhatIsNotAStatLine) {
  platform::PidStat stat;
  for (const std::string_view text :
       {"", "4242", "4242 (java", "4242 (java) S", "4242 (java) S 1 7 7 0 -1 0 0 0 0 0",
        // Cut before its start time.
        "4242 (java) S 1 7 7 0 -1 0 0 0 0 0 175 23 0 0 20 0 1 0"})
    EXPECT_FALSE(platform::ParsePidStat(text, stat)) << text;
}

TEST(ParseIdListTest, ReadsTheIdsOfAChildrenFile) {
  const std::pair<std::string_view, std::vector<int>> cases[] = {
      {"", {}},
      {"4250 ", {4250}},
      {"4250 4251 99999 ", {4250, 4251, 99999}},
      // Pieces read one after another, and a line end.
      {"4250 4251 \n", {4250, 4251}},
      {"4194304", {4194304}},
  };
  for (const auto& [text, expected] : cases) {
    std::vector<int> ids{7};
    EXPECT_TRUE(platform::ParseIdList(text, ids)) << text;
    std::vector<int> all{7};
    all.insert(all.end(), expected.begin(), expected.end());
    EXPECT_EQ(ids, all) << text;
  }
}

TEST(ParseIdListTest, RefusesWhatIsNoListOfIds) {
  for (const std::string_view text : {"x", "4250 x", "-1 ", "0 ", "12345678901 ", "42a "}) {
    std::vector<int> ids;
    EXPECT_FALSE(platform::ParseIdList(text, ids)) << text;
  }
}

TEST(SignalCaughtTest, ReadsTheBitOfTheSignalInTheCaughtMask) {
  const std::string_view jvm =
      "Name:\tjava\nSigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n"
      "SigCgt:\t2000000181005ccf\nCapInh:\t0000000000000000\n";
  EXPECT_TRUE(platform::SignalCaught(jvm, kQuit));
  EXPECT_TRUE(platform::SignalCaught(jvm, kHangUp));
  EXPECT_FALSE(platform::SignalCaught(jvm, kKill));
  // A JVM started with -Xrs, and a zombie, catch no kQuit.
  EXPECT_FALSE(platform::SignalCaught("SigCgt:\t2000000181005cc0\n", kQuit));
  EXPECT_FALSE(platform::SignalCaught("SigCgt:\t0000000000000000\n", kQuit));
  // The last digit holds signals 1 to 4.
  EXPECT_TRUE(platform::SignalCaught("SigCgt:\t4\n", kQuit));
  EXPECT_FALSE(platform::SignalCaught("SigCgt:\t4\n", 5));
}

TEST(SignalCaughtTest, NoMaskMeansNotCaught) {
  for (const std::string_view text :
       {"", "Name:\tjava\n", "SigCgt:\t\n", "XSigCgt:\t4\n", "SigIgn:\t0000000000000004\n"})
    EXPECT_FALSE(platform::SignalCaught(text, kQuit)) << text;
  EXPECT_FALSE(platform::SignalCaught("SigCgt:\t4\n", 0));
}

}  // namespace
