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

std::string Folded(const std::vector<ProfileSnapshot>& snapshots) {
  return FoldedText(FoldStacks(SampleThreads(snapshots)));
}

const std::vector<std::string> kBusyStack{"dumps-busy", "java.lang.Thread.run",
                                          "DumpFixture$$Lambda$1/0x00007f9620000a08.run",
                                          "DumpFixture.spin"};

TEST(FoldedStacksTest, WeighsEachThreadByItsCpuFieldSinceTheDumpBefore) {
  const std::string first(dumps::testdata::Fixture("jdk17"));
  // Later: the busy thread spun 500 ms more, GC 2 ms; the others did nothing.
  std::string second = Replaced(first, "cpu=1007.31ms", "cpu=1507.31ms");
  second = Replaced(second, "\"GC Thread#0\" os_prio=0 cpu=1.20ms",
                    "\"GC Thread#0\" os_prio=0 cpu=3.20ms");
  // The first dump's times are the caller's: 300 ms of the busy thread's.
  const std::string text = Folded({{first, {{0x1f7e, 3'000'000}}}, {second, {}}});
  const auto stacks = ParseFolded(text);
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
  // No lock line among the waiter's frames; the threads with cpu= that did
  // not change weigh nothing.
  EXPECT_EQ(stacks,
            (std::map<std::vector<std::string>, std::uint64_t>{{kBusyStack, 300}, {waiter, 5}}))
      << text;
}

TEST(FoldedStacksTest, RootsAMountedVirtualThreadAtItselfWeighedByItsCarrier) {
  const std::string first(dumps::testdata::Fixture("temurin25-virtual"));
  const std::string second = Replaced(first, "cpu=493.72ms", "cpu=593.72ms");
  const std::string text = Folded({{first, {}}, {second, {}}});
  const auto stacks = ParseFolded(text);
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
  const auto stacks = ParseFolded(Folded({{first, {}}, {dump, {}}}));
  ASSERT_EQ(stacks.count(kBusyStack), 1u);
  EXPECT_EQ(stacks.at(kBusyStack), 1007u);
  // The first dump's threads have no dump before and no time from the caller.
  EXPECT_EQ(stacks.size(), 1u);
}

TEST(FoldedStacksTest, AnIdWhoseTimeWentBackIsAnotherThreadsThatBeganSince) {
  const std::string dump(dumps::testdata::Fixture("jdk17"));
  // The busy thread ended and a new one has its id: 2 ms so far.
  const std::string second = Replaced(dump, "cpu=1007.31ms", "cpu=2.00ms");
  const auto stacks = ParseFolded(Folded({{dump, {}}, {second, {}}}));
  EXPECT_EQ(stacks, (std::map<std::vector<std::string>, std::uint64_t>{{kBusyStack, 2}}));
}

TEST(FoldedStacksTest, ACarrierThatDoesNotPrintItsVirtualThreadsFramesIsAThreadOfItsOwn) {
  // As JDK 21 to 23 print a carrier: no frames after "Mounted virtual thread".
  const std::string dump(dumps::testdata::Fixture("temurin25-virtual"));
  const std::size_t mounted = dump.find("   Mounted virtual thread #27\n");
  const std::size_t end = dump.find("\n\n", mounted);
  ASSERT_NE(end, std::string::npos);
  const std::string first = dump.substr(0, mounted) + dump.substr(end + 1);
  const std::string second = Replaced(first, "cpu=493.72ms", "cpu=503.72ms");
  const auto stacks = ParseFolded(Folded({{first, {}}, {second, {}}}));
  ASSERT_EQ(stacks.size(), 1u);
  const std::vector<std::string>& frames = stacks.begin()->first;
  ASSERT_EQ(frames.size(), 11u);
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
    sample.time = 10'000;
    pool.push_back(sample);
  }
  ASSERT_EQ(pool.size(), 2u);
  EXPECT_EQ(FoldedText(FoldStacks(pool)), "pool-1-thread-;A.b 2\n");
}

TEST(FoldedStacksTest, ReadsTheCpuField) {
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
  EXPECT_EQ(FoldedText({{{"t", "A.b"}, 4'999}, {{"t", "A.c"}, 5'000}}), "t;A.c 1\n");
}

}  // namespace
