#include "linux/threads.h"

#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "linux/clock_ticks.h"
#include "linux/proc_pid.h"
#include "linux/proc_read.h"

namespace platform {

bool ReadLinuxThreadTimes(std::uint32_t processId, std::uint64_t ticksPerSecond,
                          std::vector<ThreadTimes>& threads, ProcFileReader& files) {
  threads.clear();
  if (ticksPerSecond == 0) return false;
  char path[40];
  static_cast<void>(std::snprintf(path, sizeof path, "/proc/%u/task", processId));
  DIR* task = ::opendir(path);
  if (task == nullptr) return false;
  const int taskFolder = ::dirfd(task);
  // A process in a PID namespace below the one of /proc (a container's, seen
  // from its node) knows its threads by other ids than the folder's names:
  // each thread's status then tells its own. Once a call, so a process in
  // the namespace of /proc costs one file more, not one a thread.
  const bool nested =
      NamespaceIdCount(files.ReadAt(taskFolder, "../status", ProcFileReader::Pieces::kOne)) > 1;
  while (const dirent* entry = ::readdir(task)) {
    if (!IsIdEntry(entry->d_name)) continue;
    auto id = static_cast<std::uint32_t>(std::strtoul(entry->d_name, nullptr, 10));
    if (nested) {
      static_cast<void>(std::snprintf(path, sizeof path, "%.16s/status", entry->d_name));
      const std::optional<std::uint32_t> ownId =
          LastNamespaceId(files.ReadAt(taskFolder, path, ProcFileReader::Pieces::kOne));
      // A thread that has ended meanwhile is left out.
      if (!ownId) continue;
      id = *ownId;
    }
    static_cast<void>(std::snprintf(path, sizeof path, "%.16s/stat", entry->d_name));
    PidStat stat;
    // A thread that has ended meanwhile is left out.
    if (!ParsePidStat(files.ReadAt(taskFolder, path, ProcFileReader::Pieces::kOne), stat)) continue;
    threads.push_back(
        ThreadTimes{id, TicksTo100ns(stat.userTicks + stat.systemTicks, ticksPerSecond),
                    std::string(stat.name), TicksTo100ns(stat.startTime, ticksPerSecond)});
  }
  ::closedir(task);
  return true;
}

}  // namespace platform
