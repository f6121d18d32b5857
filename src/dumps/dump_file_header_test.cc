/*
 * Checks the text that is put around a saved dump's bytes, by comparing it with literal strings,
 * so that a changed word, blank or order of lines fails a test. The header tests fill a DumpOrigin
 * and, for a break's dump, a BreakCause, and hand them to DumpFileHeader. Several compare two
 * headers that differ in one field, which shows that the field adds its own line and leaves the
 * others as they were. The last two tests turn to the end of the file: DumpFileNote for how a dump
 * ended, and DumpFileText for the joining of header, bytes and note.
 */
#include "dumps/dump_file_header.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace dumps;

// Year to millisecond in the order of LocalTime's fields; the expected headers show it as
// 2026-12-15 09:26:33.412.
const LocalTime kTime{2026, 12, 15, 9, 26, 33, 412};

// Process `processId` started as the demo on the host build-7.
DumpOrigin Origin(std::uint32_t processId) {
  // The length must be given: built from the bare literal, the string would end at the first zero
  // byte, after "java". The five words take 4 + 8 + 3 + 8 + 4 = 27 bytes and their five zero bytes
  // make 32, so the last word is ended like the others.
  return {"build-7", processId, std::string("java\0-Xmx512m\0-cp\0examples\0Demo\0", 32)};
}

// --all: the JVM is named after its command line, with its container as
// cluster metrics name it and its pod's UID; where it has neither, its label
// alone. Without an identity (a started JVM, --pid) no such line.
TEST(DumpFileHeaderTest, AJvmOfEveryJvmIsNamedWithItsContainerAndPod) {
  // The process id is the same as the one passed to DumpFileHeader below, which gives the short "#
  // Command line:" form and not the one that names another process.
  DumpOrigin origin = Origin(12918);
  target::JvmIdentity identity;
  identity.processId = 12918;
  // The path is given in full, but the expected "# JVM:" line shows the file name app.jar alone.
  identity.main = {target::MainKind::kJar, "/opt/app.jar"};
  // An id of 64 characters tells the two lines apart: "# JVM:" shows its first 12, "# Container:"
  // shows it whole after the runtime's name.
  identity.container = {"containerd", std::string(64, 'a'), "8c1e4c52-6f0b-4b8e-9a61-2f0c1d9e7a35"};
  identity.pod = target::Pod{"shop", "cart-7d9f8-x2x4z"};
  origin.identity = identity;
  const std::string head =
      "# Thread dump of process 12918, saved by jvm-watchdog\n"
      "# Host: build-7\n"
      "# Command line: java -Xmx512m -cp examples Demo\n";
  // The header without an identity supplies the lines after the command line, so the comparisons
  // below need not repeat them and also show that the identity's lines are put in between.
  const std::string plain = DumpFileHeader(kTime, 12918, Origin(12918), std::nullopt);
  // An ASSERT, as the cuts at head.size() below mean nothing unless the plain header begins with
  // exactly this text.
  ASSERT_EQ(plain.substr(0, head.size()), head);
  EXPECT_EQ(DumpFileHeader(kTime, 12918, origin, std::nullopt),
            head + "# JVM: 12918 app.jar in pod shop/cart-7d9f8-x2x4z, container aaaaaaaaaaaa\n" +
                "# Container: containerd://" + std::string(64, 'a') + "\n" +
                "# Pod UID: 8c1e4c52-6f0b-4b8e-9a61-2f0c1d9e7a35\n" + plain.substr(head.size()));
  // With container and pod both gone, the container line, the pod line and the "in pod ..." part
  // of the label must go too.
  identity.container = {};
  identity.pod.reset();
  // The origin holds a copy of the identity, so the changes above reach the header only once it is
  // assigned again.
  origin.identity = identity;
  EXPECT_EQ(DumpFileHeader(kTime, 12918, origin, std::nullopt),
            head + "# JVM: 12918 app.jar\n" + plain.substr(head.size()));
  EXPECT_EQ(plain.find("# JVM"), std::string::npos);
}

