/*
 * Each test gives BusiestThreadStacks a dump and a hand-written BusiestList, then checks the text
 * that comes back. The dumps are fixtures, some of them altered in memory, or are put together in
 * the test. A list holds the process id, the span in milliseconds (or none) and the threads, each
 * with its id, the name used if the dump lacks it, and its processor time in units of 100 ns.
 * Threads are looked up by id, so several lists leave the name empty. Where a test cuts the text
 * at the first line feed, it skips the heading, which only the first test compares in full with
 * the rest.
 */
#include "dumps/busy_stacks.h"

#include <gtest/gtest.h>

#include <string>

#include "dumps/testdata/fixtures.h"

namespace {

using dumps::BusiestList;
using dumps::BusiestThreadStacks;

// Only printed in the heading: BusiestThreadStacks gets the dump's bytes as an argument and opens
// no file of this name.
constexpr std::string_view kFile = "threaddump-20261215-122352.000-8032.txt";

// Covers in one list the cases a thread can meet: plain frames, no Java frames, frames with lock
// lines, and an id the dump doesn't have. The output keeps the list's order.
TEST(BusiestThreadStacksTest, ShowsEachListedThreadAsTheDumpShowsIt) {
  const std::string_view dump = dumps::testdata::Fixture("jdk17");
  // The shares follow from the span of 2000 ms: 19'960'000 units of 100 ns are 1996 ms, so 99.8%,
  // and 100'000 are 10 ms, so 0.5%. "C2 CompilerThre" is cut to 15 characters, yet the full name
  // is expected below, because a thread that is found shows its line from the dump and not the
  // list's name.
  const BusiestList list{8032,
                         2000,
                         {{0x1f7e, "dumps-busy", 19'960'000},
                          {0x1f75, "C2 CompilerThre", 100'000},
                          {0x1f80, "dumps-waiter", 0},
                          {12345, "gone-thread", 0},
                          {0x1f65, "GC Thread#0", 0}}};
  // The compiler and GC threads have no frame lines, so their own line stands alone. The two
  // spaces that end the GC thread's line are part of the dump and have to be kept.
  EXPECT_EQ(
      BusiestThreadStacks(dump, kFile, list),
      "Stacks of the busiest threads, from threaddump-20261215-122352.000-8032.txt:\n"
      "\n"
      "   99.8% of one processor:\n"
      "\"dumps-busy\" #12 daemon prio=5 os_prio=0 cpu=1007.31ms elapsed=2.37s "
      "tid=0x00007f968c0b68d0 nid=0x1f7e runnable  [0x00007f9674ffc000]\n"
      "   java.lang.Thread.State: RUNNABLE\n"
      "\tat DumpFixture.spin(DumpFixture.java:13)\n"
      "\tat DumpFixture$$Lambda$1/0x00007f9620000a08.run(Unknown Source)\n"
      "\tat java.lang.Thread.run(java.base@17.0.15/Thread.java:840)\n"
      "\n"
      "    0.5% of one processor:\n"
      "\"C2 CompilerThread0\" #7 daemon prio=9 os_prio=0 cpu=9.41ms elapsed=2.48s "
      "tid=0x00007f968c0a2c10 nid=0x1f75 waiting on condition  [0x0000000000000000]\n"
      "\n"
      "    0.0% of one processor:\n"
      "\"dumps-waiter\" #13 daemon prio=5 os_prio=0 cpu=0.39ms elapsed=2.35s "
      "tid=0x00007f968c0b86f0 nid=0x1f80 in Object.wait()  [0x00007f9674efd000]\n"
      "   java.lang.Thread.State: WAITING (on object monitor)\n"
      "\tat java.lang.Object.wait(java.base@17.0.15/Native Method)\n"
      "\t- waiting on <0x00000000ffd2bde0> (a java.lang.Object)\n"
      "\tat java.lang.Object.wait(java.base@17.0.15/Object.java:338)\n"
      "\tat DumpFixture.lambda$main$0(DumpFixture.java:50)\n"
      "\t- locked <0x00000000ffd2bde0> (a java.lang.Object)\n"
      "\tat DumpFixture$$Lambda$2/0x00007f9620000c28.run(Unknown Source)\n"
      "\tat java.lang.Thread.run(java.base@17.0.15/Thread.java:840)\n"
      "\n"
      "    0.0% of one processor:\n"
      "nid=0x3039  nid=12345  \"gone-thread\": not in the dump (it may have ended before it)\n"
      "\n"
      "    0.0% of one processor:\n"
      "\"GC Thread#0\" os_prio=0 cpu=1.20ms elapsed=2.69s tid=0x00007f968c038810 nid=0x1f65 "
      "runnable  \n");
}

// The id stands in this dump in decimal, in brackets and after nid=, where the JDK 17 dump has it
// in hexadecimal.
TEST(BusiestThreadStacksTest, FindsTheBusyThreadByItsDecimalId) {
  // Temurin 25, with the line ends Windows gives.
  std::string dump;
  // The expected text has plain line feeds only, so a carriage return that got through to the
  // stacks would fail the comparison.
  for (const char c : dumps::testdata::Fixture("temurin25"))
    dump += c == '\n' ? std::string("\r\n") : std::string(1, c);
  // Without a span there is nothing to take a share of, so the time itself is shown: 7'173'400 /
  // 10'000 is 717 in whole milliseconds, the rest dropped.
  const std::string text =
      BusiestThreadStacks(dump, kFile, BusiestList{8386, std::nullopt, {{8434, "", 7'173'400}}});
  EXPECT_EQ(text.substr(text.find('\n') + 1),
            "\n"
            "  717 ms of processor time:\n"
            "\"dumps-busy\" #21 [8434] daemon prio=5 os_prio=0 cpu=717.34ms elapsed=2.21s "
            "tid=0x00007fed040bd4b0 nid=8434 runnable  [0x00007feccb6fd000]\n"
            "   java.lang.Thread.State: RUNNABLE\n"
            "\tat DumpFixture.spin(DumpFixture.java:13)\n"
            "\tat DumpFixture$$Lambda/0x0000000097040210.run(Unknown Source)\n"
            "\tat java.lang.Thread.runWith(java.base@25.0.3/Thread.java:1487)\n"
            "\tat java.lang.Thread.run(java.base@25.0.3/Thread.java:1474)\n");
}

// Guards the lookup by id against a plain text search: a thread's name can hold a line feed and
// text that looks just like the end of a thread's line.
TEST(BusiestThreadStacksTest, AnIdInANameIsNotTheThreads) {
  // The thread named "a\n\"fake\" #1 ... tid=0x1 nid=0x1 runnable".
  const std::string_view dump = dumps::testdata::Fixture("jdk17");
  // The id 1 occurs in this dump only inside that name, so the right answer is that the thread is
  // not there. It differs from the process id 8032, so the ending about a native thread doesn't
  // apply either.
  const std::string text = BusiestThreadStacks(dump, kFile, BusiestList{8032, 200, {{1, "a", 0}}});
  EXPECT_NE(text.find("nid=0x1  nid=1  \"a\": not in the dump"), std::string::npos) << text;
  // With the busy thread's id in the name, the busy thread is still found.
  std::string forged(dump);
  // The quote at the end is the one that closes the name, which ties the match to the text inside
  // the name.
  const std::string inName = "tid=0x1 nid=0x1 runnable\"";
  // std::string::replace throws for a position of npos, so a changed fixture is caught here with a
  // clear failure.
  ASSERT_NE(forged.find(inName), std::string::npos);
  forged.replace(forged.find(inName), inName.size(), "tid=0x1 nid=0x1f7e runnable\"");
  const std::string busy =
      BusiestThreadStacks(forged, kFile, BusiestList{8032, 200, {{0x1f7e, "", 0}}});
  // The forged thread's line begins with "a, so finding that would mean the id in its name had
  // been taken for its own.
  EXPECT_EQ(busy.find("\"a"), std::string::npos) << busy;
  EXPECT_NE(busy.find("\n\"dumps-busy\" #12 "), std::string::npos) << busy;
  EXPECT_NE(busy.find("\tat DumpFixture.spin(DumpFixture.java:13)\n"), std::string::npos) << busy;
}

TEST(BusiestThreadStacksTest, ThreadsNamesReachTheOutputPrintable) {
  // The busy thread named to set the terminal's title and clear its screen,
  // in the dump and in the list; and a thread the dump does not show.
  const std::string title = "\x1b]0;pwned\x07\x1b[2J";
  // The fixture is copied because the name is replaced in it. The id after nid= stays as it was,
  // so the thread is still found.
  std::string dump(dumps::testdata::Fixture("jdk17"));
  ASSERT_NE(dump.find("\"dumps-busy\" #12"), std::string::npos);
  // 12 is the length of "dumps-busy" with its two quotes. The " #12 " after it stays, and the
  // comparison below cuts the text there.
  dump.replace(dump.find("\"dumps-busy\" #12"), 12, '"' + title + '"');
  const std::string text = BusiestThreadStacks(
      dump, kFile, BusiestList{8032, 2000, {{0x1f7e, title, 19'960'000}, {12345, title, 0}}});
  EXPECT_EQ(text.substr(0, text.find(" #12 ")),
            "Stacks of the busiest threads, from threaddump-20261215-122352.000-8032.txt:\n"
            "\n"
            "   99.8% of one processor:\n"
            "\"\\x1b]0;pwned\\x07\\x1b[2J\"");
  EXPECT_NE(text.find("\n\tat DumpFixture.spin(DumpFixture.java:13)\n"), std::string::npos) << text;
  // This name takes another way than the one above: it comes from the list through ThreadNameText,
  // while the busy thread's name is part of a dump line that AppendLine makes printable. Both ways
  // have to show the control bytes as text.
  EXPECT_NE(text.find("\nnid=0x3039  nid=12345  \"\\x1b]0;pwned\\x07\\x1b[2J\": not in the dump"),
            std::string::npos)
      << text;
  // Looks for the raw bytes in the whole text, so that a way into the output not compared above is
  // covered too.
  EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
  EXPECT_EQ(text.find('\x07'), std::string::npos) << text;
}

// The limit counts frames and not lines: a lock line goes with the frame above it, shown or left
// out, and is in neither count.
TEST(BusiestThreadStacksTest, ShowsTheFirstFramesWithTheirLocks) {
  std::string dump =
      "2026-12-15 12:23:52\n"
      "Full thread dump OpenJDK 64-Bit Server VM (17.0.15+6-Debian-1deb12u1 mixed mode):\n"
      "\n"
      "Threads class SMR info:\n"
      "_java_thread_list=0x00007f968c0bcc00, length=1, elements={\n"
      "0x00007f968c0b68d0\n"
      "}\n"
      "\n"
      "\"deep\" #12 prio=5 os_prio=0 tid=0x00007f968c0b68d0 nid=0x1f7e runnable  [0x0]\n"
      "   java.lang.Thread.State: RUNNABLE\n";
  // Twelve frames are two more than kMostFrames, and frames 10 to 12 each hold a lock, so the
  // limit falls between two frames that both have one. The lock of frame 10 must be shown and
  // those of 11 and 12 must not.
  for (int frame = 1; frame <= 12; ++frame) {
    dump += "\tat Deep.f" + std::to_string(frame) + "(Deep.java:" + std::to_string(frame) + ")\n";
    if (frame >= 10) dump += "\t- locked <0x" + std::to_string(frame) + "> (a Deep)\n";
  }
  // The line feed in front makes the empty line that parts the thread's body from what follows.
  // The expected text ends before the JNI line, so it must not be taken for a part of the body.
  dump += "\nJNI global refs: 4, weak refs: 0\n\n";
  std::string expected =
      "\n   50.0% of one processor:\n"
      "\"deep\" #12 prio=5 os_prio=0 tid=0x00007f968c0b68d0 nid=0x1f7e "
      "runnable  [0x0]\n"
      "   java.lang.Thread.State: RUNNABLE\n";
  for (int frame = 1; frame <= 10; ++frame)
    expected +=
        "\tat Deep.f" + std::to_string(frame) + "(Deep.java:" + std::to_string(frame) + ")\n";
  // Frames 11 and 12 give the count of 2; their two lock lines are dropped without being counted.
  // Were lock lines counted as well, this would say 4.
  expected += "\t- locked <0x10> (a Deep)\n\t... 2 more frames\n";
  const std::string text =
      BusiestThreadStacks(dump, kFile, BusiestList{1, 1000, {{0x1f7e, "deep", 5'000'000}}});
  EXPECT_EQ(text.substr(text.find('\n') + 1), expected);
}

// A dump of one thread, its id nid=0x1f7e: `threadLine`, then `body`.
std::string OneThreadDump(const std::string& threadLine, const std::string& body) {
  // The body has to end in a line feed: only then does the one before "JNI global refs" make an
  // empty line after the thread.
  return "2026-12-15 12:23:52\n"
         "Full thread dump OpenJDK 64-Bit Server VM (17.0.15+6-Debian-1deb12u1 mixed mode):\n"
         "\n" +
         threadLine + "\n" + body + "\nJNI global refs: 4, weak refs: 0\n\n";
}

// The dump is another process's text: however many lines a thread's body or
// its line holds, and however long one is, the stacks show at most
// kMostLines of them, each within 4 KiB, and say what was left out.
TEST(BusiestThreadStacksTest, AThreadShowsFewLinesAndNoneLongerThan4KiB) {
  const std::string threadLine =
      "\"hostile\" #12 prio=5 os_prio=0 tid=0x00007f968c0b68d0 nid=0x1f7e runnable  [0x0]";
  const std::string state = "   java.lang.Thread.State: RUNNABLE\n";
  const std::string frames = "\tat A.b(A.java:1)\n\tat A.c(A.java:2)\n";
  std::string manyLines;
  // These lines are neither frames nor lock lines, so the limit on frames doesn't hold them back;
  // only the limit on lines does.
  for (int i = 0; i < 100'000; ++i) manyLines += "   not a frame " + std::to_string(i) + "\n";
  const std::string longText(100'000, 'x');
  // Here the lines are in the thread's name: the quote opens before the first "a" and closes after
  // the last line feed, so the thread's own line spans 100'001 lines.
  std::string manyLineFeeds = "\"";
  for (int i = 0; i < 100'000; ++i) manyLineFeeds += "a\n";
  manyLineFeeds += "\" #12 prio=5 os_prio=0 tid=0x00007f968c0b68d0 nid=0x1f7e runnable  [0x0]";
  struct Case {
    const char* what;
    std::string dump;
    std::string mark;  // the end of what is shown of the thread
  };
  // The first case has 100'005 lines: the thread's line, its state, 100'000 lines that are no
  // frames, the long line and two frames. With 50 shown, 99'955 are counted as left out. The two
  // frames at the end are among them, though they are within the limit on frames.
  const std::string moreLines =
      "\n\t... " + std::to_string(100'005 - dumps::kMostLines) + " more lines\n";
  // In the long frame the tab is kept as the indent and "at A." follows it, 6 bytes together,
  // which leaves 3994 of the 4000 for the x's. The 100015 is the length of all the text after the
  // tab: 5 + 100'000 + 10 bytes. In the third case the escape byte takes four characters once
  // printable, so 7 come before the x's, while the 100004 counts the bytes as they are in the
  // dump. The last case has 100'001 + 1 + 2 lines.
  const Case cases[] = {
      {"non-frame lines", OneThreadDump(threadLine, state + manyLines + longText + "\n" + frames),
       moreLines},
      {"a long frame",
       OneThreadDump(threadLine, state + "\tat A." + longText + "(A.java:1)\n" + frames),
       "\tat A." + std::string(4000 - 6, 'x') +
           " [cut: the rest of the line is 100015 bytes long]\n" + frames},
      {"a long line first", OneThreadDump(threadLine, "\x1b]0;" + longText + "\n" + state + frames),
       "\\x1b]0;" + std::string(4000 - 7, 'x') +
           " [cut: the rest of the line is 100004 bytes long]\n" + state + frames},
      {"a thread line of many lines", OneThreadDump(manyLineFeeds, state + frames),
       "\n\t... " + std::to_string(100'004 - dumps::kMostLines) + " more lines\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string text =
        BusiestThreadStacks(c.dump, kFile, BusiestList{1, 1000, {{0x1f7e, "", 5'000'000}}});
    // The mark is compared with the end of the text, so nothing may follow it. A failure prints
    // only the last 5000 bytes, as the text can be long.
    EXPECT_TRUE(text.ends_with(c.mark))
        << text.substr(text.size() - std::min<std::size_t>(text.size(), 5000));
    // Goes through the text line by line; a last line without its line feed fails the assertion.
    std::size_t lines = 0;
    for (std::size_t start = 0; start < text.size(); ++lines) {
      const std::size_t end = text.find('\n', start);
      ASSERT_NE(end, std::string::npos);
      // The length includes the line feed. A cut line comes to about 4050 bytes: kMostLineBytes
      // and the note on the cut, which stands after them.
      EXPECT_LE(end + 1 - start, 4096u) << "line " << lines;
      start = end + 1;
    }
    // The heading, an empty line, the share, the thread's lines and the mark.
    EXPECT_LE(lines, 3 + dumps::kMostLines + 1);
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
  }
}

// The bytes of fixture `name`, with the line ends Windows gives when
// `crlf`.
std::string WithLineEnds(std::string_view name, bool crlf) {
  // Fixture's bytes are copied one at a time, because each line feed may become two characters;
  // without `crlf` the copy is the same as the fixture.
  std::string dump;
  for (const char c : dumps::testdata::Fixture(name))
    dump += c == '\n' && crlf ? std::string("\r\n") : std::string(1, c);
  return dump;
}

TEST(BusiestThreadStacksTest, ACarrierShowsTheVirtualThreadItRunsAndItsFrames) {
  // The carrier is found by the id in brackets; the frames shown are the
  // virtual thread's, up to kMostFrames of them, and the carrier's counted.
  const std::string expected =
      "\n"
      "   99.0% of one processor:\n"
      "\"ForkJoinPool-1-worker-1\" #28 [21710] daemon prio=5 os_prio=0 cpu=493.72ms "
      "elapsed=2.17s tid=0x00007f70900d0910  [0x00007f70474fd000]\n"
      "   Carrying virtual thread #27\n"
      "\t... 10 frames of the carrier left out\n"
      "   Mounted virtual thread #27\n"
      "\tat DumpFixture.spin(DumpFixture.java:15)\n"
      "\tat DumpFixture.spinInVirtual(DumpFixture.java:53)\n"
      "\t- locked <0x00000000ffd17c40> (a java.lang.Class for DumpFixture)\n"
      "\tat DumpFixture.spinInVirtual(DumpFixture.java:49)\n"
      "\tat DumpFixture.spinInVirtual(DumpFixture.java:49)\n"
      "\tat DumpFixture.spinInVirtual(DumpFixture.java:49)\n"
      "\tat DumpFixture.spinInVirtual(DumpFixture.java:49)\n"
      "\tat DumpFixture.lambda$startVirtual$0(DumpFixture.java:61)\n"
      "\tat DumpFixture$$Lambda/0x0000000095041450.run(Unknown Source)\n"
      "\tat java.lang.Thread.runWith(java.base@25.0.3/Thread.java:1487)\n"
      "\tat java.lang.VirtualThread.run(java.base@25.0.3/VirtualThread.java:460)\n"
      "\t... 3 more frames\n"
      "\n"
      "   97.5% of one processor:\n"
      "\"dumps-busy\" #21 [21701] daemon prio=5 os_prio=0 cpu=505.53ms elapsed=2.32s "
      "tid=0x00007f70900bd790 nid=21701 runnable  [0x00007f7047afd000]\n"
      "   java.lang.Thread.State: RUNNABLE\n"
      "\tat DumpFixture.spin(DumpFixture.java:15)\n"
      "\tat DumpFixture$$Lambda/0x0000000095040210.run(Unknown Source)\n"
      "\tat java.lang.Thread.runWith(java.base@25.0.3/Thread.java:1487)\n"
      "\tat java.lang.Thread.run(java.base@25.0.3/Thread.java:1474)\n";
  // The expected text is one and the same for both kinds of line ends. 9'900'000 units of 100 ns
  // are 990 ms of the span of 1000 ms, so 99.0%. The virtual thread has 13 frames in the dump, 10
  // of them shown and 3 counted. The carrier's 10 frames are counted apart and take nothing from
  // that limit. The second thread shows that the counts start afresh for each thread.
  for (const bool crlf : {false, true}) {
    const std::string text = BusiestThreadStacks(
        WithLineEnds("temurin25-virtual", crlf), kFile,
        BusiestList{21679,
                    1000,
                    {{21710, "ForkJoinPool-1-", 9'900'000}, {21701, "dumps-busy", 9'750'000}}});
    EXPECT_EQ(text.substr(text.find('\n') + 1), expected) << crlf;
  }
}

TEST(BusiestThreadStacksTest, ACarrierWithoutItsVirtualThreadsFramesShowsItsOwn) {
  // As JDK 21 to 23 print a carrier: the virtual thread's frames are not in
  // the dump; nor are they when its line comes without them.
  std::string dump(dumps::testdata::Fixture("temurin25-virtual"));
  // The first occurrence is the right one only as long as the fixture has a single carrier of
  // virtual thread #27.
  const std::size_t mounted = dump.find("   Mounted virtual thread #27\n");
  ASSERT_NE(mounted, std::string::npos);
  const std::size_t framesAt = mounted + std::string_view("   Mounted virtual thread #27\n").size();
  std::string withoutLine = dump;
  // Erases up to and including the line feed that ends the last frame. The second of the two
  // stays, so an empty line still ends the thread's body. The positions are taken from `dump`,
  // which isn't changed.
  withoutLine.erase(mounted, dump.find("\n\n", mounted) + 1 - mounted);
  // Erases the same frames but starts after the line that names the virtual thread, so that line
  // is left with no frame below it.
  std::string withoutFrames = dump;
  withoutFrames.erase(framesAt, dump.find("\n\n", mounted) + 1 - framesAt);
  const auto stacks = [](const std::string& cut) {
    const std::string text =
        BusiestThreadStacks(cut, kFile, BusiestList{21679, 1000, {{21710, "", 9'900'000}}});
    return text.substr(text.find('\n') + 1);
  };
  // The carrier has exactly 10 frames, as many as kMostFrames, so all are shown and no line counts
  // frames left out.
  const std::string expected =
      "\n"
      "   99.0% of one processor:\n"
      "\"ForkJoinPool-1-worker-1\" #28 [21710] daemon prio=5 os_prio=0 cpu=493.72ms "
      "elapsed=2.17s tid=0x00007f70900d0910  [0x00007f70474fd000]\n"
      "   Carrying virtual thread #27\n"
      "\tat jdk.internal.vm.Continuation.run(java.base@25.0.3/Continuation.java:251)\n"
      "\tat java.lang.VirtualThread.runContinuation(java.base@25.0.3/VirtualThread.java:297)\n"
      "\tat java.lang.VirtualThread$$Lambda/0x0000000095004160.run(java.base@25.0.3/Unknown "
      "Source)\n"
      "\tat java.util.concurrent.ForkJoinTask$RunnableExecuteAction.compute(java.base@25.0.3/"
      "ForkJoinTask.java:1753)\n"
      "\tat java.util.concurrent.ForkJoinTask$RunnableExecuteAction.compute(java.base@25.0.3/"
      "ForkJoinTask.java:1745)\n"
      "\tat java.util.concurrent.ForkJoinTask$InterruptibleTask.exec(java.base@25.0.3/"
      "ForkJoinTask.java:1662)\n"
      "\tat java.util.concurrent.ForkJoinTask.doExec(java.base@25.0.3/ForkJoinTask.java:511)\n"
      "\tat java.util.concurrent.ForkJoinPool$WorkQueue.topLevelExec(java.base@25.0.3/"
      "ForkJoinPool.java:1450)\n"
      "\tat java.util.concurrent.ForkJoinPool.runWorker(java.base@25.0.3/ForkJoinPool.java:2019)\n"
      "\tat java.util.concurrent.ForkJoinWorkerThread.run(java.base@25.0.3/"
      "ForkJoinWorkerThread.java:187)\n";
  EXPECT_EQ(stacks(withoutLine), expected);
  // The line that names the virtual thread is no frame, so it is shown in its place, after the
  // carrier's frames. With an eleventh frame before it, it would be skipped together with that
  // frame.
  EXPECT_EQ(stacks(withoutFrames), expected + "   Mounted virtual thread #27\n");
}

TEST(BusiestThreadStacksTest, TheLaunchersFirstThreadIsSaidToBeNative) {
  // The list names the process's first thread and the Java "main" thread
  // "java" (their own names); the dump shows "main" alone.
  const std::string text = BusiestThreadStacks(
      dumps::testdata::Fixture("temurin25-virtual"), kFile,
      BusiestList{21679, 1000, {{21679, "java", 0}, {21682, "java", 0}, {21680, "", 0}}});
  // Only the id decides. 21679 is the process's own id and isn't in the dump, so the thread is
  // said to be native. 21682 is found and shows the dump's "main" in place of the list's "java".
  // 21680 is neither, and its empty name is shown as "(no name)".
  EXPECT_EQ(text.substr(text.find('\n') + 1),
            "\n"
            "    0.0% of one processor:\n"
            "nid=0x54af  nid=21679  \"java\": a native thread: the dump shows only the JVM's "
            "threads\n"
            "\n"
            "    0.0% of one processor:\n"
            "\"main\" #3 [21682] prio=5 os_prio=0 cpu=65.49ms elapsed=2.40s "
            "tid=0x00007f709002a890 nid=21682 waiting on condition  [0x00007f70971fe000]\n"
            "   java.lang.Thread.State: TIMED_WAITING (sleeping)\n"
            "\tat java.lang.Thread.sleepNanos0(java.base@25.0.3/Native Method)\n"
            "\tat java.lang.Thread.sleepNanos(java.base@25.0.3/Thread.java:509)\n"
            "\tat java.lang.Thread.sleep(java.base@25.0.3/Thread.java:540)\n"
            "\tat DumpFixture.main(DumpFixture.java:94)\n"
            "\n"
            "    0.0% of one processor:\n"
            "nid=0x54b0  nid=21680  (no name): not in the dump (it may have ended before it)\n");
}

}  // namespace
