/*
 * Checks the attach parsers on literal texts alone, so no JVM, socket or /proc file is needed.
 * Tables pair an input with the expected result and print the input when a row fails; single tests
 * cover the id lines and the library's path. Many rows sit right at a limit or differ from a good
 * input by one detail, so that a failure points at the one check that changed.
 */
#include "linux/attach_parsers.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using platform::AnswerStatus;
using namespace std::string_literals;

TEST(ReadAnswerStatusTest, TableOfLines) {
  struct Case {
    std::string answer;
    AnswerStatus::Shape shape;
    std::int64_t status;
    std::size_t length;
  };
  // The last two malformed rows guard different limits: twenty nines are past the largest status,
  // while 65 zeros without a line feed are one character over the 64 that may still wait for more.
  const Case cases[] = {
      {"0\n2025-01-01 10:00:00\nFull thread dump", AnswerStatus::Shape::kStatus, 0, 2},
      {"0\n", AnswerStatus::Shape::kStatus, 0, 2},
      {"101\n", AnswerStatus::Shape::kStatus, 101, 4},
      {"-1\nOperation not supported", AnswerStatus::Shape::kStatus, -1, 3},
      {" 0 \r\nbody", AnswerStatus::Shape::kStatus, 0, 5},
      {"", AnswerStatus::Shape::kIncomplete, 0, 0},
      {"0", AnswerStatus::Shape::kIncomplete, 0, 0},
      {"\n", AnswerStatus::Shape::kMalformed, 0, 0},
      {"-\n", AnswerStatus::Shape::kMalformed, 0, 0},
      {"0x1\n", AnswerStatus::Shape::kMalformed, 0, 0},
      {"Full thread dump\n", AnswerStatus::Shape::kMalformed, 0, 0},
      {"99999999999999999999\n", AnswerStatus::Shape::kMalformed, 0, 0},
      {std::string(65, '0'), AnswerStatus::Shape::kMalformed, 0, 0},
  };
  for (const Case& c : cases) {
    const AnswerStatus read = platform::ReadAnswerStatus(c.answer);
    EXPECT_EQ(read.shape, c.shape) << c.answer;
    // Status and length mean something only for a status line, so the zeros in the other rows are
    // fillers that are not compared.
    if (c.shape != AnswerStatus::Shape::kStatus) continue;
    EXPECT_EQ(read.status, c.status) << c.answer;
    EXPECT_EQ(read.length, c.length) << c.answer;
  }
}

// The effective ids (4242, 4343) differ from the real ones before them (1000, 100), and the last
// NSpid (12) differs from Pid (4321), so reading the wrong field shows up. The NSpgid line follows
// to show that its ids are not taken for NSpid's.
constexpr std::string_view kStatus =
    "Name:\tjava\nUmask:\t0022\nState:\tS (sleeping)\nTgid:\t4321\nNgid:\t0\nPid:\t4321\n"
    "PPid:\t4300\nTracerPid:\t0\nUid:\t1000\t4242\t4242\t4242\nGid:\t100\t4343\t4343\t4343\n"
    "FDSize:\t256\nGroups:\t100 \nNSpid:\t4321\t12\nNSpgid:\t4300\t1\n";

TEST(ReadAttachIdsTest, TheEffectiveIdsAndTheLastNamespaceId) {
  platform::AttachIds ids;
  ASSERT_TRUE(platform::ReadAttachIds(kStatus, ids));
  EXPECT_EQ(ids.effectiveUser, 4242u);
  EXPECT_EQ(ids.effectiveGroup, 4343u);
  EXPECT_EQ(ids.ownId, 12u);
  EXPECT_EQ(ids.groups, std::vector<std::uint32_t>{100});
}

// The supplementary groups, as the kernel writes them (each id followed by
// a blank); none where the line is empty or missing; a line cut or broken
// makes the whole unread, so that no request acts with groups half read.
TEST(ReadAttachIdsTest, TheSupplementaryGroups) {
  // Valid id lines stand before every row's groups, so a false can come only from the Groups line.
  const std::string ids = "Uid:\t0\t4242\t4242\t4242\nGid:\t0\t4343\t4343\t4343\n";
  struct Case {
    std::string groups;
    bool read;
    std::vector<std::uint32_t> expected;
  };
  // 4294967295 is the largest id taken and 4294967296 is one too many. "4 24 " holds whole ids but
  // no line feed, so nothing shows that the list is complete, and it fails as "4 24 2" does.
  const Case cases[] = {
      {"Groups:\t4 24 27 4294967295 \nNSpid:\t9\n", true, {4, 24, 27, 4294967295u}},
      {"Groups:\t\nNSpid:\t9\n", true, {}},
      {"Groups:\t7\n", true, {7}},
      {"", true, {}},
      {"Groups:\t4 24 2", false, {}},
      {"Groups:\t4 24 ", false, {}},
      {"Groups:\t4 x \n", false, {}},
      {"Groups:\t4 4294967296 \n", false, {}},
      {"Groups:\t4 12ab \n", false, {}},
  };
  for (const Case& c : cases) {
    platform::AttachIds read;
    EXPECT_EQ(platform::ReadAttachIds(ids + c.groups, read), c.read) << c.groups;
    // After a refusal the vector may still hold the ids before the break ("4 x" leaves 4), so it
    // is compared only when the read succeeded.
    if (c.read) {
      EXPECT_EQ(read.groups, c.expected) << c.groups;
    }
  }
}

// The text has no Groups line either, and the read still succeeds: only the Uid and Gid lines are
// required.
TEST(ReadAttachIdsTest, WithoutNSpidTheOwnIdIsNone) {
  platform::AttachIds ids;
  ASSERT_TRUE(platform::ReadAttachIds("Uid:\t0\t0\t0\t0\nGid:\t0\t0\t0\t0\n", ids));
  EXPECT_EQ(ids.effectiveUser, 0u);
  EXPECT_FALSE(ids.ownId.has_value());
}

