#include "linux/threads.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "linux/clock_ticks.h"
#include "linux/proc_pid.h"
#include "linux/proc_read.h"

namespace platform {

namespace {

// How long a reading tells which threads are known: 1 s, in 100 ns.
constexpr std::uint64_t kSeenFor = 10'000'000;
// The descriptors left for everything else, and the most kept.
constexpr rlim_t kOtherFiles = 128;
constexpr rlim_t kMostKept = 4096;

// The run time in a thread's schedstat file, read from its start; none
// where it cannot be read (the thread has ended).
std::optional<std::uint64_t> ReadRunTime(const FileDescriptor& file) {
  if (!file.IsOpen()) return std::nullopt;
  char text[128];
  const ssize_t count = file.ReadFromStart(text, sizeof text);
  if (count <= 0) return std::nullopt;
  return ParseSchedstatRunTime(std::string_view(text, static_cast<std::size_t>(count)));
}

}  // namespace

std::optional<std::uint64_t> ParseSchedstatRunTime(std::string_view text) {
  std::uint64_t nanoseconds = 0;
  const char* const end = text.data() + text.size();
  const auto [rest, error] = std::from_chars(text.data(), end, nanoseconds);
  if (error != std::errc() || rest == text.data() || rest == end || *rest != ' ')
    return std::nullopt;
  return nanoseconds / 100;
}

std::size_t ThreadFilesToKeep() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur <= kOtherFiles) return 0;
  return static_cast<std::size_t>(std::min<rlim_t>((limit.rlim_cur - kOtherFiles) / 2, kMostKept));
}

bool StillTheThreadSeen(const SeenThread* seen, std::uint64_t since, std::uint64_t cpuTime) {
  return seen != nullptr && since <= kSeenFor && cpuTime >= seen->cpuTime;
}

// Whether schedstat files hold run times: some kernels write "0 0 0" where
// neither scheduler statistics nor delay accounting are on. The watchdog's
// own file says, having run.
bool LinuxThreadReader::RunTimesKept() {
  if (!runTimesKept_) {
    const std::optional<std::uint64_t> own = ParseSchedstatRunTime(
        files_.ReadAt(AT_FDCWD, "/proc/thread-self/schedstat", ProcFileReader::Pieces::kOne));
    runTimesKept_ = own && *own > 0;
  }
  return *runTimesKept_;
}

void LinuxThreadReader::Drop(Reading& reading) {
  for (const Known& thread : reading.threads)
    if (thread.runTime.IsOpen()) --kept_;
  reading.threads.clear();
}

bool LinuxThreadReader::ReadKnown(std::uint32_t processId, Reading& last, std::uint64_t since,
                                  std::vector<ThreadTimes>& threads) {
  if (since > kSeenFor || last.threads.empty()) return false;
  char path[40];
  static_cast<void>(std::snprintf(path, sizeof path, "/proc/%u/stat", processId));
  PidStat stat;
  // Read first: a thread the count leaves out that ended before the reads
  // below would make one of them fail.
  if (!ParsePidStat(files_.ReadAt(AT_FDCWD, path, ProcFileReader::Pieces::kOne), stat) ||
      stat.threads != last.threads.size())
    return false;
  FileDescriptor taskFolder;
  threads.clear();
  for (const Known& known : last.threads) {
    std::optional<std::uint64_t> runTime;
    if (known.runTime.IsOpen()) {
      runTime = ReadRunTime(known.runTime);
    } else {
      if (!taskFolder.IsOpen()) {
        static_cast<void>(std::snprintf(path, sizeof path, "/proc/%u/task", processId));
        taskFolder = FileDescriptor(::open(path, O_PATH | O_DIRECTORY | O_CLOEXEC));
      }
      static_cast<void>(std::snprintf(path, sizeof path, "%u/schedstat", known.folderId));
      runTime = ParseSchedstatRunTime(
          files_.ReadAt(taskFolder.get(), path, ProcFileReader::Pieces::kOne));
      if (runTime && !StillTheThreadSeen(&known.seen, since, *runTime)) runTime.reset();
    }
    if (!runTime) {
      threads.clear();
      return false;
    }
    threads.push_back(ThreadTimes{known.seen.ownId, *runTime, known.seen.startTime});
  }
  // The same threads: each is the one of the list's place.
  for (std::size_t place = 0; place < threads.size(); ++place)
    last.threads[place].seen.cpuTime = threads[place].cpuTime;
  return true;
}

