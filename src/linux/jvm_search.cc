#include "linux/jvm_search.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <utility>

#include "linux/attach_parsers.h"
#include "linux/clock_ticks.h"
#include "linux/jvm_search_parsers.h"
#include "linux/monotonic_clock.h"
#include "linux/proc_pid.h"
#include "platform/digits.h"

namespace platform {
namespace {

// The highest id when /proc/sys/kernel/pid_max cannot be read: the kernel's
// own bound.
constexpr std::uint32_t kHighestId = 4'194'303;

// What one getdents64 call may fill, and what an entry of a process takes
// there (19 bytes, its name, a zero byte, rounded up to 8).
constexpr std::size_t kListingBytes = std::size_t{32} * 1024;
constexpr std::size_t kEntryBytes = 32;

}  // namespace

LinuxJvmSearch::LinuxJvmSearch(ProcFileReader& files, JvmSearchTuning tuning)
    : files_(files),
      tuning_(std::move(tuning)),
      proc_(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC)),
      ownId_(static_cast<std::uint32_t>(::getpid())),
      ticksPerSecond_(ClockTicksPerSecond()),
      highestId_(kHighestId),
      listing_(kListingBytes) {
  if (!proc_.IsOpen()) return;
  const std::string_view text =
      files_.ReadAt(proc_.get(), "sys/kernel/pid_max", ProcFileReader::Pieces::kOne);
  const DecimalDigits digits = ReadDecimalDigits(text, Overflow::kFail, kHighestId + 1);
  if (digits.length > 0 && !digits.pastLimit && digits.value > 1)
    highestId_ = static_cast<std::uint32_t>(digits.value - 1);
}

std::uint64_t LinuxJvmSearch::NowTicks() const {
  return BootNanoseconds() / 1000 * ticksPerSecond_ / 1'000'000;
}

std::vector<std::uint32_t> LinuxJvmSearch::Scan() {
  ++scans_;
  looked_.clear();
  if (!proc_.IsOpen()) return {};
  const std::optional<std::uint32_t> last =
      LastGivenId(files_.ReadAt(proc_.get(), "loadavg", ProcFileReader::Pieces::kOne));
  // The young ones of the last scan, read again below unless the listing
  // has read them.
  const std::vector<std::uint32_t> young = std::move(young_);
  young_.clear();
  if (!lastGiven_ || !last || !positionOffset_) {
    Sweep(1, highestId_, last);
  } else {
    if (*last != *lastGiven_) ListSince(*lastGiven_, *last);
    // A slice of the ids each scan, in turn: the processes of that slice
    // that ended are forgotten, and one given an id out of turn is found.
    const std::uint64_t slices = std::max<std::uint32_t>(tuning_.sweepSlices, 1);
    const std::uint64_t slice = scans_ % slices;
    Sweep(static_cast<std::uint32_t>(highestId_ * slice / slices + 1),
          static_cast<std::uint32_t>(highestId_ * (slice + 1) / slices), std::nullopt);
  }
  lastGiven_ = last;
  for (const std::uint32_t id : young) Look(id);
  // The JVMs of the last scan: still there, and still the same?
  for (const std::uint32_t id : jvms_) Look(id);
  jvms_.clear();
  for (const std::uint32_t id : looked_) {
    const auto known = known_.find(id);
    if (known != known_.end() && known->second.jvm && id != ownId_) jvms_.push_back(id);
  }
  std::sort(jvms_.begin(), jvms_.end());
  jvms_.erase(std::unique(jvms_.begin(), jvms_.end()), jvms_.end());
  return jvms_;
}

std::uint64_t LinuxJvmSearch::StartTime(std::uint32_t processId) const {
  if (!std::binary_search(jvms_.begin(), jvms_.end(), processId)) return 0;
  const auto known = known_.find(processId);
  return known == known_.end() ? 0 : known->second.startTime;
}

bool LinuxJvmSearch::List(std::int64_t from, std::vector<IdEntry>& entries, std::uint32_t until,
                          std::size_t expected) {
  if (::lseek(proc_.get(), from, SEEK_SET) < 0) return false;
  // The kernel fills what it is given, past `until` too: a listing of a
  // part asks for little more than it expects, then for more each time.
  std::size_t size = std::clamp((expected + 8) * kEntryBytes, kEntryBytes * 16, listing_.size());
  for (;;) {
    const long count = ::syscall(SYS_getdents64, proc_.get(), listing_.data(), size);
    if (count < 0) return false;
    if (count == 0) return true;
    const std::size_t before = entries.size();
    if (!ReadIdEntries(std::string_view(listing_.data(), static_cast<std::size_t>(count)), entries))
      return false;
    // Increasing ids: the first past `until` ends the listing.
    for (std::size_t i = before; i < entries.size(); ++i) {
      if (entries[i].id > until) {
        entries.resize(i);
        return true;
      }
    }
    size = std::min(size * 2, listing_.size());
  }
}

