// SCOPE thread: the figure of a measurement is the share of one processor
// that the target's busiest thread used over the measurement's interval,
// capped at 100. Reading every thread costs a file a thread, so it is read in
// two stages: each measurement reads the process's own time, and the threads
// are read only when the process as a whole used nearly the threshold's share
// of one processor (no thread can have used more than all of them), then at
// every measurement until the process falls well below it. Where the threads
// are not read, or have no reading before, the figure is the process's share
// capped at 100: an upper bound that misses no spin and names no thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/processes.h"
#include "platform/usage.h"

namespace cpu {

// A thread as a run knows it: its id and when it started, since an id may be
// taken again by a new thread.
struct ThreadKey {
  std::uint32_t id = 0;
  std::uint64_t startTime = 0;
  bool operator==(const ThreadKey&) const = default;
};

// The thread whose share a measurement's figure is, with its name.
struct ScopeThread {
  ThreadKey key;
  std::string name;
};

// The share of one processor, in percent, that `used` makes of `interval`
// (both in 100 ns), truncated; 0 for no interval.
std::int32_t ShareOfOneProcessor(std::uint64_t used, std::uint64_t interval);

// How many points of one processor three times `grain` (how much a process's
// or a thread's time as read may fall short, in 100 ns) make of `interval`,
// rounded up: the process's share may read that much less than its busiest
// thread's.
std::int32_t GrainMargin(std::uint64_t grain, std::uint64_t interval);

// Whether the threads are read at a measurement whose process share (in
// points of one processor) is `processShare`: from a share at or above
// `threshold` less `margin`; once they are read (`readLast`), until the share
// falls more than 10 points (or the margin, where that is more) below the
// threshold.
bool ReadThreadsNow(bool readLast, std::int32_t processShare, std::int32_t threshold,
                    std::int32_t margin);

// The thread of `now` that used the most processor time since `before`,
// which was read at `beforeAt` (in the clock of the threads' start times),
// and how much it used. A thread of `before` with the same id and start time
// counts what it used since; a thread missing from `before` (or with another
// start time: a new thread under a reused id) counts all its time only if it
// started after `beforeAt`, else this reading is its first. Threads missing
// from `now` have ended and are left out. None when no thread used any.
// The thread `kept` (the last figure's) is taken over a busier one while it
// used at least `keptFrom`: two threads that both spin are each busiest in
// turn by a hair, and would otherwise break each other's runs.
struct BusiestSince {
  const platform::ThreadTimes* thread = nullptr;
  std::uint64_t used = 0;
};
std::optional<BusiestSince> BusiestThreadSince(const std::vector<platform::ThreadTimes>& before,
                                               std::uint64_t beforeAt,
                                               const std::vector<platform::ThreadTimes>& now,
                                               const std::optional<ThreadKey>& kept = std::nullopt,
                                               std::uint64_t keptFrom = 0);

// The two stages over the target's readings: one measurement at a time.
class ThreadScope {
 public:
  ThreadScope(platform::Processes& processes, std::uint32_t processId, std::int32_t threshold)
      : processes_(processes), processId_(processId), threshold_(threshold) {}

  // One measurement, from a reading of the process's time: the figure. The
  // first reading is the baseline, and gives 0.
  std::int32_t Measure(const platform::UsageReading& process);
  // The thread the last figure is of; none when it names no thread.
  const std::optional<ScopeThread>& thread() const { return thread_; }
  // How many measurements there have been: a reading of the threads is of
  // the measurement it was made at.
  std::uint64_t measurements() const { return measurements_; }
  // The threads as read at the last measurement; none when they were not
  // read then.
  const std::vector<platform::ThreadTimes>* threadsRead() const {
    return readNow_ ? &*lastThreads_ : nullptr;
  }

 private:
  platform::Processes& processes_;
  std::uint32_t processId_;
  std::int32_t threshold_;
  std::optional<platform::UsageReading> lastProcess_;
  bool reading_ = false;
  std::uint64_t measurements_ = 0;
  bool readNow_ = false;
  // The threads as read at the last measurement and when; none when they
  // were not read then.
  std::optional<std::vector<platform::ThreadTimes>> lastThreads_;
  std::uint64_t lastThreadsAt_ = 0;
  std::vector<platform::ThreadTimes> threads_;
  std::optional<ScopeThread> thread_;
};

// The process's usage seen through a ThreadScope, as the sampler's
// counters: each reading moves them on so that the busy share between two
// readings is the scope's figure.
class ThreadScopeSource : public platform::SystemTimesSource {
 public:
  ThreadScopeSource(std::unique_ptr<platform::UsageSource> usage, ThreadScope& scope)
      : usage_(std::move(usage)), scope_(scope) {}
  bool Read(platform::CpuTimes& times) override;
  std::string Failure() const override { return usage_->Failure(); }

 private:
  std::unique_ptr<platform::UsageSource> usage_;
  ThreadScope& scope_;
  std::uint64_t total_ = 0;
  std::uint64_t busy_ = 0;
};

}  // namespace cpu
