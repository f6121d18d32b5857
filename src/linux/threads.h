// The threads of a process on Linux, from /proc/PID/task.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "linux/file_descriptor.h"
#include "linux/proc_read.h"
#include "platform/platform.h"

namespace platform {

// The run time a schedstat file (/proc/PID/task/TID/schedstat: "runtime
// run_delay timeslices", nanoseconds) gives, in 100 ns; none when the text is
// not such a line.
std::optional<std::uint64_t> ParseSchedstatRunTime(std::string_view text);

// A thread as the last reading of its process found it, by its task folder's
// id.
struct SeenThread {
  std::uint32_t ownId = 0;      // its id as the process sees it
  std::uint64_t startTime = 0;  // in 100 ns since the boot
  std::uint64_t cpuTime = 0;    // in 100 ns
};

// Whether a thread under the task folder id of `seen`, read `since` (100 ns)
// after that reading and now at `cpuTime`, is the thread seen. An id is taken
// again only after the kernel has handed out every other id of its range, so
// within a second it is the same thread unless its time went back (then it
// is a new one); after longer its start time is read again.
bool StillTheThreadSeen(const SeenThread* seen, std::uint64_t since, std::uint64_t cpuTime);

// Reads the threads of processes for Processes::ReadThreadTimes, cheaply
// enough for every measurement of a busy JVM of hundreds of threads: each
// thread's processor time comes from its schedstat file (utime + stime of
// its stat file where the kernel keeps no run times there), kept open from
// one reading to the next, so that a thread known costs one read and not an
// open, a read and a close, and where the process's thread count says it
// has the threads of the reading before and no other, its task folder is
// not even listed; a thread's start time (and, in a nested PID namespace,
// its own id) is read only for a thread new to the reading of its process
// before. An open file is of its thread, never of one that took its id
// since: a read of it fails once the thread has ended. Where no file could
// be kept (the descriptors this reader may hold are spent), a thread under
// the id of one that reading found is taken for it as StillTheThreadSeen
// says. Each thread's id is the one the process sees (a JVM's nid): TID,
// unless /proc/PID/status says the process runs in a PID namespace below
// the one of /proc; then the last id of /proc/PID/task/TID/status's NSpid
// line.
class LinuxThreadReader {
 public:
  // It holds at most `mostKept` descriptors at a time.
  LinuxThreadReader(ProcFileReader& files, std::uint64_t ticksPerSecond, std::size_t mostKept)
      : files_(files), ticksPerSecond_(ticksPerSecond), mostKept_(mostKept) {}

  // The threads of `processId`, read at `now` (100 ns since the boot). The
  // files of the threads of a process not read for a second are closed.
  bool Read(std::uint32_t processId, std::uint64_t now, std::vector<ThreadTimes>& threads);
  // The name of thread `threadId` (an id as the process sees it, of a thread
  // the last reading of `processId` found): the name HotSpot gives it (the
  // Java thread's, cut to 15 characters); empty when it cannot be read.
  std::string Name(std::uint32_t processId, std::uint32_t threadId);
  // How many descriptors it holds now.
  std::size_t kept() const { return kept_; }

 private:
  struct Known {
    std::uint32_t folderId = 0;  // its task folder's name
    SeenThread seen;
    FileDescriptor runTime;  // its schedstat file, where one is kept
  };
  struct Reading {
    std::uint64_t at = 0;
    bool nested = false;
    std::vector<Known> threads;
  };
  bool RunTimesKept();
  // The threads of `last`, each read again, where the process has just
  // those (its thread count says so, and none of them has ended): the task
  // folder is not listed. False where that is not so.
  bool ReadKnown(std::uint32_t processId, Reading& last, std::uint64_t since,
                 std::vector<ThreadTimes>& threads);
  void Drop(Reading& reading);

  ProcFileReader& files_;
  std::uint64_t ticksPerSecond_;
  std::size_t mostKept_;
  std::size_t kept_ = 0;
  std::optional<bool> runTimesKept_;
  std::unordered_map<std::uint32_t, Reading> last_;  // by process
  // A listing's threads, and where each thread of the reading before is.
  std::vector<Known> reading_;
  std::unordered_map<std::uint32_t, std::size_t> places_;
};

// How many descriptors a LinuxThreadReader may keep: half of what the
// watchdog may open (RLIMIT_NOFILE's soft limit) beyond 128 for everything
// else, and at most 4,096.
std::size_t ThreadFilesToKeep();

}  // namespace platform