void LinuxJvmSearch::Sweep(std::uint32_t from, std::uint32_t to,
                           std::optional<std::uint32_t> last) {
  const bool whole = from <= 1 && to >= highestId_;
  std::vector<IdEntry> entries;
  if (whole) {
    ++counts_.wholeListings;
    if (!List(0, entries, 0xffffffffu, known_.size())) return;
    positionOffset_ = IdPositionOffset(entries);
  } else if (!List(std::int64_t{from} + *positionOffset_, entries, to,
                   static_cast<std::size_t>(
                       std::distance(known_.lower_bound(from), known_.upper_bound(to))))) {
    positionOffset_.reset();
    return;
  }
  std::vector<std::uint32_t> ids;
  ids.reserve(entries.size());
  for (const IdEntry& entry : entries) {
    if (entry.id >= from) ids.push_back(entry.id);
  }
  // Those of the stretch that have ended are forgotten.
  for (auto it = known_.lower_bound(from); it != known_.end() && (whole || it->first <= to);) {
    it = std::binary_search(ids.begin(), ids.end(), it->first) ? std::next(it) : known_.erase(it);
  }
  const bool since = lastGiven_ && last;
  for (const std::uint32_t id : ids) {
    // A known id given out again since the last scan is another process.
    if (!known_.contains(id) || (since && GivenBetween(id, *lastGiven_, *last))) Look(id);
  }
  if (since) LookUpThreads(*lastGiven_, *last, ids);
}

void LinuxJvmSearch::ListSince(std::uint32_t from, std::uint32_t to) {
  ++counts_.partListings;
  std::vector<IdEntry> entries;
  const std::int64_t offset = *positionOffset_;
  // Most new ids are threads': a few processes are expected.
  bool listed = List(std::int64_t{from} + 1 + offset, entries, from < to ? to : 0xffffffffu, 0);
  if (listed && to < from) listed = List(1 + offset, entries, to, 0);
  if (!listed) {
    // Listed whole next time.
    positionOffset_.reset();
    return;
  }
  std::vector<std::uint32_t> ids;
  ids.reserve(entries.size());
  for (const IdEntry& entry : entries) {
    // Each is new, or an id given out again: its start time tells.
    Look(entry.id);
    ids.push_back(entry.id);
  }
  LookUpThreads(from, to, ids);
}

void LinuxJvmSearch::LookUpThreads(std::uint32_t from, std::uint32_t to,
                                   const std::vector<std::uint32_t>& listed) {
  for (const std::uint32_t id : UnlistedIds(from, to, highestId_, listed, tuning_.threadLookups)) {
    char path[32];
    static_cast<void>(std::snprintf(path, sizeof path, "%u/status", id));
    const std::optional<std::uint32_t> process =
        ThreadGroupId(files_.ReadAt(proc_.get(), path, ProcFileReader::Pieces::kOne));
    // Ended, or a process that came after the listing.
    if (!process || *process == id) continue;
    const auto known = known_.find(*process);
    if (known != known_.end() && known->second.jvm) continue;
    // Known and not renamed: its stat alone is read.
    Look(*process);
  }
}

void LinuxJvmSearch::Look(std::uint32_t id) {
  const auto found = known_.find(id);
  if (found != known_.end() && found->second.lookedIn == scans_) return;
  char path[32];
  static_cast<void>(std::snprintf(path, sizeof path, "%u/stat", id));
  ++counts_.statReads;
  PidStat stat;
  if (!ParsePidStat(files_.ReadAt(proc_.get(), path, ProcFileReader::Pieces::kOne), stat) ||
      stat.state == 'Z' || stat.state == 'X') {
    if (found != known_.end()) known_.erase(found);
    return;
  }
  Known& known = known_[id];
  known.lookedIn = scans_;
  looked_.push_back(id);
  const bool same = known.startTime == stat.startTime && known.name == stat.name;
  if (same && known.settled) return;
  if (!same) {
    known.startTime = stat.startTime;
    known.name = stat.name;
  }
  static_cast<void>(std::snprintf(path, sizeof path, "%u/maps", id));
  ++counts_.mapsReads;
  if (tuning_.mapsRead) tuning_.mapsRead(id);
  known.jvm = NamesJvmLibrary(files_.ReadAt(proc_.get(), path));
  const std::uint64_t now = NowTicks();
  const std::uint64_t ageMs = ticksPerSecond_ == 0 || now < stat.startTime
                                  ? 0
                                  : (now - stat.startTime) * 1000 / ticksPerSecond_;
  known.settled = known.jvm || ageMs >= tuning_.settledMs;
  if (!known.settled) young_.push_back(id);
}

std::unique_ptr<JvmSearch> SearchLinuxJvms(ProcFileReader& files) {
  auto search = std::make_unique<LinuxJvmSearch>(files);
  return search;
}

}  // namespace platform