TEST(ReadAttachIdsTest, MissingOrBrokenIdLinesReadAsNothing) {
  // The first two texts lack one of the two lines. The others keep a good Gid line and break Uid
  // alone: one field only, no digits, one past the largest id, letters behind the digits, and a
  // label that does not start its line.
  for (const std::string_view text :
       {"Gid:\t0\t0\t0\t0\n", "Uid:\t0\t0\t0\t0\n", "Uid:\t0\nGid:\t0\t0\n",
        "Uid:\t0\tx\nGid:\t0\t0\n", "Uid:\t0\t4294967296\nGid:\t0\t0\n",
        "Uid:\t0\t12ab\nGid:\t0\t0\n", "XUid:\t0\t0\nGid:\t0\t0\n"}) {
    platform::AttachIds ids;
    EXPECT_FALSE(platform::ReadAttachIds(text, ids)) << text;
  }
}

TEST(NamesJvmLibraryTest, OnlyAPathEndingInTheLibrary) {
  const std::string_view line =
      "7f3c4a000000-7f3c4a200000 r-xp 00000000 08:01 131 "
      "/usr/lib/jvm/java-17-openjdk-amd64/lib/server/libjvm.so";
  EXPECT_TRUE(platform::NamesJvmLibrary(std::string(line) + "\n"));
  // Without a line feed the path ends with the text, which counts as an end too.
  EXPECT_TRUE(platform::NamesJvmLibrary(line));
  EXPECT_TRUE(platform::NamesJvmLibrary(std::string(line) + " (deleted)\n"));
  // The first match is a longer file name, so this passes only if the search goes on to the second
  // line.
  EXPECT_TRUE(platform::NamesJvmLibrary("a /x/libjvm.so.bak\nb /lib/libjvm.so\n"));
  EXPECT_FALSE(platform::NamesJvmLibrary("7f 08:01 131 /usr/lib/libjvm.so.bak\n"));
  EXPECT_FALSE(platform::NamesJvmLibrary("7f 08:01 131 /usr/lib/libjvm.sox\n"));
  EXPECT_FALSE(platform::NamesJvmLibrary("7f 08:01 131 /usr/bin/python3\n"));
  EXPECT_FALSE(platform::NamesJvmLibrary(""));
}

TEST(AttachDisabledTest, TableOfCommandLinesAndEnvironments) {
  struct Case {
    std::string commandLine;
    std::string environment;
    bool disabled;
  };
  // The "s" suffix keeps the zero bytes inside the literals; without it the string would stop at
  // the first one and hold just "java". The second "java" row that turns the mechanism off lacks
  // its final zero byte, so the last argument has to be read up to the end of the text. Rows with
  // both options in one source and rows with them in two sources check separately that the later
  // one wins.
  const Case cases[] = {
      {"java\0-Xmx64m\0-cp\0.\0Main\0"s, "PATH=/bin\0"s, false},
      {"java\0-XX:+DisableAttachMechanism\0Main\0"s, "", true},
      {"java\0-XX:+DisableAttachMechanism"s, "", true},
      {"java\0-XX:+DisableAttachMechanism\0-XX:-DisableAttachMechanism\0Main\0"s, "", false},
      {"java\0-XX:-DisableAttachMechanism\0-XX:+DisableAttachMechanism\0Main\0"s, "", true},
      {"java\0-XX:+DisableAttachMechanismX\0Main\0"s, "", false},
      {"java\0X-XX:+DisableAttachMechanism\0Main\0"s, "", false},
      {"java\0Main\0"s, "JAVA_TOOL_OPTIONS=-Xss1m -XX:+DisableAttachMechanism\0"s, true},
      {"java\0Main\0"s, "JDK_JAVA_OPTIONS=\t-XX:+DisableAttachMechanism  \0"s, true},
      {"java\0Main\0"s, "_JAVA_OPTIONS=-XX:+DisableAttachMechanism\0"s, true},
      // The command line comes after JAVA_TOOL_OPTIONS and JDK_JAVA_OPTIONS.
      {"java\0-XX:-DisableAttachMechanism\0Main\0"s,
       "JAVA_TOOL_OPTIONS=-XX:+DisableAttachMechanism\0"s, false},
      {"java\0-XX:-DisableAttachMechanism\0Main\0"s,
       "JDK_JAVA_OPTIONS=-XX:+DisableAttachMechanism\0"s, false},
      {"java\0Main\0"s,
       "JAVA_TOOL_OPTIONS=-XX:+DisableAttachMechanism\0JDK_JAVA_OPTIONS=-XX:-DisableAttachMechanism\0"s,
       false},
      // _JAVA_OPTIONS comes last.
      {"java\0-XX:+DisableAttachMechanism\0Main\0"s, "_JAVA_OPTIONS=-XX:-DisableAttachMechanism\0"s,
       false},
      // Other variables and names are not read.
      {"java\0Main\0"s, "OTHER=-XX:+DisableAttachMechanism\0"s, false},
      {"java\0Main\0"s, "XJAVA_TOOL_OPTIONS=-XX:+DisableAttachMechanism\0"s, false},
      {"java\0Main\0"s, "JAVA_TOOL_OPTIONSX=-XX:+DisableAttachMechanism\0"s, false},
      {"", "", false},
  };
  // The zero bytes are printed as they are, so a failing row's arguments may appear run together.
  for (const Case& c : cases)
    EXPECT_EQ(platform::AttachDisabled(c.commandLine, c.environment), c.disabled)
        << c.commandLine << " | " << c.environment;
}

}  // namespace