// The scope is left at its default, machine, for the first header. Neither machine nor container
// adds a line that explains the figure, unlike thread and process in the tests below, so both
// headers end with the break's line.
TEST(DumpFileHeaderTest, SaysWhichBreakLedToTheDumpAndWhy) {
  BreakCause cause;
  cause.ordinal = 3;
  cause.usage = 87;
  cause.threshold = 70;
  cause.windowMs = 3000;
  EXPECT_EQ(
      DumpFileHeader(kTime, 12918, Origin(12918), cause),
      "# Thread dump of process 12918, saved by jvm-watchdog\n"
      "# Host: build-7\n"
      "# Command line: java -Xmx512m -cp examples Demo\n"
      "# Time: 2026-12-15 09:26:33.412 (local)\n"
      "# Break 3 of this run: CPU System 87 % at or above 70 % for 3000 ms (SCOPE machine)\n");
  // The lowest threshold, the highest usage and a time of single digits: the date and time are
  // padded with zeros, to 2027-01-02 03:04:05.006, while the numbers of the rule are not padded.
  cause.ordinal = 1;
  cause.usage = 100;
  cause.threshold = 0;
  cause.windowMs = 200;
  cause.scope = cpu::Scope::kContainer;
  EXPECT_EQ(DumpFileHeader({2027, 1, 2, 3, 4, 5, 6}, 7, Origin(7), cause),
            "# Thread dump of process 7, saved by jvm-watchdog\n"
            "# Host: build-7\n"
            "# Command line: java -Xmx512m -cp examples Demo\n"
            "# Time: 2027-01-02 03:04:05.006 (local)\n"
            "# Break 1 of this run: CPU System 100 % at or above 0 % for 200 ms (SCOPE "
            "container)\n");
}

// SCOPE thread: the header says what the figure measured (the sample
// lines keep their label, CPU System) and names the thread that set the rule
// off, on one line whatever its name holds.
TEST(DumpFileHeaderTest, NamesTheThreadThatSetOffTheScopeThreadRule) {
  BreakCause cause;
  cause.ordinal = 1;
  cause.usage = 96;
  cause.threshold = 90;
  cause.windowMs = 5000;
  cause.scope = cpu::Scope::kThread;
  const std::string breakLine =
      "# Thread dump of process 31, saved by jvm-watchdog\n"
      "# Host: build-7\n"
      "# Command line: java -Xmx512m -cp examples Demo\n"
      "# Time: 2026-12-15 09:26:33.412 (local)\n"
      "# Break 1 of this run: CPU System 96 % at or above 90 % for 5000 ms (SCOPE thread)\n"
      "# The figure under SCOPE thread: the busiest thread's share of one processor (at most "
      "100), the average of the last five measurements; a run counts the samples of one thread.\n";
  // The thread is still unset here: the line that explains the figure depends on the scope alone,
  // and the thread's line is left out when there is none to name.
  EXPECT_EQ(DumpFileHeader(kTime, 31, Origin(31), cause), breakLine);
  // The id is written in hexadecimal, as a JVM's dump may write it, and in decimal: 6699 = 0x1a2b.
  // The thread's time, 0 here, does not appear in the line.
  cause.thread = ThreadUse{6699, "http-nio-8080-exec-3", 0};
  EXPECT_EQ(
      DumpFileHeader(kTime, 31, Origin(31), cause),
      breakLine + "# The thread that set it off: nid=0x1a2b  nid=6699  \"http-nio-8080-exec-3\"\n");
  // The line feed must come out as a backslash and an "n". Printed raw, it would end the line
  // early and leave the rest of the name without its "#".
  cause.thread = ThreadUse{7, "two\nlines", 0};
  EXPECT_EQ(DumpFileHeader(kTime, 31, Origin(31), cause),
            breakLine + "# The thread that set it off: nid=0x7  nid=7  \"two\\nlines\"\n");
  cause.thread = ThreadUse{7, "", 0};
  EXPECT_EQ(DumpFileHeader(kTime, 31, Origin(31), cause),
            breakLine + "# The thread that set it off: nid=0x7  nid=7  (no name)\n");
}

