/*
 * Feeds fixed text to the parsers of proc_pid.h and checks what they read and what they refuse,
 * without opening a real /proc file. Where a test loops over cases, the input or a label goes into
 * the failure message, so a failing row can be told from the others. The parsers that look for a
 * labelled line are also given texts with similar labels, so a loose search for the label fails
 * here.
 */
#include "linux/proc_pid.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

// Linux's numbers, which the masks are written in.
constexpr int kHangUp = 1;
// Bit 2 of a mask, worth 4 in its last digit: the f that ends 2000000181005ccf has it, the 0 that
// ends 2000000181005cc0 does not.
constexpr int kQuit = 3;
// Bit 8, the lowest of the third digit from the right. That digit is c (binary 1100) in the JVM's
// mask, so the bit is clear; the kernel lets no process catch this signal.
constexpr int kKill = 9;

TEST(ParsePidStatTest, ReadsTheFieldsAfterANameWithBlanksAndParentheses) {
  // A parser that ended the name at the first ')' would take the 1 after "(worker)" for the state.
  const std::string_view line =
      "4242 (busy (worker) 1) R 1 4242 4242 34816 -1 4194560 8 0 0 0 175 23 0 0 20 0 1 0 "
      "100 0 0\n";
  platform::PidStat stat;
  ASSERT_TRUE(platform::ParsePidStat(line, stat));
  EXPECT_EQ(stat.name, "busy (worker) 1");
  EXPECT_EQ(stat.state, 'R');
  EXPECT_EQ(stat.parent, 1);
  EXPECT_EQ(stat.processGroup, 4242);
  // Ten numbers stand between the state and utime, so 175 and 23 are the 11th and 12th after it;
  // the thread count is the 17th and the start time the 19th.
  EXPECT_EQ(stat.userTicks, 175u);
  EXPECT_EQ(stat.systemTicks, 23u);
  EXPECT_EQ(stat.threads, 1u);
  EXPECT_EQ(stat.startTime, 100u);
}

TEST(ParsePidStatTest, ReadsTheStartTimeAfterANegativeNice) {
  platform::PidStat stat;
  // Here tpgid, cutime, cstime and nice are -1, -2, -4 and -5. Fields that are skipped must be
  // passed over with their sign, or the two values below would not be reached.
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
  // Leading zeros change nothing: 00023 is decimal 23, not octal 19.
  EXPECT_EQ(stat.systemTicks, 23u);
}

TEST(ParsePidStatTest, RefusesWhatIsNotAStatLine) {
  platform::PidStat stat;
  // The texts stop ever later: before the name, inside it, after the state, right before utime.
  // Only the result is checked, as a refused line promises nothing about `stat`.
  for (const std::string_view text :
       {"", "4242", "4242 (java", "4242 (java) S", "4242 (java) S 1 7 7 0 -1 0 0 0 0 0",
        // Cut before its start time.
        "4242 (java) S 1 7 7 0 -1 0 0 0 0 0 175 23 0 0 20 0 1 0"})
    EXPECT_FALSE(platform::ParsePidStat(text, stat)) << text;
}

TEST(ParseIdListTest, ReadsTheIdsOfAChildrenFile) {
  // An empty text is a success with no ids: a process without children is no error.
  const std::pair<std::string_view, std::vector<int>> cases[] = {
      {"", {}},
      {"4250 ", {4250}},
      {"4250 4251 99999 ", {4250, 4251, 99999}},
      // Pieces read one after another, and a line end.
      {"4250 4251 \n", {4250, 4251}},
      {"4194304", {4194304}},
  };
  for (const auto& [text, expected] : cases) {
    // The 7 is there beforehand to show that the ids are appended and that what the caller had
    // stays.
    std::vector<int> ids{7};
    EXPECT_TRUE(platform::ParseIdList(text, ids)) << text;
    std::vector<int> all{7};
    all.insert(all.end(), expected.begin(), expected.end());
    EXPECT_EQ(ids, all) << text;
  }
}

TEST(ParseIdListTest, RefusesWhatIsNoListOfIds) {
  // One bad piece refuses the list, even after a good id. 0 and -1 name no single process, and
  // 12345678901 is past the largest 32-bit int, 2147483647.
  for (const std::string_view text : {"x", "4250 x", "-1 ", "0 ", "12345678901 ", "42a "}) {
    std::vector<int> ids;
    EXPECT_FALSE(platform::ParseIdList(text, ids)) << text;
  }
}

TEST(SignalCaughtTest, ReadsTheBitOfTheSignalInTheCaughtMask) {
  // The blocked and ignored masks before SigCgt are all zero, so reading either by mistake would
  // fail the first two checks.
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
  // Signal 5 is bit 4, beyond the single digit given; bits that the text does not spell out count
  // as clear.
  EXPECT_FALSE(platform::SignalCaught("SigCgt:\t4\n", 5));
}

TEST(SignalCaughtTest, NoMaskMeansNotCaught) {
  // The last two texts hold kQuit's bit under another label, so a match inside a word or on the
  // wrong mask would answer true.
  for (const std::string_view text :
       {"", "Name:\tjava\n", "SigCgt:\t\n", "XSigCgt:\t4\n", "SigIgn:\t0000000000000004\n"})
    EXPECT_FALSE(platform::SignalCaught(text, kQuit)) << text;
  // No bit stands for signal 0: N-1 would be -1, which is no valid shift count.
  EXPECT_FALSE(platform::SignalCaught("SigCgt:\t4\n", 0));
}

