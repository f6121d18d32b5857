// --all on Linux: the search for every process that maps a libjvm.so.
//
// A scan costs next to nothing when nothing is new. /proc/loadavg names the
// last id the kernel gave out; ids are given out in turn, so only the
// processes listed between the last scan's id and this one's are new (a
// listing of /proc from that id on, and an id taken again is new too, by
// its start time). A process is read (its stat, then its maps) when it is
// new, again while it is younger than a few seconds (a launcher before it
// loads the JVM), and when its program has changed: a JVM starts threads at
// once, so the threads made since the last scan (a few of them) are looked
// up, and a known process of theirs whose name has changed (an `exec java`
// from a shell) is read again. Every known JVM's stat is read each scan, to
// drop the ones that have ended; and each scan lists a slice of the ids, in
// turn, to forget the processes that have ended (and to find one given an
// id out of turn, by clone3's set_tid or ns_last_pid).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "linux/file_descriptor.h"
#include "linux/jvm_search_parsers.h"
#include "linux/proc_read.h"
#include "platform/watching.h"

namespace platform {

// How long a process is read again at each scan from its start: a launcher
// loads libjvm.so within this time.
constexpr std::uint64_t kSettledMs = 5000;

// The tunings of a search; the tests shorten the time.
struct JvmSearchTuning {
  std::uint64_t settledMs = kSettledMs;
  // Threads made since the last scan that are looked up, at most.
  std::size_t threadLookups = 128;
  // The ids are listed a slice a scan, in this many slices (one: /proc is
  // listed whole each scan).
  std::uint32_t sweepSlices = 60;
  // Told each process whose maps are read (tests); may be empty.
  std::function<void(std::uint32_t id)> mapsRead{};
};

class LinuxJvmSearch : public JvmSearch {
 public:
  LinuxJvmSearch(ProcFileReader& files, JvmSearchTuning tuning = {});
  std::vector<std::uint32_t> Scan() override;
  std::uint64_t StartTime(std::uint32_t processId) const override;

  // What the scans have done so far (tests and bench/): the maps files
  // read, the stat files read, the listings of /proc as a whole and those
  // from an id on.
  struct Counts {
    std::uint64_t mapsReads = 0;
    std::uint64_t statReads = 0;
    std::uint64_t wholeListings = 0;
    std::uint64_t partListings = 0;
  };
  const Counts& counts() const { return counts_; }

 private:
  struct Known {
    std::uint64_t startTime = 0;
    std::string name;
    bool jvm = false;
    // Read once it was older than settledMs, or found a JVM: not read again
    // unless its name changes.
    bool settled = false;
    // The scan that read it last: read once a scan at most.
    std::uint32_t lookedIn = 0;
  };

  // Lists /proc from the position `from` (0: whole) and appends its
  // processes up to `until` (included) to `entries`; about `expected` are
  // expected.
  bool List(std::int64_t from, std::vector<IdEntry>& entries, std::uint32_t until,
            std::size_t expected);
  // Lists the processes from id `from` to `to` (all: /proc whole): those
  // not known are read, and those given out since the last scan (up to
  // `last`, where given); the known ones not listed are forgotten.
  void Sweep(std::uint32_t from, std::uint32_t to, std::optional<std::uint32_t> last);
  // Lists the processes given out after `from` up to `to`, and reads them.
  void ListSince(std::uint32_t from, std::uint32_t to);
  // Reads the process's stat and, where it is new, young or renamed, its
  // maps; forgets it when it has ended.
  void Look(std::uint32_t id);
  void LookUpThreads(std::uint32_t from, std::uint32_t to,
                     const std::vector<std::uint32_t>& listed);
  std::uint64_t NowTicks() const;

  ProcFileReader& files_;
  JvmSearchTuning tuning_;
  FileDescriptor proc_;
  std::uint32_t ownId_;
  std::uint64_t ticksPerSecond_;
  std::map<std::uint32_t, Known> known_;
  // The processes read this scan.
  std::vector<std::uint32_t> looked_;
  std::vector<std::uint32_t> young_;
  std::vector<std::uint32_t> jvms_;
  std::optional<std::uint32_t> lastGiven_;
  std::optional<std::int64_t> positionOffset_;
  std::uint32_t highestId_;
  std::uint32_t scans_ = 0;
  std::vector<char> listing_;
  Counts counts_;
};

// The search on this system's /proc, sharing the platform's reader.
std::unique_ptr<JvmSearch> SearchLinuxJvms(ProcFileReader& files);

}  // namespace platform
