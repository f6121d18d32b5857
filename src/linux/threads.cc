#include "linux/threads.h"

#include <dirent.h>

#include <cstdio>
#include <cstdlib>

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
  while (const dirent* entry = ::readdir(task)) {
    if (!IsIdEntry(entry->d_name)) continue;
    static_cast<void>(std::snprintf(path, sizeof path, "%.16s/stat", entry->d_name));
    PidStat stat;
    // A thread that has ended meanwhile is left out.
    if (!ParsePidStat(files.ReadAt(taskFolder, path, ProcFileReader::Pieces::kOne), stat)) continue;
    threads.push_back(ThreadTimes{
        static_cast<std::uint32_t>(std::strtoul(entry->d_name, nullptr, 10)),
        TicksTo100ns(stat.userTicks + stat.systemTicks, ticksPerSecond), std::string(stat.name)});
  }
  ::closedir(task);
  return true;
}

}  // namespace platform
