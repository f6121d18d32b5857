// Which of the target's threads used the processors during a high run: two
// readings of its threads, one when the run starts and one at its break, and
// the list of the busiest that is printed before the break.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/processes.h"

// The processor time one thread used over a span, in 100 ns.
struct ThreadUse {
  std::uint32_t id = 0;
  std::string name;
  std::uint64_t used = 0;
};

// A list of the busiest threads as FormatBusiestThreads prints it: whose
// threads, the span the times were taken over (none when they are the times
// since each thread started), the threads.
struct BusiestList {
  std::uint32_t processId = 0;
  std::optional<std::uint32_t> spanMs;
  std::vector<ThreadUse> threads;
};

// The `count` threads of `end` that used the most processor time since
// `start`, most first, ties by id. A thread not in `start` (or one whose
// time went back, so a new thread under a reused id) counts with all its
// time; threads missing from `end` have ended and are left out. Their names
// are left for the caller to read.
std::vector<ThreadUse> BusiestThreads(const std::vector<platform::ThreadTimes>& start,
                                      const std::vector<platform::ThreadTimes>& end,
                                      std::size_t count);

// The share of one processor, in %, that `used` (in 100 ns) makes of
// `spanMs`: at most 100, since the two are read apart (a thread's time from
// its own counter, the span from the tick count) and a thread that ran all
// along may read a hair more than the span; 0 for no span.
double ShareOfSpan(std::uint64_t used, std::uint32_t spanMs);

// A thread's name as the list prints it: in quotes, or "(no name)". Chosen
// by the process, it is printed as target::CutText makes it: printable, and
// cut at kThreadNameMost bytes.
constexpr std::size_t kThreadNameMost = 200;
std::string ThreadNameText(const std::string& name);
// A thread as the lines about it name it: its id in both of HotSpot's forms,
// then its name, "nid=0x1a2b  nid=6699  \"http-nio-8080-exec-3\"".
std::string ThreadText(std::uint32_t id, const std::string& name);

// The list as printed: a line that says whose threads and over how long,
// then one line a thread with its share of one processor, its processor time,
// its id as HotSpot prints it in a dump (nid=0x<hex> up to JDK 17, nid=<decimal>
// from JDK 18 on) and its name. Without a span (`spanMs` empty) the times are
// those since each thread started.
std::string FormatBusiestThreads(std::uint32_t processId, std::optional<std::uint32_t> spanMs,
                                 const std::vector<ThreadUse>& threads);

// SCOPE thread: the line that names the thread that set the rule off.
std::string ScopeThreadLine(std::uint32_t id, const std::string& name, std::int32_t threshold,
                            std::int32_t windowMs);

// Follows the high runs of the monitor for the list: reads the target's
// threads when a run starts and prints the list when the run's break is due.
class BusyThreadsWatch {
 public:
  // `count` threads are listed; `samplesNeeded` is the length of a run.
  BusyThreadsWatch(platform::Console& console, platform::Processes& processes,
                   platform::Clock& clock, std::int32_t count, std::int32_t samplesNeeded)
      : console_(console),
        processes_(processes),
        clock_(clock),
        count_(count),
        samplesNeeded_(samplesNeeded) {}

  // After a sample: `runLength` is the count of high samples in a row now,
  // `due` whether this sample's break is due. Prints the list when due, and
  // returns it. `read`, when given, is the target's threads as already read
  // at this sample's measurement (SCOPE thread), taken instead of reading
  // them again. Without `print` the list is only returned (BREAK attach:
  // it waits for the dump, DumpAsker).
  std::optional<BusiestList> AfterSample(std::uint32_t processId, std::int32_t runLength, bool due,
                                         const std::vector<platform::ThreadTimes>* read = nullptr,
                                         bool print = true);
  // After a sample whose due break was not sent: no list, but the next run's
  // span starts as it would after a break.
  void AfterSkippedBreak(std::uint32_t processId,
                         const std::vector<platform::ThreadTimes>* read = nullptr);

 private:
  struct Reading {
    std::uint32_t tick = 0;
    std::vector<platform::ThreadTimes> threads;
  };
  std::optional<Reading> Read(std::uint32_t processId,
                              const std::vector<platform::ThreadTimes>* read);

  platform::Console& console_;
  platform::Processes& processes_;
  platform::Clock& clock_;
  std::int32_t count_;
  std::int32_t samplesNeeded_;
  // The reading at the start of the current run.
  std::optional<Reading> runStart_;
};
