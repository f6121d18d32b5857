/*
 * Runs ThreadsInDump over fixture dumps and compares the threads it returns with the expected
 * lines, ids and bodies. Many checks find their thread by nid through WithNid, which may return
 * null, so an ASSERT stops the test before the pointer is used. Between them the tests cover names
 * with line feeds, decimal ids, carriage returns, dumps cut short and a thread carrying a virtual
 * one.
 */
#include "dumps/dump_threads.h"

#include <gtest/gtest.h>

#include <string>

#include "dumps/testdata/fixtures.h"

namespace {

using dumps::DumpThread;
using dumps::ThreadsInDump;
using Lines = std::vector<std::string_view>;

// The result points into the vector, so it holds only while the vector lives unchanged. A thread
// whose nid is nullopt matches no number and has to be reached by index.
const DumpThread* WithNid(const std::vector<DumpThread>& threads, std::uint64_t nid) {
  for (const DumpThread& thread : threads)
    if (thread.ids.nid == nid) return &thread;
  return nullptr;
}

TEST(ThreadsInDumpTest, ReadsEachThreadWithItsLinesAndBody) {
  const std::string_view dump = dumps::testdata::Fixture("jdk17");
  const std::vector<DumpThread> threads = ThreadsInDump(dump);
  // 9 Java threads, 7 of HotSpot's.
  ASSERT_EQ(threads.size(), 16u);
  const DumpThread* busy = WithNid(threads, 0x1f7e);
  ASSERT_NE(busy, nullptr);
  EXPECT_EQ(busy->line,
            Lines{"\"dumps-busy\" #12 daemon prio=5 os_prio=0 cpu=1007.31ms elapsed=2.37s "
                  "tid=0x00007f968c0b68d0 nid=0x1f7e runnable  [0x00007f9674ffc000]"});
  EXPECT_EQ(busy->ids.tid, 0x00007f968c0b68d0u);
  // The parentheses around Lines keep the commas between its strings from splitting the macro's
  // arguments.
  EXPECT_EQ(busy->body, (Lines{"   java.lang.Thread.State: RUNNABLE",
                               "\tat DumpFixture.spin(DumpFixture.java:13)",
                               "\tat DumpFixture$$Lambda$1/0x00007f9620000a08.run(Unknown Source)",
                               "\tat java.lang.Thread.run(java.base@17.0.15/Thread.java:840)"}));
  // A name with a line feed and quotes: two lines, the ids of the second's end.
  const DumpThread* named = WithNid(threads, 0x1f81);
  ASSERT_NE(named, nullptr);
  ASSERT_EQ(named->line.size(), 2u);
  EXPECT_EQ(named->line[0], "\"a");
  EXPECT_EQ(named->line[1].substr(0, 25), "\"fake\" #1 prio=5 os_prio=");
  // Four lines of a name, then the thread's.
  const DumpThread* heapNamed = WithNid(threads, 0x1f83);
  ASSERT_NE(heapNamed, nullptr);
  EXPECT_EQ(heapNamed->line.size(), 5u);
  EXPECT_EQ(heapNamed->body.size(), 5u);
  // No thread for the ids in a name.
  EXPECT_EQ(WithNid(threads, 0x1), nullptr);
  // HotSpot's own: its line alone.
  const DumpThread* gc = WithNid(threads, 0x1f65);
  ASSERT_NE(gc, nullptr);
  // The two spaces at the end are part of the expected text: trailing blanks stay on a thread's
  // line.
  EXPECT_EQ(gc->line, Lines{"\"GC Thread#0\" os_prio=0 cpu=1.20ms elapsed=2.69s "
                            "tid=0x00007f968c038810 nid=0x1f65 runnable  "});
  EXPECT_TRUE(gc->body.empty());
}

TEST(ThreadsInDumpTest, ReadsDecimalIdsAndCarriageReturns) {
  std::string dump;
  // The converted text needs a named string that lasts through the checks, because the threads
  // hold views into it.
  for (const char c : dumps::testdata::Fixture("temurin25"))
    dump += c == '\n' ? std::string("\r\n") : std::string(1, c);
  const std::vector<DumpThread> threads = ThreadsInDump(dump);
  ASSERT_EQ(threads.size(), 16u);
  const DumpThread* busy = WithNid(threads, 8434);
  ASSERT_NE(busy, nullptr);
  EXPECT_EQ(busy->line[0].substr(0, 23), "\"dumps-busy\" #21 [8434]");
  // A carriage return left on the line would be its last character instead of the bracket.
  EXPECT_EQ(busy->line[0].back(), ']');
  ASSERT_FALSE(busy->body.empty());
  EXPECT_EQ(busy->body[1], "\tat DumpFixture.spin(DumpFixture.java:13)");
}

TEST(ThreadsInDumpTest, ReadsADumpCutShortAsFarAsItCame) {
  const std::string_view dump = dumps::testdata::Fixture("jdk17");
  const std::vector<DumpThread> threads =
      ThreadsInDump(dump.substr(0, dump.find("\"dumps-waiter\"")));
  ASSERT_EQ(threads.size(), 5u);
  EXPECT_EQ(threads.back().ids.nid, 0x1f7eu);
  EXPECT_TRUE(ThreadsInDump("").empty());
  // Starting at the main thread leaves out the time line, so the header check fails and no threads
  // are read.
  EXPECT_TRUE(ThreadsInDump(dump.substr(dump.find("\"main\""))).empty());
}

TEST(ThreadsInDumpTest, ReadsAVirtualThreadsCarrierAsOneThread) {
  const std::vector<DumpThread> threads =
      ThreadsInDump(dumps::testdata::Fixture("temurin25-virtual"));
  // 4 Java threads, 7 of HotSpot's.
  ASSERT_EQ(threads.size(), 11u);
  const DumpThread& carrier = threads[3];
  EXPECT_EQ(carrier.line, Lines{"\"ForkJoinPool-1-worker-1\" #28 [21710] daemon prio=5 os_prio=0 "
                                "cpu=493.72ms elapsed=2.17s tid=0x00007f70900d0910  "
                                "[0x00007f70474fd000]"});
  EXPECT_EQ(carrier.ids.tid, 0x00007f70900d0910u);
  // This line has no nid= field, only a number in brackets, so just bracketed is set; the VM
  // Thread below is the reverse case.
  EXPECT_EQ(carrier.ids.nid, std::nullopt);
  EXPECT_EQ(carrier.ids.bracketed, 21710u);
  // The line naming the virtual thread, the carrier's 10 frames, the line
  // before the virtual thread's, its 13 frames and a lock line.
  ASSERT_EQ(carrier.body.size(), 26u);
  EXPECT_EQ(carrier.body[0], "   Carrying virtual thread #27");
  // Index 11 follows from the counts: the carrying line is 0, the ten frames are 1 to 10, and the
  // virtual thread's frames start at 12.
  EXPECT_EQ(carrier.body[11], "   Mounted virtual thread #27");
  EXPECT_EQ(carrier.body[12], "\tat DumpFixture.spin(DumpFixture.java:15)");
  EXPECT_EQ(carrier.body.back(),
            "\tat jdk.internal.vm.Continuation.enter(java.base@25.0.3/Continuation.java:316)");
  // HotSpot's own after it, each a thread of its own.
  EXPECT_EQ(threads[4].line[0].substr(0, 11), "\"VM Thread\"");
  EXPECT_EQ(threads[4].ids.nid, 21691u);
  EXPECT_EQ(threads[4].ids.bracketed, std::nullopt);
}

}  // namespace