// The NSpid line: the ids of a process or thread from the namespace of /proc
// down to its own.
TEST(NamespaceIdsTest, ReadsHowManyIdsTheNSpidLineHoldsAndTheLast) {
  struct Case {
    std::string_view what;
    std::string_view status;
    std::size_t count;
    std::optional<std::uint32_t> last;
  };
  const Case cases[] = {
      {"one namespace", "Pid:\t4242\nNSpid:\t4242\nNSpgid:\t4242\n", 1, 4242},
      {"a container's thread seen from its node",
       "Tgid:\t81234\nPid:\t81240\nNStgid:\t81234\t1\nNSpid:\t81240\t7\nNSpgid:\t81234\t1\n", 2, 7},
      {"three levels", "NSpid:\t90001\t5003\t12\n", 3, 12},
      {"blanks and tabs mixed, no line end", "NSpid: \t 90001  \t77", 2, 77},
      {"blanks after the last id", "NSpid:\t90001\t77 \t\nNSsid:\t1\n", 2, 77},
      {"the first line", "NSpid:\t3\t1\nName:\tjava\n", 2, 1},
      {"the largest pid", "NSpid:\t4194304\t4194304\n", 2, 4194304},
      // Kernels before 4.1 have no such line.
      {"missing", "Name:\tjava\nPid:\t4242\nPPid:\t1\n", 0, std::nullopt},
      {"empty text", "", 0, std::nullopt},
      {"only NSpgid", "NSpgid:\t4242\t1\n", 0, std::nullopt},
      {"not at a line's start", "XNSpid:\t4242\t1\n", 0, std::nullopt},
      {"no ids", "NSpid:\t\nName:\tjava\n", 0, std::nullopt},
      {"a word", "NSpid:\t4242\tjava\n", 0, std::nullopt},
      {"digits run into letters", "NSpid:\t4242\t7x\n", 0, std::nullopt},
      {"a sign", "NSpid:\t4242\t-7\n", 0, std::nullopt},
      {"zero", "NSpid:\t4242\t0\n", 0, std::nullopt},
      {"past the largest pid", "NSpid:\t4242\t4194305\n", 0, std::nullopt},
      {"past 64 bits", "NSpid:\t4242\t18446744073709551617\n", 0, std::nullopt},
  };
  for (const Case& c : cases) {
    // Both functions get the same text because they must agree: a count of 0 goes with no last id.
    // In the rows with a bad second id the first one is good, so the whole line is void rather
    // than counted as 1.
    EXPECT_EQ(platform::NamespaceIdCount(c.status), c.count) << c.what;
    EXPECT_EQ(platform::LastNamespaceId(c.status), c.last) << c.what;
  }
}

TEST(NamespaceIdsTest, ReadsTheLineOfAWholeStatusFile) {
  const std::string_view status =
      "Name:\tjava\nUmask:\t0022\nState:\tS (sleeping)\nTgid:\t200317\nNgid:\t0\n"
      "Pid:\t200321\nPPid:\t200300\nTracerPid:\t0\nUid:\t1000\t1000\t1000\t1000\n"
      "Gid:\t1000\t1000\t1000\t1000\nFDSize:\t256\nGroups:\t1000 \nNStgid:\t200317\t1\n"
      "NSpid:\t200321\t9\nNSpgid:\t200317\t1\nNSsid:\t200317\t1\nKthread:\t0\n"
      "VmPeak:\t 3355440 kB\nThreads:\t19\nSigCgt:\t2000000181005ccf\n";
  EXPECT_EQ(platform::NamespaceIdCount(status), 2u);
  // The NStgid line above also holds two ids but ends in 1, so 9 shows that the right line was
  // read.
  EXPECT_EQ(platform::LastNamespaceId(status), 9u);
  // The thread's process, from the Tgid line.
  EXPECT_EQ(platform::ThreadGroupId(status), 200317u);
  // The signal mask is read as before beside it.
  EXPECT_TRUE(platform::SignalCaught(status, kQuit));
}

TEST(ThreadGroupIdTest, ReadsTheTgidLine) {
  // The bound here is that of 32 bits, not the largest pid as for the NSpid ids: 4294967295 is
  // taken and one more is refused.
  const struct {
    std::string_view status;
    std::optional<std::uint32_t> process;
  } cases[] = {
      {"Name:\tjava\nTgid:\t4242\nPid:\t4250\n", 4242u},
      {"Tgid: \t 7\n", 7u},
      {"Name:\tjava\nTgid:\t4294967295\n", 4294967295u},
      {"Name:\tjava\nTgid:\t4294967296\n", std::nullopt},
      {"Name:\tjava\nTgid:\t\n", std::nullopt},
      {"Name:\tjava\nNStgid:\t4242\n", std::nullopt},
      {"Name:\tjava\n xTgid:\t4242\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::ThreadGroupId(c.status), c.process) << c.status;
}

}  // namespace