// A dump that began long after its break (the watchdog had told that none
// came) says so after the break's line, and how late, to a tenth of a
// second (cut, not rounded); the list follows. Without lateMs the header is
// as it always was.
TEST(DumpFileHeaderTest, ALateDumpSaysHowLateItCame) {
  BreakCause cause;
  cause.ordinal = 4;
  cause.usage = 87;
  cause.threshold = 70;
  cause.windowMs = 3000;
  // The list is there to fix the order: the late line has to come between the break's line and the
  // list, not at the end of the header.
  cause.busiest = BusiestList{12918, 2807, {{0x3289, "busy-worker-1", 28'000'000}}};
  const std::string onTime = DumpFileHeader(kTime, 12918, Origin(12918), cause);
  const std::string breakLine =
      "# Break 4 of this run: CPU System 87 % at or above 70 % for 3000 ms (SCOPE machine)\n";
  struct Case {
    std::uint32_t lateMs;
    const char* seconds;
  };
  // 12'499 ms shows the cut: rounding would give 12.5, the header says 12.4. 10'000 shows that the
  // tenth is printed even when it is zero.
  for (const Case c : {Case{10'000, "10.0"}, Case{12'499, "12.4"}, Case{61'050, "61.0"}}) {
    cause.lateMs = c.lateMs;
    const std::string late = DumpFileHeader(kTime, 12918, Origin(12918), cause);
    // The offset just past the break's line; the expected header is the punctual one with a single
    // line put in there.
    const std::size_t at = onTime.find(breakLine) + breakLine.size();
    EXPECT_EQ(late, onTime.substr(0, at) + "# It came late: the JVM began this dump " + c.seconds +
                        " s after the break.\n" + onTime.substr(at))
        << c.lateMs;
  }
  EXPECT_EQ(onTime.find("late"), std::string::npos);
}

// A dump asked through the attach socket says so after the break's line
// (and the late one); the list follows. Without `asked` the header is as
// it always was.
TEST(DumpFileHeaderTest, ADumpAskedThroughTheAttachSocketSaysSo) {
  BreakCause cause;
  cause.ordinal = 2;
  cause.usage = 87;
  cause.threshold = 70;
  cause.windowMs = 3000;
  // Set in both headers, so that the place of the attach line after the late line is checked as
  // well.
  cause.lateMs = 10'500;
  cause.busiest = BusiestList{12918, 2807, {{0x3289, "busy-worker-1", 28'000'000}}};
  const std::string plain = DumpFileHeader(kTime, 12918, Origin(12918), cause);
  cause.asked = true;
  const std::string asked = DumpFileHeader(kTime, 12918, Origin(12918), cause);
  const std::string late = "# It came late: the JVM began this dump 10.5 s after the break.\n";
  // Just past the late line and before the list, where the new line is expected.
  const std::size_t at = plain.find(late) + late.size();
  EXPECT_EQ(asked, plain.substr(0, at) +
                       "# Asked for through the JVM's attach socket (BREAK attach): the JVM "
                       "printed nothing on its output.\n" +
                       plain.substr(at));
  EXPECT_EQ(plain.find("attach"), std::string::npos);
}

// Thread times are counted in units of 100 ns: 27'900'000 are 2790 ms, and 2790 of 2800 ms make
// 99.6 %. A thread that used no time keeps its row, with 0.0 %. SCOPE process also brings its own
// explanation of the figure, between the break's line and the list.
TEST(DumpFileHeaderTest, ShowsTheBusiestThreadsListedBeforeTheBreak) {
  BreakCause cause;
  cause.ordinal = 2;
  cause.usage = 91;
  cause.threshold = 70;
  cause.windowMs = 3000;
  cause.scope = cpu::Scope::kProcess;
  // A name with a line feed stays on its line, printable as in the list.
  cause.busiest = BusiestList{12918, 2800, {{12937, "busy-worker-1", 27'900'000}, {26, "a\nb", 0}}};
  EXPECT_EQ(DumpFileHeader(kTime, 12918, Origin(12918), cause),
            "# Thread dump of process 12918, saved by jvm-watchdog\n"
            "# Host: build-7\n"
            "# Command line: java -Xmx512m -cp examples Demo\n"
            "# Time: 2026-12-15 09:26:33.412 (local)\n"
            "# Break 2 of this run: CPU System 91 % at or above 70 % for 3000 ms (SCOPE process)\n"
            "# The figure under SCOPE process: the JVM's share of the processors it may use (the "
            "smaller of its affinity mask's count and its control groups' tightest quota, read "
            "again every 10 s), the average of the last five measurements.\n"
            "# Busiest threads of process 12918 over the last 2800 ms (share of one processor, "
            "processor time, ids as in the thread dump):\n"
            "#    99.6%     2790 ms  nid=0x3289  nid=12937  \"busy-worker-1\"\n"
            "#     0.0%        0 ms  nid=0x1a  nid=26  \"a\\nb\"\n");
  // The same lines as printed before the break, each after "# ".
  const std::string list = FormatBusiestThreads(12918, 2800, cause.busiest->threads);
  const std::string header = DumpFileHeader(kTime, 12918, Origin(12918), cause);
  std::string unprefixed;
  // Takes the list back out of the header line by line, dropping the two bytes "# " and keeping
  // the line feed, which is why `end` lies one past it. This relies on the list being the header's
  // last part and on the last line ending with a line feed; without that, `end` would wrap to 0
  // and the loop would start over.
  for (std::size_t at = header.find("# Busiest"); at < header.size();) {
    const std::size_t end = header.find('\n', at) + 1;
    unprefixed += header.substr(at + 2, end - at - 2);
    at = end;
  }
  EXPECT_EQ(unprefixed, list);
  // Since the threads started.
  cause.busiest = BusiestList{5, std::nullopt, {{6, "main", 10'000}}};
  // Without a length of time there is no share to work out, so the column holds "-" and the
  // heading drops its words about the share. 10'000 units of 100 ns are 1 ms.
  const std::string started = DumpFileHeader(kTime, 5, Origin(5), cause);
  EXPECT_EQ(started.substr(started.find("# Busiest")),
            "# Busiest threads of process 5 since they started (processor time, ids as in the "
            "thread dump):\n"
            "#       -         1 ms  nid=0x6  nid=6  \"main\"\n");
}

TEST(DumpFileHeaderTest, SaysSoWhenNoBreakOfTheWatchdogsLedToTheDump) {
  EXPECT_EQ(DumpFileHeader(kTime, 12918, Origin(12918), std::nullopt),
            "# Thread dump of process 12918, saved by jvm-watchdog\n"
            "# Host: build-7\n"
            "# Command line: java -Xmx512m -cp examples Demo\n"
            "# Time: 2026-12-15 09:26:33.412 (local)\n"
            "# No break of the watchdog's led to this dump: it was asked for from outside (for "
            "example with kill -3).\n");
}

// The host and the JVM's command line, each on one line of its own whatever
// they hold; "not known" where the watchdog could not tell.
TEST(DumpFileHeaderTest, NamesTheHostAndTheCommandLine) {
  // Title and rest are the same in each case, so a case lists only the lines expected between
  // them.
  const std::string title = "# Thread dump of process 12918, saved by jvm-watchdog\n";
  const std::string rest =
      "# Time: 2026-12-15 09:26:33.412 (local)\n"
      "# No break of the watchdog's led to this dump: it was asked for from outside (for "
      "example with kill -3).\n";
  // The cases are told apart by the origin alone; the dump is of process 12918 throughout. Only
  // the last has another id in its origin, 12900, and so gets the longer wording that names the
  // process the command line belongs to.
  struct {
    const char* test;
    DumpOrigin origin;
    std::string lines;
  } const cases[] = {
      {"a started JVM: the text it was started with",
       {"build-7", 12918, "java -Dname=\"a b\" -jar app.jar"},
       "# Host: build-7\n# Command line: java -Dname=\"a b\" -jar app.jar\n"},
      {"a line feed in a word cannot forge a line",
       {"build-7", 12918, std::string("java\0-Dx=1\n# Break 9 of this run\0Main\0", 38)},
       "# Host: build-7\n# Command line: java -Dx=1\\n# Break 9 of this run Main\n"},
      {"nothing known", {"", 12918, ""}, "# Host: not known\n# Command line: not known\n"},
      {"only zero bytes",
       {"build-7", 12918, std::string(3, '\0')},
       "# Host: build-7\n# Command line: not known\n"},
      {"a host name with a control byte",
       {"a\rb", 12918, "java Main"},
       "# Host: a\\rb\n# Command line: java Main\n"},
      {"another process of the group the watchdog started",
       {"build-7", 12900, std::string("sh run.sh")},
       "# Host: build-7\n# Command line of process 12900, which the watchdog started: sh "
       "run.sh\n"},
  };
  // The case's text is printed on a failure, since the loop would otherwise not tell which origin
  // failed.
  for (const auto& c : cases) {
    std::string expected = title;
    expected += c.lines;
    expected += rest;
    EXPECT_EQ(DumpFileHeader(kTime, 12918, c.origin, std::nullopt), expected) << c.test;
  }
  // A command line past 3900 bytes is cut, on its one line.
  std::string longOne = "java -cp ";
  // "java -cp " has 9 bytes, the x's 9000 and " Main" 5, which makes the 9014 that the cut line
  // reports.
  longOne.append(9000, 'x').append(" Main");
  const std::string header = DumpFileHeader(kTime, 12918, {"h", 12918, longOne}, std::nullopt);
  // Only this one line is compared. The 3900 bytes kept are counted from the start of the command
  // line, so 3900 - 9 of them are x's, and the note about the cut comes on top.
  const std::size_t start = header.find("# Command line: ");
  const std::string line = header.substr(start, header.find('\n', start) - start);
  EXPECT_EQ(line, "# Command line: java -cp " + std::string(3900 - 9, 'x') +
                      " [cut: the command line is 9014 bytes long]");
  // The longest such line, of a starter with the largest id and a long
  // command line: within 4 KiB.
  const std::string starter = DumpFileHeader(
      kTime, 4'294'967'295u, {"h", 4'294'967'294u, std::string(1'000'000, 'z')}, std::nullopt);
  // Measures each line without its line feed. The two ids differ and have ten digits each, which
  // brings in the longer wording at its greatest length. The walk needs the header to end with a
  // line feed.
  for (std::size_t from = 0; from < starter.size();) {
    const std::size_t end = starter.find('\n', from);
    EXPECT_LE(end - from, 4096u) << starter.substr(from, 100);
    from = end + 1;
  }
}

TEST(DumpFileHeaderTest, TheDumpFollowsTheHeaderExactly) {
  RecognisedDump dump;
  // The dump's line ends are CR LF and the header's a bare line feed: with no `ownLines` given,
  // both must come through unchanged. A dump with nothing set but its bytes counts as whole and
  // gets an empty note.
  dump.bytes = "2026-12-15 09:26:33\r\nFull thread dump x:\r\n\r\nHeap\r\n Metaspace\r\n\r\n";
  EXPECT_EQ(DumpFileNote(dump), "");
  EXPECT_EQ(DumpFileText("# header\n", dump), "# header\n" + dump.bytes);
}

TEST(DumpFileHeaderTest, ADumpThatDidNotComeWholeEndsWithANote) {
  struct NoteCase {
    const char* test;
    std::string bytes;
    DumpEnd end;
    std::uint64_t leftOut;
    std::string note;
  };
  // The note must start on a line of its own: when the bytes stop inside a line, as at "\"ma", it
  // begins with a line feed, otherwise it does not. Bytes left out call for a note even where the
  // end is kComplete, and when the dump was cut short as well, the line about its length comes
  // first.
  const NoteCase cases[] = {
      {"output ended after a line", "2026-12-15 09:26:33\nFull thread dump x:\n",
       DumpEnd::kOutputEnded, 0,
       "# The dump was cut short here: the JVM's output ended before the dump did.\n"},
      {"output ended in a line", "2026-12-15 09:26:33\nFull thread dump x:\n\"ma",
       DumpEnd::kOutputEnded, 0,
       "\n# The dump was cut short here: the JVM's output ended before the dump did.\n"},
      {"stalled", "2026-12-15 09:26:33\nFull thread dump x:\n", DumpEnd::kStalled, 0,
       "# The dump was cut short here: the JVM printed nothing more for a long time before the "
       "dump was complete.\n"},
      {"answer cut short", "2026-12-15 09:26:33\nFull thread dump x:\n\"ma", DumpEnd::kAnswerCut, 0,
       "\n# The dump was cut short here: the JVM's answer through its attach socket did not "
       "end.\n"},
      {"answer longer than is read", "2026-12-15 09:26:33\nFull thread dump x:\n\"ma",
       DumpEnd::kAnswerTooLong, 0,
       "\n# The dump was cut here: the JVM's answer through its attach socket was longer than "
       "32 MiB, and the rest was not read.\n"},
      {"too long", "2026-12-15 09:26:33\nFull", DumpEnd::kComplete, 123456789,
       "\n# The dump is longer than a saved dump may be: its last 123456789 bytes were not "
       "saved.\n"},
      {"too long and cut short", "2026-12-15 09:26:33\n", DumpEnd::kOutputEnded, 5,
       "# The dump is longer than a saved dump may be: its last 5 bytes were not saved.\n"
       "# The dump was cut short here: the JVM's output ended before the dump did.\n"},
  };
  for (const NoteCase& c : cases) {
    RecognisedDump dump;
    dump.bytes = c.bytes;
    dump.end = c.end;
    dump.bytesLeftOut = c.leftOut;
    EXPECT_EQ(DumpFileNote(dump), c.note) << c.test;
    // The bytes stand between header and note with nothing added, so the line feed that ends a
    // broken line belongs to the note and not to the dump.
    EXPECT_EQ(DumpFileText("# h\n", dump), "# h\n" + c.bytes + c.note) << c.test;
  }
}

}  // namespace