bool LinuxThreadReader::Read(std::uint32_t processId, std::uint64_t now,
                             std::vector<ThreadTimes>& threads) {
  threads.clear();
  if (ticksPerSecond_ == 0) return false;
  // Readings of processes not read for a while tell nothing any more.
  for (auto entry = last_.begin(); entry != last_.end();) {
    if (entry->first == processId || now - entry->second.at <= kSeenFor) {
      ++entry;
      continue;
    }
    Drop(entry->second);
    entry = last_.erase(entry);
  }
  const bool runTimes = RunTimesKept();
  Reading& last = last_[processId];
  const std::uint64_t since = now - last.at;
  if (runTimes && ReadKnown(processId, last, since, threads)) {
    last.at = now;
    return true;
  }
  char path[40];
  static_cast<void>(std::snprintf(path, sizeof path, "/proc/%u/task", processId));
  DIR* task = ::opendir(path);
  if (task == nullptr) {
    Drop(last);
    last_.erase(processId);
    return false;
  }
  const int taskFolder = ::dirfd(task);
  // A process in a PID namespace below the one of /proc (a container's, seen
  // from its node) knows its threads by other ids than the folder's names:
  // each new thread's status then tells its own. Once a call, so a process
  // in the namespace of /proc costs one file more, not one a thread.
  const bool nested =
      NamespaceIdCount(files_.ReadAt(taskFolder, "../status", ProcFileReader::Pieces::kOne)) > 1;
  if (nested != last.nested) Drop(last);
  reading_.clear();
  places_.clear();
  for (std::size_t place = 0; place < last.threads.size(); ++place)
    places_.emplace(last.threads[place].folderId, place);
  while (const dirent* entry = ::readdir(task)) {
    if (!IsIdEntry(entry->d_name)) continue;
    const auto folderId = static_cast<std::uint32_t>(std::strtoul(entry->d_name, nullptr, 10));
    const auto found = places_.find(folderId);
    Known* known = found == places_.end() ? nullptr : &last.threads[found->second];
    Known thread;
    thread.folderId = folderId;
    std::uint64_t cpuTime = 0;
    bool same = false;
    if (runTimes) {
      std::optional<std::uint64_t> runTime;
      if (known != nullptr && known->runTime.IsOpen()) {
        runTime = ReadRunTime(known->runTime);
        // Its file fails once it has ended: the id is another thread's now.
        if (runTime) {
          same = true;
          thread.runTime = std::move(known->runTime);
        } else {
          known = nullptr;
        }
      }
      if (!runTime) {
        static_cast<void>(std::snprintf(path, sizeof path, "%.16s/schedstat", entry->d_name));
        FileDescriptor file(::openat(taskFolder, path, O_RDONLY | O_CLOEXEC));
        runTime = ReadRunTime(file);
        // A thread that has ended meanwhile is left out.
        if (!runTime) continue;
        if (kept_ < mostKept_) {
          thread.runTime = std::move(file);
          ++kept_;
        }
        same = known != nullptr && !known->runTime.IsOpen() &&
               StillTheThreadSeen(&known->seen, since, *runTime);
      }
      cpuTime = *runTime;
    }
    if (same) {
      thread.seen = SeenThread{known->seen.ownId, known->seen.startTime, cpuTime};
    } else {
      static_cast<void>(std::snprintf(path, sizeof path, "%.16s/stat", entry->d_name));
      PidStat stat;
      if (!ParsePidStat(files_.ReadAt(taskFolder, path, ProcFileReader::Pieces::kOne), stat)) {
        if (thread.runTime.IsOpen()) --kept_;
        continue;
      }
      if (!runTimes) cpuTime = TicksTo100ns(stat.userTicks + stat.systemTicks, ticksPerSecond_);
      const std::uint64_t startTime = TicksTo100ns(stat.startTime, ticksPerSecond_);
      thread.seen = SeenThread{folderId, startTime, cpuTime};
      // Its own id again only where this is another thread than the one seen.
      if (known != nullptr && known->seen.startTime == startTime) {
        thread.seen.ownId = known->seen.ownId;
      } else if (nested) {
        static_cast<void>(std::snprintf(path, sizeof path, "%.16s/status", entry->d_name));
        const std::optional<std::uint32_t> ownId =
            LastNamespaceId(files_.ReadAt(taskFolder, path, ProcFileReader::Pieces::kOne));
        if (!ownId) {
          if (thread.runTime.IsOpen()) --kept_;
          continue;
        }
        thread.seen.ownId = *ownId;
      }
    }
    threads.push_back(ThreadTimes{thread.seen.ownId, thread.seen.cpuTime, thread.seen.startTime});
    reading_.push_back(std::move(thread));
  }
  ::closedir(task);
  // The files of the threads that have ended are closed.
  Drop(last);
  std::swap(last.threads, reading_);
  last.at = now;
  last.nested = nested;
  return true;
}

std::string LinuxThreadReader::Name(std::uint32_t processId, std::uint32_t threadId) {
  // The ids a process sees are known from its threads as last read.
  const auto process = last_.find(processId);
  if (process == last_.end()) return {};
  std::uint32_t folderId = threadId;
  if (process->second.nested) {
    folderId = 0;
    for (const Known& thread : process->second.threads)
      if (thread.seen.ownId == threadId) folderId = thread.folderId;
    if (folderId == 0) return {};
  }
  char path[48];
  static_cast<void>(std::snprintf(path, sizeof path, "/proc/%u/task/%u/comm", processId, folderId));
  std::string_view name = files_.ReadAt(AT_FDCWD, path, ProcFileReader::Pieces::kOne);
  if (!name.empty() && name.back() == '\n') name.remove_suffix(1);
  return std::string(name);
}

}  // namespace platform
