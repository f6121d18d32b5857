/*
 * Finds which threads of a process used the most processor time during a run of high samples, and
 * formats them as text. BusyThreadsWatch keeps the reading taken at the run's first high sample;
 * when the break is due it takes a second one, and BusiestThreads subtracts the two by thread id.
 * Only the threads that make the list then have their names read, and the result is printed,
 * returned or both. AfterSample has to see the samples in order, because the kept reading is its
 * only memory of where the run began. The text functions hold no state.
 */
#include "watchdog/busy_threads.h"

#include <algorithm>
#include <cstdio>
#include <unordered_map>

#include "target/jvm_identity.h"

std::vector<ThreadUse> BusiestThreads(const std::vector<platform::ThreadTimes>& start,
                                      const std::vector<platform::ThreadTimes>& end,
                                      std::size_t count) {
  std::unordered_map<std::uint32_t, std::uint64_t> before;
  before.reserve(start.size());
  for (const platform::ThreadTimes& thread : start) before[thread.id] = thread.cpuTime;
  std::vector<ThreadUse> uses;
  uses.reserve(end.size());
  for (const platform::ThreadTimes& thread : end) {
    const auto earlier = before.find(thread.id);
    // Cumulative times are only subtracted when they did not go down. From 5000 to 8000 gives
    // 3000; from 5000 to 200 the id belongs to a newer thread, so its full 200 counts, where an
    // unsigned subtraction would wrap to a huge value.
    const bool same = earlier != before.end() && earlier->second <= thread.cpuTime;
    uses.push_back(
        ThreadUse{thread.id, {}, same ? thread.cpuTime - earlier->second : thread.cpuTime});
  }
  const auto busier = [](const ThreadUse& a, const ThreadUse& b) {
    return a.used != b.used ? a.used > b.used : a.id < b.id;
  };
  // Capping at the size keeps the middle iterator inside the vector when fewer threads exist than
  // were asked for.
  const std::size_t kept = std::min(count, uses.size());
  // Only the first `kept` places end up sorted; the rest are in no particular order and are cut
  // off by the resize.
  std::partial_sort(uses.begin(), uses.begin() + static_cast<std::ptrdiff_t>(kept), uses.end(),
                    busier);
  uses.resize(kept);
  return uses;
}

double ShareOfSpan(std::uint64_t used, std::uint32_t spanMs) {
  // Avoids a division by zero. Otherwise 3,000,000 units (300 ms) over 600 ms gives 3,000,000 /
  // 60,000 = 50 %.
  if (spanMs == 0) return 0.0;
  // 100 ns units over milliseconds: used / (span * 10^4) processors, in %.
  return std::min(100.0, static_cast<double>(used) / (static_cast<double>(spanMs) * 100.0));
}

std::string ThreadNameText(const std::string& name) {
  return name.empty() ? std::string("(no name)")
                      : '"' + target::CutText(name, kThreadNameMost, "name") + '"';
}

std::string ThreadText(std::uint32_t id, const std::string& name) {
  char ids[48];
  // The returned length is used as the string's size, so the text must fit: two 32-bit ids need at
  // most 32 characters of the 48.
  const int length = std::snprintf(ids, sizeof ids, "nid=0x%x  nid=%u  ", id, id);
  return std::string(ids, static_cast<std::size_t>(length)) + ThreadNameText(name);
}

std::string ScopeThreadLine(std::uint32_t id, const std::string& name, std::int32_t threshold,
                            std::int32_t windowMs) {
  return "SCOPE thread: " + ThreadText(id, name) + " used at least " + std::to_string(threshold) +
         " % of a processor for " + std::to_string(windowMs) + " ms";
}

