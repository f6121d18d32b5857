/*
 * Checks the line tests and readers of the dumps namespace against sample lines, without any
 * fixture or shared state. Most tests walk a table whose rows pair a line with the result wanted,
 * and print the line when a check fails, so a new case is usually just a new row. Many rows that
 * must fail differ from a good line in one place, which shows which part of the form is being held
 * to.
 */
#include "dumps/dump_lines.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <utility>

namespace {

using namespace dumps;

// One row of the table below: a line, the test to run on it and the answer wanted.
struct LineCase {
  // A short label printed on failure; it groups rows and need not be unique.
  const char* test;
  // Holds any of the line tests, as they share one signature: a string_view in, a bool out.
  std::function<bool(std::string_view)> is;
  std::string_view line;
  bool expected;
};

TEST(DumpLinesTest, TellsTheLinesADumpIsFoundBy) {
  // The time rows with one character too few or too many fail on length alone, while the row with
  // "T" in place of the space has the right length and fails on the fixed characters. All zeros
  // pass, since the form is checked and not the calendar. "Full thread dump:" fails because the
  // prefix ends with a space.
  const LineCase cases[] = {
      {"time", IsTimestampLine, "2026-12-15 12:23:52", true},
      {"time", IsTimestampLine, "0000-00-00 00:00:00", true},
      {"time", IsTimestampLine, "2026-12-15 12:23:5", false},
      {"time", IsTimestampLine, "2026-12-15 12:23:520", false},
      {"time", IsTimestampLine, "2026-12-15T12:23:52", false},
      {"time", IsTimestampLine, "2026-1a-15 12:23:52", false},
      {"time", IsTimestampLine, " 2026-12-15 12:23:5", false},
      {"time", IsTimestampLine, "", false},
      {"dump", IsFullThreadDumpLine,
       "Full thread dump OpenJDK 64-Bit Server VM (17.0.15+6-Debian-1deb12u1 mixed mode, sharing):",
       true},
      {"dump", IsFullThreadDumpLine, "Full thread dump OpenJDK 64-Bit Server VM", false},
      {"dump", IsFullThreadDumpLine, "Full thread dump:", false},
      {"dump", IsFullThreadDumpLine, " Full thread dump OpenJDK (17):", false},
      {"list", IsThreadListInfoLine, "Threads class SMR info:", true},
      {"list", IsThreadListInfoLine, "Threads class SMR info", false},
      {"list", IsJavaThreadListLine, "_java_thread_list=0x00007f968c0bcc00, length=9, elements={",
       true},
      {"list", IsJavaThreadListLine, "_to_delete_list=0x00007f968c0bcc00, length=9, elements={",
       false},
      {"list", IsJavaThreadListLine, "_java_thread_list=0x00007f968c0bcc00, length=9", false},
      {"jni", IsJniRefsLine, "JNI global refs: 4, weak refs: 0", true},
      {"jni", IsJniRefsLine, "JNI global references: 4", true},
      {"jni", IsJniRefsLine, " JNI global refs: 4, weak refs: 0", false},
      {"deadlock", IsDeadlockReportLine, "Found one Java-level deadlock:", true},
      {"deadlock", IsDeadlockReportLine, "Found one Java-level deadlock", false},
      {"count", IsDeadlockCountLine, "Found 1 deadlock.", true},
      {"count", IsDeadlockCountLine, "Found 12 deadlocks.", true},
      {"count", IsDeadlockCountLine, "Found one deadlock.", false},
      {"count", IsDeadlockCountLine, "Found 1 deadlock", false},
      {"count", IsDeadlockCountLine, "Found  1 deadlock.", false},
      {"heap", IsHeapLine, "Heap", true},
      {"heap", IsHeapLine, "Heap ", false},
      {"heap", IsHeapLine, " Heap", false},
      {"heap", IsHeapLine, "Heap:", false},
      {"metaspace", IsMetaspaceLine, " Metaspace       used 356K, committed 512K", true},
      {"metaspace", IsMetaspaceLine, "Metaspace       used 356K", false},
      {"metaspace", IsMetaspaceLine, "  class space    used 25K", false},
      {"frame", IsFrameLine, "\tat DumpFixture.spin(DumpFixture.java:13)", true},
      {"frame", IsFrameLine, "\t- locked <0x00000000ffd2bde0> (a java.lang.Object)", false},
      {"frame", IsFrameLine, "   java.lang.Thread.State: RUNNABLE", false},
      {"indented", IsIndented, " Metaspace", true},
      {"indented", IsIndented, "\tat x", true},
      {"indented", IsIndented, "Heap", false},
      {"indented", IsIndented, "", false},
      {"blank", IsBlank, "", true},
      {"blank", IsBlank, " ", false},
  };
  // EXPECT lets the loop go on, so one run reports every row that fails.
  for (const LineCase& c : cases) EXPECT_EQ(c.is(c.line), c.expected) << c.test << ": " << c.line;
}

TEST(DumpLinesTest, DropsOneCarriageReturnAtTheEnd) {
  EXPECT_EQ(WithoutCarriageReturn("Heap\r"), "Heap");
  // Just the last carriage return goes; the one before it counts as part of the line.
  EXPECT_EQ(WithoutCarriageReturn("Heap\r\r"), "Heap\r");
  EXPECT_EQ(WithoutCarriageReturn("He\rap"), "He\rap");
  // An empty line must come back as it is, since back() may not be called on it.
  EXPECT_EQ(WithoutCarriageReturn(""), "");
}

TEST(DumpLinesTest, ReadsTheAddressesOfTheListedJavaThreads) {
  std::unordered_set<std::uint64_t> addresses;
  // This line ends with a comma, as an element line does when more follow; the next call has the
  // last line's form, without one. Both add to the same set.
  EXPECT_TRUE(ReadAddresses("0x00007f968c017f10, 0x00007f968c095c30,", addresses));
  EXPECT_TRUE(ReadAddresses("0x00007f968c0bbd10", addresses));
  EXPECT_EQ(addresses, (std::unordered_set<std::uint64_t>{0x00007f968c017f10, 0x00007f968c095c30,
                                                          0x00007f968c0bbd10}));
  // Lines that must be refused whole. "0x, 0x1" has no digits in its first number, "0x1,,0x2" has
  // nothing between its commas, and the last number has seventeen hexadecimal digits, one more
  // than 64 bits hold.
  for (const std::string_view line :
       {"}", "", "0x, 0x1", "0x1 0x2", "0x1,,0x2", "00007f968c017f10", "0x10000000000000000",
        "_java_thread_list=0x00007f968c0bcc00, length=9, elements={"}) {
    std::unordered_set<std::uint64_t> none;
    EXPECT_FALSE(ReadAddresses(line, none)) << line;
    // "0x1 0x2" matters here: 0x1 is read before the missing comma is found, and still must not
    // reach the caller's set.
    EXPECT_TRUE(none.empty()) << line;
  }
}

TEST(DumpLinesTest, TakesTheLastIdsOnAThreadsLine) {
  // The ids wanted from a line, field for field as in ThreadIds; an empty optional means the line
  // does not give that id.
  struct Expected {
    std::uint64_t tid;
    std::optional<std::uint64_t> nid;
    std::optional<std::uint64_t> bracketed;
  };
  struct IdsCase {
    std::string_view line;
    // Empty when no tid on the line qualifies, which differs from a tid found without any id
    // beside it.
    std::optional<Expected> expected;
  };
  // Stands both for a whole result that is missing and for a single missing id.
  constexpr std::nullopt_t kNone = std::nullopt;
  // Rows with two tids check the search from the right: a later pair that cannot be read, such as
  // "tid=0xzz nid=3", gives way to the earlier one. "tid=0x1 nid=12" alone finds nothing, because
  // the tid must have a space before it. The row with nid=21711 and [21710] uses unequal ids to
  // show that each is read from its own place.
  const IdsCase cases[] = {
      {"\"dumps-busy\" #12 daemon prio=5 os_prio=0 cpu=1007.31ms elapsed=2.37s "
       "tid=0x00007f968c0b68d0 nid=0x1f7e runnable  [0x00007f9674ffc000]",
       Expected{0x00007f968c0b68d0u, 0x1f7eu, kNone}},
      {"\"dumps-busy\" #21 [8434] daemon prio=5 os_prio=0 cpu=717.34ms elapsed=2.21s "
       "tid=0x00007fed040bd4b0 nid=8434 runnable  [0x00007feccb6fd000]",
       Expected{0x00007fed040bd4b0u, 8434u, 8434u}},
      {"\"GC Thread#0\" os_prio=0 cpu=1.20ms elapsed=2.69s tid=0x00007f968c038810 nid=0x1f65 "
       "runnable  ",
       Expected{0x00007f968c038810u, 0x1f65u, kNone}},
      // The name's ids come first; the thread's are the last.
      {"\"fake\" #1 prio=5 os_prio=0 tid=0x1 nid=0x1 runnable\" #14 daemon prio=5 os_prio=0 "
       "cpu=0.34ms elapsed=2.35s tid=0x00007f968c0b9a40 nid=0x1f81 waiting on condition  "
       "[0x00007f9674dfd000]",
       Expected{0x00007f968c0b9a40u, 0x1f81u, kNone}},
      {"\"x\" os_prio=0 tid=0x1 nid=2", Expected{1u, 2u, kNone}},
      // A pair that is not one, after one that is.
      {"\"x\" os_prio=0 tid=0x1 nid=2 tid=0xzz nid=3", Expected{1u, 2u, kNone}},
      {"\"x\" os_prio=0 tid=0x1 nid=0x", kNone},
      {"\"x\" os_prio=0 tid=0x1 nid=12abc", kNone},
      {"\"x\" os_prio=0 tid=0x1  nid=12", kNone},
      {"\"x\" os_prio=0 tid=0x1 nid=12", Expected{1u, 12u, kNone}},
      {"\"x\" os_prio=0 tid=1 nid=12", kNone},
      {"tid=0x1 nid=12", kNone},
      {"\"main\" #1 prio=5", kNone},
      // A virtual thread's carrier: no nid=, no state, the id in brackets.
      {"\"ForkJoinPool-1-worker-1\" #28 [21710] daemon prio=5 os_prio=0 cpu=493.72ms "
       "elapsed=2.17s tid=0x00007f70900d0910  [0x00007f70474fd000]",
       Expected{0x00007f70900d0910u, kNone, 21710u}},
      // ... holding a hazard pointer.
      {"\"c\" #28 [21710] daemon prio=5 os_prio=0 tid=0x10  _threads_hazard_ptr=0x20 [0x30]",
       Expected{0x10u, kNone, 21710u}},
      // ... without brackets: the line ends, with no id to find it by.
      {"\"c\" #28 daemon prio=5 os_prio=0 tid=0x10  [0x30]", Expected{0x10u, kNone, kNone}},
      // Brackets and a number in the name are not the thread's.
      {"\"a\" #1 [99] b\" #28 [21710] prio=5 os_prio=0 tid=0x10  [0x30]",
       Expected{0x10u, kNone, 21710u}},
      {"\"a\" #1 [99] b\" prio=5 os_prio=0 tid=0x10  [0x30]", Expected{0x10u, kNone, kNone}},
      {"\"c\" #28 [21710] prio=5 os_prio=0 tid=0x10 nid=21711 runnable  [0x30]",
       Expected{0x10u, 21711u, 21710u}},
      // A carrier's line ends with its stack's address, and nothing else.
      {"\"c\" #28 [21710] prio=5 os_prio=0 tid=0x10  [0x30] x", kNone},
      {"\"c\" #28 [21710] prio=5 os_prio=0 tid=0x10  [0x30", kNone},
      {"\"c\" #28 [21710] prio=5 os_prio=0 tid=0x10  [0xzz]", kNone},
      {"\"c\" #28 [21710] prio=5 os_prio=0 tid=0x10[0x30]", kNone},
      {"\"c\" #28 [21710] prio=5 os_prio=0 tid=0x10 ", kNone},
      {"\"c\" #28 [21710x] prio=5 os_prio=0 tid=0x10  [0x30]", Expected{0x10u, kNone, kNone}},
  };
  for (const IdsCase& c : cases) {
    const std::optional<ThreadIds> ids = LastThreadIds(c.line);
    // ASSERT ends the test here on a mismatch, since the checks below read c.expected and that
    // must not happen when it is empty.
    ASSERT_EQ(ids.has_value(), c.expected.has_value()) << c.line;
    if (ids) {
      EXPECT_EQ(ids->tid, c.expected->tid) << c.line;
      EXPECT_EQ(ids->nid, c.expected->nid) << c.line;
      EXPECT_EQ(ids->bracketed, c.expected->bracketed) << c.line;
    }
  }
}

TEST(DumpLinesTest, AThreadIsNamedByEitherOfItsIds) {
  ThreadIds ids;
  // An empty optional equals no number, so a thread without ids is not named by 0, even though
  // Id() gives 0 for it.
  EXPECT_FALSE(ids.Names(0));
  ids.nid = 7;
  EXPECT_TRUE(ids.Names(7));
  EXPECT_FALSE(ids.Names(8));
  EXPECT_EQ(ids.Id(), 7u);
  ids.bracketed = 8;
  // With both ids set, nid comes before the one in brackets.
  EXPECT_EQ(ids.Id(), 7u);
  // With nid gone, Names and Id must fall back to the bracketed 8, and 7 must no longer match.
  ids.nid.reset();
  EXPECT_TRUE(ids.Names(8));
  EXPECT_FALSE(ids.Names(7));
  EXPECT_EQ(ids.Id(), 8u);
  ids.bracketed.reset();
  EXPECT_EQ(ids.Id(), 0u);
}

TEST(DumpLinesTest, KnowsTheLineBeforeAMountedVirtualThreadsFrames) {
  // The number must end the line, so a trailing space fails. The long number does not fit in 32
  // bits and must still be read. Two leading spaces instead of three fail the prefix.
  const std::pair<std::string_view, bool> cases[] = {
      {"   Mounted virtual thread #27", true},   {"   Mounted virtual thread #1234567890123", true},
      {"   Mounted virtual thread #", false},    {"   Mounted virtual thread #27 ", false},
      {"   Mounted virtual thread #x", false},   {"  Mounted virtual thread #27", false},
      {"   Carrying virtual thread #27", false}, {"\tat Mounted virtual thread #27", false},
  };
  for (const auto& [line, expected] : cases) {
    EXPECT_EQ(dumps::IsMountedVirtualThreadLine(line), expected) << line;
  }
}

}  // namespace
