/*
 * Runs edited copies of two thread-dump fixtures through SampleThreads, FoldStacks and FoldedText,
 * then parses the text back into a map, so that most tests compare stacks and milliseconds instead
 * of raw output. The usual pattern is a fixture as the first dump and a copy with a changed "cpu="
 * as the second: the expected weight is then the difference, and threads left alone drop out.
 * PoolName, CpuField and the rounding are also checked directly on small inputs. Snapshots only
 * view their dumps, so the dump strings are kept in locals while the chain runs.
 */
#include "dumps/folded_stacks.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "dumps/testdata/fixtures.h"

namespace {

using dumps::FoldedText;
using dumps::FoldStacks;
using dumps::ProfileSnapshot;
using dumps::SampleThreads;

using dumps::testdata::Replaced;

// A folded-stacks file read by the format's rules: "^(.+) (\d+)$" a line, the
// stack's frames split on ";".
std::map<std::vector<std::string>, std::uint64_t> ParseFolded(const std::string& text) {
  std::map<std::vector<std::string>, std::uint64_t> stacks;
  // The first group is greedy, so blanks inside a frame stay in the stack and only the digits
  // after the last blank are the weight: "GC Thread# 2" gives "GC Thread#" and 2.
  const std::regex lineRule(R"(^(.+) (\d+)$)");
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::smatch match;
    EXPECT_TRUE(std::regex_match(line, match, lineRule)) << line;
    // EXPECT_TRUE does not stop the test, so a line that broke the rule is skipped before its
    // groups are read.
    if (match.empty()) continue;
    std::vector<std::string> frames;
    std::istringstream stack(match[1].str());
    std::string frame;
    while (std::getline(stack, frame, ';')) frames.push_back(frame);
    // Folding owes one line a stack; without this check the assignment below would hide a second
    // line by overwriting the first one's weight.
    EXPECT_EQ(stacks.count(frames), 0u) << "twice: " << line;
    stacks[frames] = std::stoull(match[2].str());
  }
  // getline also takes a last line without a line feed, so the loop above cannot notice a missing
  // one.
  EXPECT_TRUE(text.empty() || text.back() == '\n');
  return stacks;
}

// The views in `snapshots` need their dumps only until this returns, since the text is a string of
// its own.
std::string Folded(const std::vector<ProfileSnapshot>& snapshots) {
  return FoldedText(FoldStacks(SampleThreads(snapshots)));
}

// From the root down, the reverse of the order in which a dump prints the frames.
const std::vector<std::string> kBusyStack{"dumps-busy", "java.lang.Thread.run",
                                          "DumpFixture$$Lambda$1/0x00007f9620000a08.run",
                                          "DumpFixture.spin"};

TEST(FoldedStacksTest, WeighsEachThreadByItsCpuFieldSinceTheDumpBefore) {
  const std::string first(dumps::testdata::Fixture("jdk17"));
  // Later: the busy thread spun 500 ms more, GC 2 ms; the others did nothing.
  std::string second = Replaced(first, "cpu=1007.31ms", "cpu=1507.31ms");
  // Replaced edits the first match only, so the thread's name is part of the search text and ties
  // the edit to this thread's line.
  second = Replaced(second, "\"GC Thread#0\" os_prio=0 cpu=1.20ms",
                    "\"GC Thread#0\" os_prio=0 cpu=3.20ms");
  // The first dump's times are the caller's: 300 ms of the busy thread's.
  const std::string text = Folded({{first, {{0x1f7e, 3'000'000}}}, {second, {}}});
  const auto stacks = ParseFolded(text);
  // The busy thread has the caller's 300 ms for the first dump plus 1507.31 - 1007.31 = 500 ms for
  // the second, together 800; the GC thread has 3.20 - 1.20 = 2.
  EXPECT_EQ(stacks, (std::map<std::vector<std::string>, std::uint64_t>{
                        {kBusyStack, 800},
                        // HotSpot's own thread: its root alone, the pool's number left out.
                        {{"GC Thread#"}, 2}}))
      << text;
}