std::string FormatBusiestThreads(std::uint32_t processId, std::optional<std::uint32_t> spanMs,
                                 const std::vector<ThreadUse>& threads) {
  // Holds only the fixed text and numbers. Names are appended to `text` directly, so a long one is
  // not truncated by this buffer.
  char line[160];
  std::string text;
  if (spanMs) {
    static_cast<void>(
        std::snprintf(line, sizeof line,
                      "Busiest threads of process %u over the last %u ms (share of one processor, "
                      "processor time, ids as in the thread dump):\n",
                      processId, *spanMs));
  } else {
    static_cast<void>(
        std::snprintf(line, sizeof line,
                      "Busiest threads of process %u since they started (processor time, ids as in "
                      "the thread dump):\n",
                      processId));
  }
  text += line;
  for (const ThreadUse& thread : threads) {
    const std::uint64_t usedMs = thread.used / 10'000;
    // A span of 0 ms also takes the dash form, since no share can be worked out from it.
    if (spanMs && *spanMs > 0) {
      const double share = ShareOfSpan(thread.used, *spanMs);
      static_cast<void>(std::snprintf(line, sizeof line, "  %5.1f%% %8llu ms  nid=0x%x  nid=%u  ",
                                      share, static_cast<unsigned long long>(usedMs), thread.id,
                                      thread.id));
    } else {
      static_cast<void>(std::snprintf(line, sizeof line, "      -  %8llu ms  nid=0x%x  nid=%u  ",
                                      static_cast<unsigned long long>(usedMs), thread.id,
                                      thread.id));
    }
    text += line;
    text += ThreadNameText(thread.name);
    text += '\n';
  }
  return text;
}

std::optional<BusyThreadsWatch::Reading> BusyThreadsWatch::Read(
    std::uint32_t processId, const std::vector<platform::ThreadTimes>* read) {
  Reading reading;
  reading.tick = clock_.TickCount();
  if (read != nullptr) {
    reading.threads = *read;
  } else if (!processes_.ReadThreadTimes(processId, reading.threads)) {
    return std::nullopt;
  }
  return reading;
}

std::optional<BusiestList> BusyThreadsWatch::AfterSample(
    std::uint32_t processId, std::int32_t runLength, bool due,
    const std::vector<platform::ThreadTimes>* read, bool print) {
  // Nothing is read while the machine is quiet, nor when no break can come.
  if (count_ <= 0 || samplesNeeded_ <= 0) return std::nullopt;
  if (!due) {
    if (runLength == 0) runStart_.reset();
    // Later samples of the run leave this reading alone, so the span reaches back to the first
    // high one. If the read fails, the start stays empty and the list falls back to times since
    // each thread started.
    if (runLength == 1) runStart_ = Read(processId, read);
    return std::nullopt;
  }
  const std::optional<Reading> end = Read(processId, read);
  std::optional<BusiestList> list;
  // A target that has gone, or whose threads cannot be read, gives no list.
  if (end) {
    static const std::vector<platform::ThreadTimes> kNone;
    // The unsigned tick difference survives a wrap of the counter: from 4294967000 to 704 is 1000
    // ms. With no start reading, the empty list makes each thread count with its whole time, which
    // matches the empty span.
    list = BusiestList{
        processId,
        runStart_ ? std::optional<std::uint32_t>(end->tick - runStart_->tick) : std::nullopt,
        BusiestThreads(runStart_ ? runStart_->threads : kNone, end->threads,
                       static_cast<std::size_t>(count_))};
    for (ThreadUse& thread : list->threads)
      thread.name = processes_.ThreadName(processId, thread.id);
    if (print) console_.Print(FormatBusiestThreads(processId, list->spanMs, list->threads));
  }
  // A run of one sample starts where the last one ended when the next sample
  // is high too; a longer run starts with its own first sample.
  runStart_.reset();
  if (samplesNeeded_ == 1) runStart_ = end;
  return list;
}

void BusyThreadsWatch::AfterSkippedBreak(std::uint32_t processId,
                                         const std::vector<platform::ThreadTimes>* read) {
  if (count_ <= 0 || samplesNeeded_ <= 0) return;
  runStart_.reset();
  // No end reading was taken for the skipped break, so one is made here to start the next
  // one-sample run.
  if (samplesNeeded_ == 1) runStart_ = Read(processId, read);
}
