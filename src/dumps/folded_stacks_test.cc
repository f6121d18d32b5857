#include "dumps/folded_stacks.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

#include "dumps/flame_graph.h"
#include "dumps/profile_summary.h"
#include "dumps/testdata/fixtures.h"

namespace {

using dumps::FoldedText;
using dumps::FoldStacks;
using dumps::ProfileSnapshot;
using dumps::SampleThreads;

using dumps::testdata::Replaced;

// A folded-stacks file read by the format's rules: "^(.+) (\d+)$" a line, the
// stack's frames split on ";". (Not by std::regex, whose matching goes as
// deep as the line is long.)
std::map<std::vector<std::string>, std::uint64_t> ParseFolded(const std::string& text) {
  std::map<std::vector<std::string>, std::uint64_t> stacks;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    const std::size_t space = line.rfind(' ');
    const bool ruled = space != std::string::npos && space > 0 && space + 1 < line.size() &&
                       line.find_first_not_of("0123456789", space + 1) == std::string::npos;
    EXPECT_TRUE(ruled) << line.substr(0, 200);
    if (!ruled) continue;
    std::vector<std::string> frames;
    std::istringstream stack(line.substr(0, space));
    std::string frame;
    while (std::getline(stack, frame, ';')) frames.push_back(frame);
    EXPECT_EQ(stacks.count(frames), 0u) << "twice: " << line.substr(0, 200);
    stacks[frames] = std::stoull(line.substr(space + 1));
  }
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
  dump = Replaced(dump, " cpu=1007.31ms", "");
  dump = Replaced(dump, " cpu=0.39ms", "");
  const std::string text =
      Folded({{dump, {{0x1f7e, 1'000'000}}}, {dump, {{0x1f7e, 2'000'000}, {0x1f80, 50'000}}}});
  const auto stacks = ParseFolded(text);
  const std::vector<std::string> waiter{"dumps-waiter",
                                        "java.lang.Thread.run",
                                        "DumpFixture$$Lambda$2/0x00007f9620000c28.run",
                                        "DumpFixture.lambda$main$0",
                                        "java.lang.Object.wait",
                                        "java.lang.Object.wait"};
  // The waiter, WAITING at both ends, ran between the dumps; the threads
  // with cpu= that did not change weigh nothing.
  EXPECT_EQ(stacks, (std::map<std::vector<std::string>, std::uint64_t>{
                        {kBusyStack, 300}, {{"dumps-waiter", "[ran between dumps]"}, 5}}))
      << text;
  // No lock line among the waiter's frames, where it is RUNNABLE.
  std::string runnable = dump;
  const std::size_t state =
      runnable.find("WAITING (on object monitor)", runnable.find("\"dumps-waiter\""));
  ASSERT_NE(state, std::string::npos);
  runnable.replace(state, std::string_view("WAITING (on object monitor)").size(), "RUNNABLE");
  EXPECT_EQ(ParseFolded(Folded({{runnable, {}}, {runnable, {{0x1f80, 50'000}}}})),
            (std::map<std::vector<std::string>, std::uint64_t>{{waiter, 5}}));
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
  // The thread whose name holds a line feed and quotes, RUNNABLE; a frame
  // with ";".
  std::string second = Replaced(first, "cpu=0.34ms", "cpu=20.34ms");
  const std::size_t fake = second.find("cpu=20.34ms");
  second.replace(second.find("TIMED_WAITING (sleeping)", fake), 24, "RUNNABLE");
  second = Replaced(second, "at DumpFixture.sleepForever(DumpFixture.java:25)",
                    "at DumpFixture.sleep;Forever\x01(DumpFixture.java:27)");
  const auto stacks = ParseFolded(Folded({{first, {}}, {second, {}}}));
  ASSERT_EQ(stacks.size(), 1u);
  const std::vector<std::string>& frames = stacks.begin()->first;
  EXPECT_EQ(frames.front(), "a?\"fake\" #1 prio=5 os_prio=0 tid=0x1 nid=0x1 runnable");
  EXPECT_EQ(frames.back(), "java.lang.Thread.sleep");
  EXPECT_NE(std::find(frames.begin(), frames.end(), "DumpFixture.sleep:Forever?"), frames.end());
  EXPECT_EQ(stacks.begin()->second, 20u);
}

TEST(FoldedStacksTest, MergesAPoolsThreadsByTheirNameWithoutTheNumber) {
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
    sample.frames = {"A.b"};
    sample.charged = 10'000;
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

// The busy thread of jdk17.txt as a pool's worker in its states: spinning
// in one place or another, or parked for the next task.
enum class Worker { kSpin, kOtherSpin, kParked };

std::string WorkerDump(Worker worker, std::string_view cpu) {
  std::string dump = Replaced(std::string(dumps::testdata::Fixture("jdk17")), "cpu=1007.31ms",
                              "cpu=" + std::string(cpu) + "ms");
  const std::string spin = "   java.lang.Thread.State: RUNNABLE\n\tat DumpFixture.spin(";
  if (worker == Worker::kOtherSpin) {
    dump = Replaced(dump, spin, "   java.lang.Thread.State: RUNNABLE\n\tat DumpFixture.otherSpin(");
  }
  if (worker == Worker::kParked) {
    dump = Replaced(dump, spin,
                    "   java.lang.Thread.State: WAITING (parking)\n"
                    "\tat jdk.internal.misc.Unsafe.park(java.base@17.0.15/Native Method)\n"
                    "\tat DumpFixture.spin(");
  }
  return dump;
}

TEST(FoldedStacksTest, ChargesAnIntervalToTheStacksOfItsRunnableEnds) {
  const std::vector<std::string> spin = kBusyStack;
  std::vector<std::string> otherSpin = kBusyStack;
  otherSpin.back() = "DumpFixture.otherSpin";
  std::vector<std::string> parked = kBusyStack;
  parked.push_back("jdk.internal.misc.Unsafe.park");
  const std::vector<std::string> between{"dumps-busy", "[ran between dumps]"};
  using Weights = std::map<std::vector<std::string>, std::uint64_t>;
  struct Case {
    Worker first;
    Worker second;
    Weights weights;
  };
  // 400 ms between the two dumps; none before the first.
  const std::vector<Case> cases{
      // RUNNABLE at both ends: half to each stack.
      {Worker::kSpin, Worker::kOtherSpin, {{spin, 200}, {otherSpin, 200}}},
      {Worker::kSpin, Worker::kSpin, {{spin, 400}}},
      // At one: all to it, nothing to the parked stack.
      {Worker::kSpin, Worker::kParked, {{spin, 400}}},
      {Worker::kParked, Worker::kOtherSpin, {{otherSpin, 400}}},
      // At neither: it ran between them, where no dump shows.
      {Worker::kParked, Worker::kParked, {{between, 400}}}};
  for (const Case& c : cases) {
    const std::string first = WorkerDump(c.first, "1007.31");
    const std::string second = WorkerDump(c.second, "1407.31");
    const std::string text = Folded({{first, {}}, {second, {}}});
    EXPECT_EQ(ParseFolded(text), c.weights) << text;
  }
}

TEST(FoldedStacksTest, AnIntervalWithOneEndChargesItsEndWhenItIsRunnable) {
  const std::vector<std::string> between{"dumps-busy", "[ran between dumps]"};
  // The first dump: the caller's 300 ms since the busy spell began.
  EXPECT_EQ(Folded({{WorkerDump(Worker::kSpin, "1007.31"), {{0x1f7e, 3'000'000}}}}),
            "dumps-busy;java.lang.Thread.run;DumpFixture$$Lambda$1/0x00007f9620000a08.run;"
            "DumpFixture.spin 300\n");
  EXPECT_EQ(Folded({{WorkerDump(Worker::kParked, "1007.31"), {{0x1f7e, 3'000'000}}}}),
            "dumps-busy;[ran between dumps] 300\n");
  // A thread that began since the dump before: its whole cpu=.
  const std::string before =
      Replaced(WorkerDump(Worker::kSpin, "1.00"), "nid=0x1f7e", "nid=0x7777");
  EXPECT_EQ(Folded({{before, {}}, {WorkerDump(Worker::kParked, "40.00"), {}}}),
            "dumps-busy;[ran between dumps] 40\n");
  // HotSpot's own threads by the word on their line: GC's 2 ms to its root,
  // the periodic task's 5 ms between the dumps.
  const std::string first(dumps::testdata::Fixture("jdk17"));
  std::string second = Replaced(first, "\"GC Thread#0\" os_prio=0 cpu=1.20ms",
                                "\"GC Thread#0\" os_prio=0 cpu=3.20ms");
  second = Replaced(second, "\"VM Periodic Task Thread\" os_prio=0 cpu=2.82ms",
                    "\"VM Periodic Task Thread\" os_prio=0 cpu=7.82ms");
  EXPECT_EQ(Folded({{first, {}}, {second, {}}}),
            "GC Thread# 2\nVM Periodic Task Thread;[ran between dumps] 5\n");
}

// The jdk17 fixture twice, the busy thread 500 ms busier in the second and
// its spinning method called from `recursions` frames of a method that calls
// itself.
std::vector<ProfileSnapshot> DeepSnapshots(std::string& first, std::string& second,
                                           std::size_t recursions) {
  std::string deep;
  for (std::size_t i = 0; i < recursions; ++i) deep += "\tat Deep.recurse(Deep.java:5)\n";
  first = Replaced(std::string(dumps::testdata::Fixture("jdk17")), "\tat DumpFixture$$Lambda$1",
                   deep + "\tat DumpFixture$$Lambda$1");
  second = Replaced(first, "cpu=1007.31ms", "cpu=1507.31ms");
  return {{first, {}}, {second, {}}};
}

TEST(FoldedStacksTest, FoldsADeepStackToItsOutermostFramesAndCountsTheRest) {
  // The busy thread's frames: spin, the recursions, the lambda, Thread.run.
  const std::vector<std::pair<std::size_t, std::string>> cases{
      {dumps::kMostFoldedFrames - 3, ""},
      {dumps::kMostFoldedFrames - 2, "[1 frames more]"},
      {dumps::kMostFoldedFrames + 902, "[905 frames more]"}};
  for (const auto& [recursions, more] : cases) {
    std::string first;
    std::string second;
    const auto stacks = ParseFolded(Folded(DeepSnapshots(first, second, recursions)));
    ASSERT_EQ(stacks.size(), 1u) << recursions;
    const std::vector<std::string>& frames = stacks.begin()->first;
    EXPECT_EQ(stacks.begin()->second, 500u);
    // The root, then the outermost frames up to the most kept.
    EXPECT_EQ(frames.size(), 1 + dumps::kMostFoldedFrames + (more.empty() ? 0 : 1)) << recursions;
    EXPECT_EQ(frames[0], "dumps-busy");
    EXPECT_EQ(frames[1], "java.lang.Thread.run");
    EXPECT_EQ(frames[3], "Deep.recurse");
    if (more.empty()) {
      EXPECT_EQ(frames.back(), "DumpFixture.spin");
    } else {
      EXPECT_EQ(frames.back(), more) << recursions;
      EXPECT_EQ(frames[frames.size() - 2], "Deep.recurse");
    }
  }
}

TEST(FoldedStacksTest, AStackOfTwoHundredThousandFramesMakesAWholeProfile) {
  // As a JVM run with -XX:MaxJavaStackTraceDepth=0 prints a method that called
  // itself 200,000 times: the folded line, the flame graph and the summary are
  // made without going as deep as the stack (which overflowed the watchdog's
  // own).
  std::string first;
  std::string second;
  const std::vector<dumps::ThreadSample> samples =
      SampleThreads(DeepSnapshots(first, second, 200'000));
  const std::vector<dumps::FoldedStack> stacks = FoldStacks(samples);
  const auto folded = ParseFolded(FoldedText(stacks));
  ASSERT_EQ(folded.size(), 1u);
  EXPECT_EQ(folded.begin()->first.back(), "[195907 frames more]");
  const dumps::FlameLayout layout = dumps::LayOutFlames(stacks);
  EXPECT_EQ(layout.depth, dumps::kMostFoldedFrames + 1);
  EXPECT_EQ(layout.boxes.size(), dumps::kMostFoldedFrames + 2);
  const std::string svg = dumps::FlameGraphSvg(stacks, "deep");
  EXPECT_NE(svg.find("<title>[195907 frames more] (500.0 ms, 100.00%)</title>"), std::string::npos);
  const std::string summary = dumps::ProfileSummary(samples, 2, {0x1f7e});
  EXPECT_NE(summary.find("innermost first:\n    [195907 frames more]\n    Deep.recurse\n"),
            std::string::npos);
}

TEST(FoldedStacksTest, LeavesOutAStackOfLessThanHalfAMillisecond) {
  // Half a millisecond is 5'000 units: 4'999 rounds to 0 and loses its line, 5'000 rounds up to 1.
  EXPECT_EQ(FoldedText({{{"t", "A.b"}, 4'999}, {{"t", "A.c"}, 5'000}}), "t;A.c 1\n");
}

}  // namespace
