#include "cpu/thread_scope.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

namespace cpu {

namespace {

// The figure's cap: all of one processor.
constexpr std::int32_t kWholeProcessor = 100;
// Once read, the threads are read until the process falls this far below
// the threshold.
constexpr std::int32_t kStopBelow = 10;
// Ticks of truncation the margin allows for.
constexpr std::uint64_t kMarginGrains = 3;

}  // namespace

std::int32_t ShareOfOneProcessor(std::uint64_t used, std::uint64_t interval) {
  if (interval == 0) return 0;
  const std::uint64_t share = used / interval * 100 + used % interval * 100 / interval;
  return static_cast<std::int32_t>(std::min<std::uint64_t>(share, INT32_MAX));
}

std::int32_t GrainMargin(std::uint64_t grain, std::uint64_t interval) {
  if (interval == 0 || grain == 0) return 0;
  const std::uint64_t points = (kMarginGrains * grain * 100 + interval - 1) / interval;
  return static_cast<std::int32_t>(std::min<std::uint64_t>(points, INT32_MAX));
}

bool ReadThreadsNow(bool readLast, std::int32_t processShare, std::int32_t threshold,
                    std::int32_t margin) {
  const std::int64_t share = processShare;
  if (readLast) return share >= std::int64_t{threshold} - std::max(kStopBelow, margin);
  return share >= std::int64_t{threshold} - margin;
}

std::optional<BusiestSince> BusiestThreadSince(const std::vector<platform::ThreadTimes>& before,
                                               std::uint64_t beforeAt,
                                               const std::vector<platform::ThreadTimes>& now,
                                               const std::optional<ThreadKey>& kept,
                                               std::uint64_t keptFrom) {
  // Readings of the same threads come in the same order: each thread is
  // looked for at its own place first, and by its id only where that fails.
  std::unordered_map<std::uint32_t, const platform::ThreadTimes*> earlier;
  const auto earlierOf = [&](std::size_t place, std::uint32_t id) -> const platform::ThreadTimes* {
    if (place < before.size() && before[place].id == id) return &before[place];
    if (earlier.empty())
      for (const platform::ThreadTimes& thread : before) earlier[thread.id] = &thread;
    const auto found = earlier.find(id);
    return found == earlier.end() ? nullptr : found->second;
  };
  std::optional<BusiestSince> busiest;
  std::optional<BusiestSince> keptOne;
  for (std::size_t place = 0; place < now.size(); ++place) {
    const platform::ThreadTimes& thread = now[place];
    const platform::ThreadTimes* found = earlierOf(place, thread.id);
    std::uint64_t used = 0;
    if (found != nullptr && found->startTime == thread.startTime) {
      used = thread.cpuTime >= found->cpuTime ? thread.cpuTime - found->cpuTime : 0;
    } else if (thread.startTime > beforeAt) {
      // Started since: all its time is of this interval.
      used = thread.cpuTime;
    }
    // Else it was there before and the last reading missed it: this
    // reading is its first.
    if (used == 0) continue;
    if (kept && kept->id == thread.id && kept->startTime == thread.startTime && used >= keptFrom)
      keptOne = BusiestSince{&thread, used};
    if (!busiest || used > busiest->used ||
        (used == busiest->used && thread.id < busiest->thread->id)) {
      busiest = BusiestSince{&thread, used};
    }
  }
  return keptOne ? keptOne : busiest;
}

std::int32_t ThreadScope::Measure(const platform::UsageReading& process) {
  ++measurements_;
  readNow_ = false;
  if (!lastProcess_) {
    lastProcess_ = process;
    return 0;
  }
  const std::uint64_t interval = process.now - lastProcess_->now;
  const std::uint64_t used =
      process.used >= lastProcess_->used ? process.used - lastProcess_->used : 0;
  lastProcess_ = process;
  const std::int32_t share = ShareOfOneProcessor(used, interval);
  reading_ = ReadThreadsNow(reading_, share, threshold_, GrainMargin(process.grain, interval));
  const std::int32_t bound = std::min(share, kWholeProcessor);
  if (!reading_) {
    thread_.reset();
    lastThreads_.reset();
    return bound;
  }
  const std::uint64_t at = processes_.ThreadStartClock();
  if (!processes_.ReadThreadTimes(processId_, threads_)) {
    thread_.reset();
    lastThreads_.reset();
    return bound;
  }
  std::int32_t figure = bound;
  // The last figure's thread keeps the figure while it is at or above the
  // threshold: the time that makes the threshold's share of the interval.
  const std::optional<ThreadKey> kept = thread_ ? std::optional(thread_->key) : std::nullopt;
  const std::uint64_t keptFrom =
      (static_cast<std::uint64_t>(std::max(threshold_, 0)) * interval + 99) / 100;
  std::string keptName = thread_ ? std::move(thread_->name) : std::string();
  thread_.reset();
  if (lastThreads_) {
    figure = 0;
    if (const std::optional<BusiestSince> busiest =
            BusiestThreadSince(*lastThreads_, lastThreadsAt_, threads_, kept, keptFrom)) {
      figure = std::min(ShareOfOneProcessor(busiest->used, interval), kWholeProcessor);
      const ThreadKey key{busiest->thread->id, busiest->thread->startTime};
      // The name is read once a thread is the busiest, not at every figure
      // (again where it could not be read).
      thread_ = ScopeThread{key, kept && *kept == key && !keptName.empty()
                                     ? std::move(keptName)
                                     : processes_.ThreadName(processId_, key.id)};
    }
  } else {
    lastThreads_.emplace();
  }
  // The reading kept for the next measurement; its vector's room is reused.
  std::swap(*lastThreads_, threads_);
  lastThreadsAt_ = at;
  readNow_ = true;
  return figure;
}

bool ThreadScopeSource::Read(platform::CpuTimes& times) {
  platform::UsageReading reading;
  if (!usage_->Read(reading)) return false;
  const std::int32_t figure = scope_.Measure(reading);
  // A fixed interval of 10,000 of which the figure's share is busy, so that
  // the busy share between two readings is the figure itself.
  constexpr std::uint64_t kInterval = 10'000;
  total_ += kInterval;
  busy_ += static_cast<std::uint64_t>(std::clamp(figure, 0, kWholeProcessor)) * (kInterval / 100);
  const std::uint64_t idle = total_ - busy_;
  times = platform::CpuTimes{idle, idle, busy_};
  return true;
}

}  // namespace cpu
