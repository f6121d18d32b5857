/*
 * Checks how processor time is ranked and shown per thread, first on plain values and then through
 * a running monitor. The value tests call the ranking, share and formatting functions directly.
 * The monitor tests feed CPU usages as samples to a monitor built on one fake platform, which
 * supplies scripted thread readings and records events in order. Assertions then compare that
 * record, so they cover when threads are read and where the list lands as well as its text.
 */
#include "watchdog/busy_threads.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/fake_platform.h"
#include "watchdog/monitor.h"

namespace {

using platform::ThreadTimes;

// One ranking: two readings of the same process go in, and an ordered list comes out, so a right
// set in the wrong order fails.
struct RankCase {
  const char* name;
  std::vector<ThreadTimes> start;
  std::vector<ThreadTimes> end;
  // The most entries the list may hold; fewer threads than this simply give a shorter list.
  std::size_t count;
  // (id, used) of the list, in order.
  std::vector<std::pair<std::uint32_t, std::uint64_t>> expected;
};

// Use is the end time minus the start time of the same id: 950 - 900 leaves thread 1 only 50, so
// it comes last despite its largest total. For the reused id, 30 - 5000 would wrap in unsigned
// arithmetic, so an end below its start counts whole, as 30. The count cuts after sorting: of ids
// 9, 3 and 5 with equal use, 3 and 5 stay.
TEST(BusiestThreadsTest, RanksByTheTimeUsedOverTheSpan) {
  const RankCase cases[] = {
      {"most first, by use over the span and not in all",
       {{1, 900}, {2, 0}, {3, 10}},
       {{1, 950}, {2, 500}, {3, 210}},
       3,
       {{2, 500}, {3, 200}, {1, 50}}},
      {"a thread that started during the run counts with all its time",
       {{1, 100}},
       {{1, 200}, {7, 150}},
       5,
       {{7, 150}, {1, 100}}},
      {"a thread that ended is left out", {{1, 100}, {2, 100}}, {{1, 120}}, 5, {{1, 20}}},
      {"an id reused by a new thread counts with the new thread's time",
       {{4, 5000}},
       {{4, 30}},
       5,
       {{4, 30}}},
      {"ties by id", {}, {{9, 10}, {3, 10}, {5, 10}}, 2, {{3, 10}, {5, 10}}},
      {"none asked for", {}, {{1, 10}}, 0, {}},
      {"no threads", {{1, 10}}, {}, 3, {}},
  };
  for (const RankCase& c : cases) {
    std::vector<std::pair<std::uint32_t, std::uint64_t>> got;
    for (const ThreadUse& use : BusiestThreads(c.start, c.end, c.count))
      got.emplace_back(use.id, use.used);
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

// A thread's time and the span are read apart (the span from the tick
// count, the time from the thread's own counter), so a thread that ran the
// whole span can read a little more than it: never more than all of one
// processor.
TEST(FormatBusiestThreadsTest, AShareIsNeverAboveOneWholeProcessor) {
  struct ShareCase {
    // In units of 100 ns, so 10'000 make one millisecond.
    std::uint64_t used;
    std::uint32_t spanMs;
    double expected;
  };
  // The share is used / (spanMs * 10'000) in percent, capped at 100: 19'980'000 over 20'000'000
  // gives 99.9. A span of 0 gives 0.0 instead of a division by zero.
  const ShareCase cases[] = {
      {20'020'000, 2000, 100.0},  // 2002 ms over 2000 ms: 100.1 read apart
      {20'000'000, 2000, 100.0}, {19'980'000, 2000, 99.9},
      {5'000'000'000, 1, 100.0}, {0, 2000, 0.0},
      {10'000, 0, 0.0},  // no span
  };
  for (const ShareCase& c : cases)
    EXPECT_DOUBLE_EQ(ShareOfSpan(c.used, c.spanMs), c.expected) << c.used << " over " << c.spanMs;
  const std::vector<ThreadUse> threads = {{31, "http-nio-8080-e", 20'020'000}};
  // Only the share is capped; the time column still shows the 2002 ms that were read.
  EXPECT_EQ(FormatBusiestThreads(4242, 2000, threads),
            "Busiest threads of process 4242 over the last 2000 ms (share of one processor, "
            "processor time, ids as in the thread dump):\n"
            "  100.0%     2002 ms  nid=0x1f  nid=31  \"http-nio-8080-e\"\n");
}

TEST(FormatBusiestThreadsTest, SaysWhoseThreadsOverHowLongAndGivesBothIdForms) {
  const std::vector<ThreadUse> threads = {
      {6699, "busy-worker-1", 27'900'000},  // 2790 ms over 2800 ms
      {26, "", 0},
  };
  // 2790 / 2800 is 99.64%, shown with one decimal, and 6699 is 0x1a2b. An empty name becomes (no
  // name) without quotes.
  EXPECT_EQ(FormatBusiestThreads(4242, 2800, threads),
            "Busiest threads of process 4242 over the last 2800 ms (share of one processor, "
            "processor time, ids as in the thread dump):\n"
            "   99.6%     2790 ms  nid=0x1a2b  nid=6699  \"busy-worker-1\"\n"
            "    0.0%        0 ms  nid=0x1a  nid=26  (no name)\n");
  // Without a span there is nothing to divide by, so the share column holds a dash and the heading
  // says since when the time counts.
  EXPECT_EQ(FormatBusiestThreads(4242, std::nullopt, {threads[0]}),
            "Busiest threads of process 4242 since they started (processor time, ids as in the "
            "thread dump):\n"
            "      -      2790 ms  nid=0x1a2b  nid=6699  \"busy-worker-1\"\n");
}

// The monitor with THREADS: what is read when, and where the list goes.
class BusyThreadsMonitorTest : public testing::Test {
 protected:
  // Each call builds a new monitor, so no run carries over from an earlier call. With the
  // threshold at 50, the tests' 90 is a busy sample and 0 an idle one. A window of 600 ms takes
  // three busy samples in a row.
  void Run(std::int32_t windowMs, std::int32_t threads, const std::vector<std::int32_t>& usages) {
    WatchdogSettings settings;
    settings.timeWindowMs = windowMs;
    settings.cpuThreshold = 50;
    settings.threads = threads;
    TargetProcess target;
    target.processId = 77;
    Monitor monitor(platform, platform, platform, settings, target);
    for (const std::int32_t usage : usages) {
      monitor.Sample(usage);
      // 200 ms between samples.
      platform.tick += 200;
    }
  }
  // The events with the sample lines as "low"/"high" and a list as "list".
  std::vector<std::string> Story() const {
    std::vector<std::string> story;
    for (const std::string& event : platform.events) {
      // Only a usage of exactly 0% becomes "low", whatever the threshold is; rfind with position 0
      // matches a prefix only.
      if (event.rfind("print:CPU System  : ", 0) == 0)
        story.push_back(event.find(": 0%") != std::string::npos ? "low" : "high");
      else if (event.rfind("print:Busiest", 0) == 0)
        story.push_back("list");
      else
        story.push_back(event);
    }
    return story;
  }
  // Shared by all monitors of one test: its events and tick continue from one Run to the next.
  platform::FakePlatform platform;
};

TEST_F(BusyThreadsMonitorTest, ReadsAtTheRunsStartAndListsBeforeTheBreak) {
  const std::vector<ThreadTimes> before = {{77, 0}, {78, 0}};
  const std::vector<ThreadTimes> after = {{77, 10'000}, {78, 3'000'000}};
  // The first run's reading, the second run's, its break's.
  platform.threadReadings = {before, before, after};
  platform.threadNames = {{77, "main"}, {78, "worker"}};
  // A run that breaks off, then one that completes (3 samples).
  Run(600, 5, {0, 90, 90, 0, 90, 90, 90, 0});
  // The idle fourth sample drops the first run, so the next busy one takes a fresh reading. At the
  // third busy sample in a row, the closing reading and the list come before the break.
  EXPECT_EQ(Story(), (std::vector<std::string>{"low", "high", "threads:77", "high", "low", "high",
                                               "threads:77", "high", "high", "threads:77", "list",
                                               "break:77", "low"}));
  // Over the two samples from the run's first to its break.
  const std::string list = platform.EventsOf("print")[7];
  EXPECT_NE(list.find("over the last 400 ms"), std::string::npos) << list;
  EXPECT_LT(list.find("\"worker\""), list.find("\"main\"")) << list;
  // 3'000'000 units are 300 ms, and 300 of 400 ms is 75%.
  EXPECT_NE(list.find("   75.0%      300 ms  nid=0x4e  nid=78"), std::string::npos) << list;
}

TEST_F(BusyThreadsMonitorTest, AThreadsNameReachesTheOutputPrintableAndBounded) {
  // Named by the process to set the terminal's title and clear its screen,
  // and one far longer than a line needs.
  platform.threadReadings = {std::vector<ThreadTimes>{{77, 0}, {78, 0}},
                             std::vector<ThreadTimes>{{77, 20'000}, {78, 10'000}}};
  platform.threadNames = {{77, "\x1b]0;pwned\x07\x1b[2J"}, {78, std::string(5000, 'n')}};
  Run(400, 5, {90, 90, 90});
  const std::vector<std::string> printed = platform.EventsOf("print");
  const auto list = std::find_if(printed.begin(), printed.end(),
                                 [](const std::string& t) { return t.starts_with("Busiest"); });
  ASSERT_NE(list, printed.end());
  // The heading is skipped. Control bytes appear as visible escapes such as \x1b, four characters
  // each, and the long name is cut with its full length noted. The run spans 200 ms, so 2 ms is
  // 1.0%.
  EXPECT_EQ(list->substr(list->find('\n') + 1),
            "    1.0%        2 ms  nid=0x4d  nid=77  \"\\x1b]0;pwned\\x07\\x1b[2J\"\n"
            "    0.5%        1 ms  nid=0x4e  nid=78  \"" +
                std::string(kThreadNameMost, 'n') + " [cut: the name is 5000 bytes long]\"\n");
}

// A 200 ms window completes on a single sample, leaving no earlier reading within the run. The
// second break therefore measures from the first, 200 ms before. The idle sample discards that
// starting point, so the last list counts since the threads started.
TEST_F(BusyThreadsMonitorTest, ARunOfOneSampleStartsWhereTheLastBreakWas) {
  platform.threadReadings = {std::vector<ThreadTimes>{{77, 2'000'000}}};
  Run(200, 3, {90, 90, 0, 90});
  const std::vector<std::string> lists = [&] {
    std::vector<std::string> found;
    for (const std::string& text : platform.EventsOf("print"))
      if (text.rfind("Busiest", 0) == 0) found.push_back(text.substr(0, text.find('(')));
    return found;
  }();
  EXPECT_EQ(lists, (std::vector<std::string>{
                       "Busiest threads of process 77 since they started ",
                       "Busiest threads of process 77 over the last 200 ms ",
                       "Busiest threads of process 77 since they started ",
                   }));
}

TEST_F(BusyThreadsMonitorTest, NothingIsReadWithoutTheKeyOrWithoutARunThatCanComplete) {
  platform.threadReadings = {std::vector<ThreadTimes>{{77, 0}}};
  for (const auto& [window, threads] :
       {std::pair{600, 0}, std::pair{600, -4}, std::pair{100, 5}, std::pair{-600, 5}}) {
    // The fake outlives each Run, so events of the previous pair would otherwise be counted again.
    platform.events.clear();
    Run(window, threads, {90, 90, 90, 90, 0, 90});
    EXPECT_TRUE(platform.EventsOf("threads").empty()) << window << " " << threads;
  }
}

// A failed reading is tried again at the break and does not hold the break back; the next run
// starts over in the same way.
TEST_F(BusyThreadsMonitorTest, ATargetWhoseThreadsCannotBeReadGetsItsBreakWithoutAList) {
  platform.threadReadings = {std::nullopt};
  Run(400, 5, {90, 90, 90, 90});
  EXPECT_EQ(Story(),
            (std::vector<std::string>{"high", "threads:77", "high", "threads:77", "break:77",
                                      "high", "threads:77", "high", "threads:77", "break:77"}));
}

}  // namespace