TEST(FoldedStacksTest, TakesTheCallersTimesWhereTheDumpHasNoCpuField) {
  // As JDK 8 prints a thread: no cpu= on its line.
  std::string dump(dumps::testdata::Fixture("jdk17"));
  // Without the field in either dump there is no difference to take, so these two threads fall
  // back to the times given by id.
  dump = Replaced(dump, " cpu=1007.31ms", "");
  dump = Replaced(dump, " cpu=0.39ms", "");
  const std::string text =
      Folded({{dump, {{0x1f7e, 1'000'000}}}, {dump, {{0x1f7e, 2'000'000}, {0x1f80, 50'000}}}});
  // Thread 0x1f7e gets 1'000'000 + 2'000'000 units of 100 ns, which is 300 ms. Thread 0x1f80 has
  // no time in the first dump and 50'000 units in the second, which is 5 ms.
  const auto stacks = ParseFolded(text);
  const std::vector<std::string> waiter{"dumps-waiter",
                                        "java.lang.Thread.run",
                                        "DumpFixture$$Lambda$2/0x00007f9620000c28.run",
                                        "DumpFixture.lambda$main$0",
                                        "java.lang.Object.wait",
                                        "java.lang.Object.wait"};
  // No lock line among the waiter's frames; the threads with cpu= that did
  // not change weigh nothing.
  EXPECT_EQ(stacks,
            (std::map<std::vector<std::string>, std::uint64_t>{{kBusyStack, 300}, {waiter, 5}}))
      << text;
}

TEST(FoldedStacksTest, RootsAMountedVirtualThreadAtItselfWeighedByItsCarrier) {
  const std::string first(dumps::testdata::Fixture("temurin25-virtual"));
  // The edited field is the carrier's: its 593.72 - 493.72 = 100 ms must end up on the virtual
  // thread's frames.
  const std::string second = Replaced(first, "cpu=493.72ms", "cpu=593.72ms");
  const std::string text = Folded({{first, {}}, {second, {}}});
  const auto stacks = ParseFolded(text);
  // The five recursive spinInVirtual frames all stay: folding merges equal stacks, not repeated
  // frames within one.
  const std::vector<std::string> virtualStack{"virtual thread",
                                              "jdk.internal.vm.Continuation.enter",
                                              "jdk.internal.vm.Continuation.enter0",
                                              "java.lang.VirtualThread$VThreadContinuation$1.run",
                                              "java.lang.VirtualThread.run",
                                              "java.lang.Thread.runWith",
                                              "DumpFixture$$Lambda/0x0000000095041450.run",
                                              "DumpFixture.lambda$startVirtual$0",
                                              "DumpFixture.spinInVirtual",
                                              "DumpFixture.spinInVirtual",
                                              "DumpFixture.spinInVirtual",
                                              "DumpFixture.spinInVirtual",
                                              "DumpFixture.spinInVirtual",
                                              "DumpFixture.spin"};
  EXPECT_EQ(stacks, (std::map<std::vector<std::string>, std::uint64_t>{{virtualStack, 100}}))
      << text;
}

TEST(FoldedStacksTest, AThreadNewInALaterDumpWeighsItsWholeTime) {
  const std::string dump(dumps::testdata::Fixture("jdk17"));
  // The first dump without the busy thread: its id is not in it.
  const std::string first = Replaced(dump, "nid=0x1f7e", "nid=0x7777");
  // Id 0x1f7e appears only in the second dump, so its whole 1007.31 ms count and round to 1007.
  const auto stacks = ParseFolded(Folded({{first, {}}, {dump, {}}}));
  // An ASSERT, because at() below would throw if the stack were absent.
  ASSERT_EQ(stacks.count(kBusyStack), 1u);
  EXPECT_EQ(stacks.at(kBusyStack), 1007u);
  // The first dump's threads have no dump before and no time from the caller.
  EXPECT_EQ(stacks.size(), 1u);
}

TEST(FoldedStacksTest, AnIdWhoseTimeWentBackIsAnotherThreadsThatBeganSince) {
  const std::string dump(dumps::testdata::Fixture("jdk17"));
  // The busy thread ended and a new one has its id: 2 ms so far.
  const std::string second = Replaced(dump, "cpu=1007.31ms", "cpu=2.00ms");
  // 2.00 is less than the 1007.31 of the same id before, so no difference is taken and the new
  // thread's whole 2 ms count.
  const auto stacks = ParseFolded(Folded({{dump, {}}, {second, {}}}));
  EXPECT_EQ(stacks, (std::map<std::vector<std::string>, std::uint64_t>{{kBusyStack, 2}}));
}

TEST(FoldedStacksTest, ACarrierThatDoesNotPrintItsVirtualThreadsFramesIsAThreadOfItsOwn) {
  // As JDK 21 to 23 print a carrier: no frames after "Mounted virtual thread".
  const std::string dump(dumps::testdata::Fixture("temurin25-virtual"));
  const std::size_t mounted = dump.find("   Mounted virtual thread #27\n");
  const std::size_t end = dump.find("\n\n", mounted);
  // One check covers both searches: if `mounted` is npos, the search that starts there finds
  // nothing either.
  ASSERT_NE(end, std::string::npos);
  // Starting at end + 1 keeps the second line feed, so an empty line still parts this thread from
  // the next one.
  const std::string first = dump.substr(0, mounted) + dump.substr(end + 1);
  // 503.72 - 493.72 = 10 ms for the carrier; no other thread's field changes, so a single stack is
  // left.
  const std::string second = Replaced(first, "cpu=493.72ms", "cpu=503.72ms");
  const auto stacks = ParseFolded(Folded({{first, {}}, {second, {}}}));
  ASSERT_EQ(stacks.size(), 1u);
  const std::vector<std::string>& frames = stacks.begin()->first;
  ASSERT_EQ(frames.size(), 11u);
  // Only the digits at the end go; the pool's own number in the middle of the name stays.
  EXPECT_EQ(frames.front(), "ForkJoinPool-1-worker-");
  EXPECT_EQ(frames[1], "java.util.concurrent.ForkJoinWorkerThread.run");
  EXPECT_EQ(frames.back(), "jdk.internal.vm.Continuation.run");
  EXPECT_EQ(stacks.begin()->second, 10u);
}

TEST(FoldedStacksTest, ReplacesSemicolonsAndControlCharactersInNames) {
  const std::string first(dumps::testdata::Fixture("jdk17"));
  // The thread whose name holds a line feed and quotes; a frame with ";".
  std::string second = Replaced(first, "cpu=0.34ms", "cpu=20.34ms");
  second = Replaced(second, "at DumpFixture.sleepForever(DumpFixture.java:25)",
                    "at DumpFixture.sleep;Forever\x01(DumpFixture.java:27)");
  const auto stacks = ParseFolded(Folded({{first, {}}, {second, {}}}));
  ASSERT_EQ(stacks.size(), 1u);
  const std::vector<std::string>& frames = stacks.begin()->first;
  EXPECT_EQ(frames.front(), "a?\"fake\" #1 prio=5 os_prio=0 tid=0x1 nid=0x1 runnable");
  EXPECT_EQ(frames.back(), "java.lang.Thread.sleep");
  // A ";" left in the frame would have made ParseFolded split it into two frames.
  EXPECT_NE(std::find(frames.begin(), frames.end(), "DumpFixture.sleep:Forever?"), frames.end());
  EXPECT_EQ(stacks.begin()->second, 20u);
}

TEST(FoldedStacksTest, MergesAPoolsThreadsByTheirNameWithoutTheNumber) {
  // The last cases are the edges: "-1" has nothing before its separator and "12" has no separator,
  // so both keep their digits.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"http-nio-8080-exec-12", "http-nio-8080-exec-"},
      {"pool-1-thread-3", "pool-1-thread-"},
      {"ForkJoinPool-1-worker-1", "ForkJoinPool-1-worker-"},
      {"GC Thread#0", "GC Thread#"},
      {"worker_7", "worker_"},
      {"grpc.default.3", "grpc.default."},
      {"C2 CompilerThread0", "C2 CompilerThread0"},
      {"log4j2", "log4j2"},
      {"main", "main"},
      {"-1", "-1"},
      {"12", "12"},
      {"", ""}};
  for (const auto& [name, pool] : cases) EXPECT_EQ(dumps::PoolName(name), pool) << name;
  // Two threads of a pool with one stack: one line, their times summed.
  std::string dump(dumps::testdata::Fixture("jdk17"));
  dump = Replaced(dump, "\"main\" #1", "\"pool-1-thread-1\" #1");
  dump = Replaced(dump, "\"Reference Handler\" #2", "\"pool-1-thread-2\" #2");
  std::vector<dumps::ThreadSample> samples = SampleThreads({{dump, {}}});
  std::vector<dumps::ThreadSample> pool;
  for (dumps::ThreadSample& sample : samples) {
    if (sample.root != "pool-1-thread-") continue;
    // The same frame and 1 ms for both threads, whatever the fixture prints for them: 10'000 +
    // 10'000 units make the 2 expected below.
    sample.frames = {"A.b"};
    sample.time = 10'000;
    pool.push_back(sample);
  }
  ASSERT_EQ(pool.size(), 2u);
  EXPECT_EQ(FoldedText(FoldStacks(pool)), "pool-1-thread-;A.b 2\n");
}

TEST(FoldedStacksTest, ReadsTheCpuField) {
  // A millisecond is 10'000 units, so 1007.31 ms is 10'073'100. Decimals past the fourth are cut,
  // not rounded: 1.23456 gives 12'345. A field without digits, or in a unit other than ms, counts
  // as none.
  const std::vector<std::pair<std::string, std::int64_t>> cases{
      {" #12 daemon prio=5 os_prio=0 cpu=1007.31ms elapsed=2.37s", 10'073'100},
      {" os_prio=0 cpu=0.04ms elapsed=2.40s", 400},
      {" cpu=5ms", 50'000},
      {" cpu=1.23456ms", 12'345},
      {" os_prio=0 tid=0x1 nid=0x2", -1},
      {" cpu=ms", -1},
      {" cpu=12.5s", -1}};
  for (const auto& [line, time] : cases) EXPECT_EQ(dumps::CpuField(line), time) << line;
}

TEST(FoldedStacksTest, LeavesOutAStackOfLessThanHalfAMillisecond) {
  // Half a millisecond is 5'000 units: 4'999 rounds to 0 and loses its line, 5'000 rounds up to 1.
  EXPECT_EQ(FoldedText({{{"t", "A.b"}, 4'999}, {{"t", "A.c"}, 5'000}}), "t;A.c 1\n");
}

}  // namespace
