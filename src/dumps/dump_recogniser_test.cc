#include "dumps/dump_recogniser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dumps/testdata/fixtures.h"

namespace {

using dumps::DumpEnd;
using dumps::DumpLimits;
using dumps::DumpRecogniser;
using dumps::RecognisedDump;

std::string Fixture(std::string_view name) {
  const std::string_view bytes = dumps::testdata::Fixture(name);
  EXPECT_FALSE(bytes.empty()) << name;
  return std::string(bytes);
}

// Feeds `text` in pieces of `piece` bytes, all at `nowMs`.
std::vector<RecognisedDump> FeedInPieces(DumpRecogniser& recogniser, std::string_view text,
                                         std::size_t piece, std::uint32_t nowMs) {
  std::vector<RecognisedDump> found;
  for (std::size_t at = 0; at < text.size(); at += piece) {
    for (RecognisedDump& dump : recogniser.Feed(text.substr(at, piece), nowMs))
      found.push_back(std::move(dump));
  }
  return found;
}

void Append(std::vector<RecognisedDump>& to, std::vector<RecognisedDump> from) {
  for (RecognisedDump& dump : from) to.push_back(std::move(dump));
}

// What the dumps found are, for comparing: their bytes, how they ended and
// what was left out.
struct Found {
  std::string bytes;
  DumpEnd end;
  std::uint64_t leftOut;
  bool operator==(const Found&) const = default;
};
std::vector<Found> Summary(const std::vector<RecognisedDump>& dumps) {
  std::vector<Found> found;
  found.reserve(dumps.size());
  for (const RecognisedDump& dump : dumps)
    found.push_back({dump.bytes, dump.end, dump.bytesLeftOut});
  return found;
}
void PrintTo(const Found& found, std::ostream* out) {
  *out << "{end " << static_cast<int>(found.end) << ", left out " << found.leftOut << ", "
       << found.bytes.size() << " bytes: " << testing::PrintToString(found.bytes) << "}";
}

const char* const kFixtures[] = {"jdk17",
                                 "temurin25",
                                 "jdk17-no-heap",
                                 "jdk17-shenandoah",
                                 "temurin25-deadlock",
                                 "temurin25-virtual"};

TEST(DumpRecogniserTest, FindsEachRealDumpWholeBetweenTheProgramsLines) {
  for (const char* name : kFixtures) {
    const std::string dump = Fixture(name);
    DumpRecogniser recogniser;
    std::vector<RecognisedDump> found =
        recogniser.Feed("dump-fixture: pid 8810\n2026-12-15 12:23:51 is a time\n", 0);
    Append(found, recogniser.Feed(dump, 10));
    // A dump without a heap summary waits for one until the output is quiet.
    Append(found, recogniser.Feed("the program goes on\n", 20));
    Append(found, recogniser.Tick(20 + DumpLimits().quietMs));
    EXPECT_EQ(Summary(found), (std::vector<Found>{{dump, DumpEnd::kComplete, 0}})) << name;
    EXPECT_FALSE(recogniser.collecting()) << name;
  }
}

TEST(DumpRecogniserTest, FindsTheSameDumpsInPiecesOfAnySize) {
  for (const char* name : kFixtures) {
    const std::string output = "before\n" + Fixture(name) + "between\n" + Fixture(name) + "after\n";
    // Then quiet, which ends a dump without a heap summary.
    const auto find = [&](std::size_t piece) {
      DumpRecogniser recogniser;
      std::vector<RecognisedDump> found = FeedInPieces(recogniser, output, piece, 0);
      Append(found, recogniser.Tick(DumpLimits().quietMs));
      return Summary(found);
    };
    const std::vector<Found> expected = find(output.size());
    ASSERT_EQ(expected.size(), 2u) << name;
    EXPECT_EQ(expected[0].bytes, Fixture(name)) << name;
    for (const std::size_t piece : {1u, 2u, 3u, 7u, 64u, 1000u}) {
      EXPECT_EQ(find(piece), expected) << name << " in pieces of " << piece;
    }
  }
}

TEST(DumpRecogniserTest, DumpsBackToBack) {
  // Each ends at the next one's time line: after its heap summary's empty
  // line, or after its JNI line's.
  for (const auto& [first, second] :
       {std::pair{"jdk17", "temurin25"}, std::pair{"jdk17-no-heap", "jdk17-no-heap"},
        std::pair{"jdk17-no-heap", "jdk17"}, std::pair{"temurin25-deadlock", "jdk17-no-heap"},
        std::pair{"temurin25-virtual", "temurin25"}}) {
    DumpRecogniser recogniser;
    std::vector<RecognisedDump> found = recogniser.Feed(Fixture(first) + Fixture(second), 0);
    Append(found, recogniser.Finish());
    EXPECT_EQ(Summary(found), (std::vector<Found>{{Fixture(first), DumpEnd::kComplete, 0},
                                                  {Fixture(second), DumpEnd::kComplete, 0}}))
        << first << " then " << second;
  }
}

TEST(DumpRecogniserTest, TheHeapSummaryEndsAtTheFirstOtherLineAfterMetaspace) {
  const std::string dump = Fixture("jdk17");
  const std::string withoutEmptyLine = dump.substr(0, dump.size() - 1);
  ASSERT_EQ(withoutEmptyLine.rfind("reserved 1048576K\n"), withoutEmptyLine.size() - 18);
  for (const char* next : {"the program goes on\n", "2026-12-15 12:23:53\n"}) {
    DumpRecogniser recogniser;
    EXPECT_EQ(Summary(recogniser.Feed(withoutEmptyLine + next, 0)),
              (std::vector<Found>{{withoutEmptyLine, DumpEnd::kComplete, 0}}))
        << next;
  }
  // An indented line after the summary's last line is still its.
  DumpRecogniser recogniser;
  EXPECT_TRUE(recogniser.Feed(withoutEmptyLine + "  more\n", 0).empty());
  EXPECT_EQ(Summary(recogniser.Feed("next\n", 0)),
            (std::vector<Found>{{withoutEmptyLine + "  more\n", DumpEnd::kComplete, 0}}));
}

TEST(DumpRecogniserTest, TheNextDumpRightAfterAHeapSummaryIsFound) {
  const std::string first = Fixture("jdk17");
  const std::string withoutEmptyLine = first.substr(0, first.size() - 1);
  DumpRecogniser recogniser;
  EXPECT_EQ(Summary(recogniser.Feed(withoutEmptyLine + Fixture("temurin25"), 0)),
            (std::vector<Found>{{withoutEmptyLine, DumpEnd::kComplete, 0},
                                {Fixture("temurin25"), DumpEnd::kComplete, 0}}));
}

TEST(DumpRecogniserTest, ADumpWithoutAHeapSummaryEndsWhenTheOutputIsQuiet) {
  const DumpLimits limits;
  const std::string dump = Fixture("jdk17-no-heap");
  ASSERT_EQ(dump.rfind("JNI global refs: 4, weak refs: 0\n\n"), dump.size() - 34);
  DumpRecogniser recogniser(limits);
  EXPECT_TRUE(recogniser.Feed(dump, 5000).empty());
  // A moment before the quiet time it is still collected.
  EXPECT_TRUE(recogniser.Tick(5000 + limits.quietMs - 1).empty());
  EXPECT_TRUE(recogniser.collecting());
  EXPECT_EQ(Summary(recogniser.Tick(5000 + limits.quietMs)),
            (std::vector<Found>{{dump, DumpEnd::kComplete, 0}}));
  EXPECT_FALSE(recogniser.collecting());
}

TEST(DumpRecogniserTest, ADumpWithoutAHeapSummaryEndsInTimeWhateverElseIsPrinted) {
  const DumpLimits limits;
  const std::string dump = Fixture("jdk17-no-heap");
  DumpRecogniser recogniser(limits);
  std::vector<RecognisedDump> found = recogniser.Feed(dump, 0);
  // The program prints a line every 100 ms; they are not the dump's.
  for (std::uint32_t now = 100; now <= limits.tailMs && found.empty(); now += 100) {
    Append(found, recogniser.Feed("log line " + std::to_string(now) + "\n", now));
    if (now < limits.tailMs) {
      EXPECT_TRUE(found.empty()) << now;
    }
  }
  EXPECT_EQ(Summary(found), (std::vector<Found>{{dump, DumpEnd::kComplete, 0}}));
}

TEST(DumpRecogniserTest, TheProgramsLinesBeforeTheHeapSummaryArePartOfTheDump) {
  const std::string dump = Fixture("jdk17");
  const std::size_t heap = dump.rfind("\nHeap\n") + 1;
  const std::string mixed = dump.substr(0, heap) + "the program goes on\n" + dump.substr(heap);
  DumpRecogniser recogniser;
  std::vector<RecognisedDump> found = recogniser.Feed(mixed.substr(0, heap), 0);
  // Slower than the quiet time in all, never quiet for as long.
  Append(found, recogniser.Feed("the program goes on\n", 900));
  Append(found, recogniser.Feed(dump.substr(heap), 1800));
  EXPECT_EQ(Summary(found), (std::vector<Found>{{mixed, DumpEnd::kComplete, 0}}));
}

TEST(DumpRecogniserTest, ADeadlockReportIsPartOfTheDump) {
  const std::string dump = Fixture("temurin25-deadlock");
  const std::size_t report = dump.find("Found one Java-level deadlock:");
  const std::size_t heap = dump.rfind("\nHeap\n") + 1;
  ASSERT_NE(report, std::string::npos);
  DumpRecogniser recogniser;
  // The report and the heap summary each come 900 ms after what came before
  // them.
  std::vector<RecognisedDump> found = recogniser.Feed(dump.substr(0, report), 0);
  Append(found, recogniser.Feed(dump.substr(report, heap - report), 900));
  Append(found, recogniser.Feed(dump.substr(heap), 1800));
  EXPECT_EQ(Summary(found), (std::vector<Found>{{dump, DumpEnd::kComplete, 0}}));
}

TEST(DumpRecogniserTest, TheWaitForTheHeapSummaryStartsAgainAfterADeadlockReport) {
  const DumpLimits limits;
  const std::string dump = Fixture("temurin25-deadlock");
  const std::size_t report = dump.find("\n\nFound one Java-level deadlock:") + 1;
  const std::size_t heap = dump.rfind("\nHeap\n") + 1;
  // The program prints every 500 ms, so the output is never quiet; the
  // report comes 2500 ms after the JNI line, the heap summary 2500 ms after
  // the report: each within tailMs of the part before, not both.
  ASSERT_LT(2500u, limits.tailMs);
  ASSERT_GE(5000u, limits.tailMs);
  DumpRecogniser recogniser(limits);
  std::vector<RecognisedDump> found = recogniser.Feed(dump.substr(0, report), 0);
  std::string expected = dump.substr(0, report);
  std::uint32_t now = 0;
  const auto programLines = [&] {
    for (int i = 0; i < 4; ++i) {
      now += 500;
      const std::string line = "log " + std::to_string(now) + "\n";
      Append(found, recogniser.Feed(line, now));
      expected += line;
    }
    now += 500;
  };
  programLines();
  Append(found, recogniser.Feed(dump.substr(report, heap - report), now));
  expected += dump.substr(report, heap - report);
  programLines();
  Append(found, recogniser.Feed(dump.substr(heap), now));
  expected += dump.substr(heap);
  EXPECT_EQ(Summary(found), (std::vector<Found>{{expected, DumpEnd::kComplete, 0}}));
}

TEST(DumpRecogniserTest, AHeapSummaryWithLinesThatAreNotIndentedIsWhole) {
  // Shenandoah (JDK 17): "Status: ...", "Collection set:", an empty line.
  const std::string dump = Fixture("jdk17-shenandoah");
  ASSERT_NE(dump.find("\nCollection set:\n"), std::string::npos);
  DumpRecogniser recogniser;
  std::vector<RecognisedDump> found = recogniser.Feed(dump, 0);
  Append(found, recogniser.Feed("the program goes on\n", 10));
  EXPECT_EQ(Summary(found), (std::vector<Found>{{dump, DumpEnd::kComplete, 0}}));
}

TEST(DumpRecogniserTest, AHeapSummaryWithoutMetaspaceEndsWhenTheOutputIsQuiet) {
  const DumpLimits limits;
  const std::string dump = Fixture("jdk17");
  const std::string cut = dump.substr(0, dump.find(" Metaspace "));
  DumpRecogniser recogniser(limits);
  EXPECT_TRUE(recogniser.Feed(cut + "partial", 0).empty());
  EXPECT_TRUE(recogniser.Tick(limits.quietMs - 1).empty());
  // The line not ended is not the dump's.
  EXPECT_EQ(Summary(recogniser.Tick(limits.quietMs)),
            (std::vector<Found>{{cut, DumpEnd::kComplete, 0}}));
}

TEST(DumpRecogniserTest, ADumpCutShortIsDeliveredAsFarAsItCame) {
  const std::string dump = Fixture("jdk17");
  // In the threads, in a line, in the heap summary; and a dump that only
  // waited for its heap summary, which is complete.
  for (const std::size_t size :
       {dump.find("\"dumps-busy\""), dump.find("\"dumps-busy\"") + 5, dump.find(" Metaspace "),
        dump.find("Threads class SMR info:") + 3}) {
    DumpRecogniser recogniser;
    EXPECT_TRUE(recogniser.Feed("before\n" + dump.substr(0, size), 0).empty()) << size;
    EXPECT_EQ(Summary(recogniser.Finish()),
              (std::vector<Found>{{dump.substr(0, size), DumpEnd::kOutputEnded, 0}}))
        << size;
  }
  const std::size_t heap = dump.rfind("\nHeap\n") + 1;
  DumpRecogniser recogniser;
  EXPECT_TRUE(recogniser.Feed(dump.substr(0, heap) + "the program", 0).empty());
  EXPECT_EQ(Summary(recogniser.Finish()),
            (std::vector<Found>{{dump.substr(0, heap), DumpEnd::kComplete, 0}}));
  // It starts over.
  EXPECT_FALSE(recogniser.collecting());
  EXPECT_EQ(Summary(recogniser.Feed(dump + "next\n", 0)),
            (std::vector<Found>{{dump, DumpEnd::kComplete, 0}}));
}

TEST(DumpRecogniserTest, ADumpThatStallsInItsThreadsIsDeliveredAsCutShort) {
  const DumpLimits limits;
  const std::string dump = Fixture("temurin25");
  const std::string cut = dump.substr(0, dump.find("\"dumps-busy\""));
  DumpRecogniser recogniser(limits);
  EXPECT_TRUE(recogniser.Feed(cut, 100).empty());
  // Quiet for longer than the other waits: still collected.
  EXPECT_TRUE(recogniser.Tick(100 + limits.stallMs - 1).empty());
  EXPECT_TRUE(recogniser.collecting());
  EXPECT_EQ(Summary(recogniser.Tick(100 + limits.stallMs)),
            (std::vector<Found>{{cut, DumpEnd::kStalled, 0}}));
}

TEST(DumpRecogniserTest, NoTextInANameEndsTheDump) {
  // jdk17-no-heap has a thread named "c\nHeap\n garbage-first heap ...\n
  // JNI global refs: 1, weak refs: 0\n": after it, however long the wait, the
  // dump is still collected; after the real JNI line the quiet time ends it.
  const DumpLimits limits;
  const std::string dump = Fixture("jdk17-no-heap");
  const std::string inName = "JNI global refs: 1, weak refs: 0\n";
  const std::size_t afterName = dump.find(inName) + inName.size();
  ASSERT_NE(dump.find("\"c\nHeap\n"), std::string::npos);
  DumpRecogniser recogniser(limits);
  EXPECT_TRUE(recogniser.Feed(dump.substr(0, afterName), 0).empty());
  EXPECT_TRUE(recogniser.Tick(limits.stallMs - 1).empty());
  EXPECT_TRUE(recogniser.collecting());
  EXPECT_TRUE(recogniser.Feed(dump.substr(afterName), limits.stallMs - 1).empty());
  EXPECT_EQ(Summary(recogniser.Tick(limits.stallMs - 1 + limits.quietMs)),
            (std::vector<Found>{{dump, DumpEnd::kComplete, 0}}));
}

TEST(DumpRecogniserTest, NoTextInANameBeginsADump) {
  // jdk17 has a thread named "b\n2024-01-01 00:00:00\nFull thread dump fake
  // VM:\n": one dump, whole.
  const std::string dump = Fixture("jdk17");
  ASSERT_NE(dump.find("\"b\n2024-01-01 00:00:00\nFull thread dump fake VM:\n"), std::string::npos);
  DumpRecogniser recogniser;
  EXPECT_EQ(Summary(recogniser.Feed(dump, 0)), (std::vector<Found>{{dump, DumpEnd::kComplete, 0}}));
}

TEST(DumpRecogniserTest, ADumpBeginsOnlyWithATimeLineRightBeforeItsFirstLine) {
  // (Without the names that look like a dump's lines, which would begin one
  // outside a dump.)
  const std::string dump = Fixture("jdk17-shenandoah");
  const std::size_t body = dump.find('\n') + 1;
  for (const std::string& output : std::vector<std::string>{
           // No time line; an empty line between; a time line cut short.
           dump.substr(body),
           dump.substr(0, body) + "\n" + dump.substr(body),
           dump.substr(1),
           // Not a "Full thread dump" line: without the colon at its end.
           dump.substr(0, dump.find("sharing):")) + "sharing)\n",
       }) {
    DumpRecogniser recogniser;
    std::vector<RecognisedDump> found = recogniser.Feed(output, 0);
    EXPECT_FALSE(recogniser.collecting());
    Append(found, recogniser.Finish());
    EXPECT_TRUE(found.empty()) << output.substr(0, 80);
  }
}

TEST(DumpRecogniserTest, FindsADumpAfterALongLine) {
  const std::string dump = Fixture("jdk17");
  DumpRecogniser recogniser;
  // 3 MB without a line feed, ending as a time line does.
  EXPECT_TRUE(recogniser.Feed(std::string(3'000'000, 'x'), 0).empty());
  EXPECT_TRUE(recogniser.Feed("2026-12-15 12:23:52\n", 0).empty());
  EXPECT_TRUE(recogniser.Feed(std::string(3'000'000, 'x') + "\n", 0).empty());
  EXPECT_EQ(Summary(recogniser.Feed(dump, 0)), (std::vector<Found>{{dump, DumpEnd::kComplete, 0}}));
}

TEST(DumpRecogniserTest, FindsADumpWithCarriageReturnsByteForByte) {
  // As the JVM prints it on Windows.
  for (const char* name : kFixtures) {
    std::string dump;
    for (const char c : Fixture(name)) dump += c == '\n' ? std::string("\r\n") : std::string(1, c);
    DumpRecogniser recogniser;
    std::vector<RecognisedDump> found = FeedInPieces(recogniser, "before\r\n" + dump, 5, 0);
    Append(found, recogniser.Feed("after\r\n", 10));
    Append(found, recogniser.Tick(10 + DumpLimits().quietMs));
    EXPECT_EQ(Summary(found), (std::vector<Found>{{dump, DumpEnd::kComplete, 0}})) << name;
  }
}

TEST(DumpRecogniserTest, KeepsTheFirstBytesOfADumpLongerThanTheMost) {
  DumpLimits limits;
  limits.maxBytes = 1000;
  const std::string dump = Fixture("jdk17");
  for (const std::size_t piece : {std::size_t{1}, std::size_t{999}, dump.size()}) {
    DumpRecogniser recogniser(limits);
    std::vector<RecognisedDump> found = FeedInPieces(recogniser, dump, piece, 0);
    Append(found, recogniser.Feed("after\n", 0));
    EXPECT_EQ(Summary(found),
              (std::vector<Found>{{dump.substr(0, 1000), DumpEnd::kComplete, dump.size() - 1000}}))
        << piece;
  }
  // One that ends in its tail counts what was left out up to its end.
  const std::string noHeap = Fixture("jdk17-no-heap");
  DumpRecogniser recogniser(limits);
  std::vector<RecognisedDump> found = recogniser.Feed(noHeap + "the program goes on\n", 0);
  Append(found, recogniser.Tick(limits.quietMs));
  EXPECT_EQ(
      Summary(found),
      (std::vector<Found>{{noHeap.substr(0, 1000), DumpEnd::kComplete, noHeap.size() - 1000}}));
}

TEST(DumpRecogniserTest, TimesOnAClockThatWraps) {
  const DumpLimits limits;
  const std::string dump = Fixture("jdk17-no-heap");
  DumpRecogniser recogniser(limits);
  const std::uint32_t start = 0xFFFFFF00u;
  EXPECT_TRUE(recogniser.Feed(dump, start).empty());
  EXPECT_TRUE(recogniser.Tick(start + limits.quietMs - 1).empty());
  EXPECT_EQ(Summary(recogniser.Tick(start + limits.quietMs)),
            (std::vector<Found>{{dump, DumpEnd::kComplete, 0}}));
}

}  // namespace
