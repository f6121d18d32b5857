/*
 * Lists a process's threads with the processor time each has used. Each numeric entry of
 * /proc/<pid>/task is a thread, whose stat file is opened relative to that folder, parsed by
 * ParsePidStat and converted from clock ticks. A thread that cannot be read or parsed is skipped
 * without failing the whole reading.
 */
#include "platform/threads-posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/proc_pid.h"

namespace platform {

bool ReadLinuxThreadTimes(std::uint32_t processId, std::uint64_t ticksPerSecond,
                          std::vector<ThreadTimes>& threads) {
  // Cleared before the first return, so a failure leaves no threads of an earlier reading.
  threads.clear();
  if (ticksPerSecond == 0) return false;
  char path[40];
  static_cast<void>(std::snprintf(path, sizeof path, "/proc/%u/task", processId));
  DIR* task = ::opendir(path);
  if (task == nullptr) return false;
  // This descriptor belongs to `task`: closedir closes it, so it must not be closed separately.
  const int taskFolder = ::dirfd(task);
  // Clock ticks to 100 ns units; exact for every tick rate that divides 10^7.
  const std::uint64_t unit = 10'000'000 / ticksPerSecond;
  while (const dirent* entry = ::readdir(task)) {
    if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
    static_cast<void>(std::snprintf(path, sizeof path, "%.16s/stat", entry->d_name));
    const int fd = ::openat(taskFolder, path, O_RDONLY | O_CLOEXEC);
    // A thread that has ended meanwhile is left out.
    if (fd < 0) continue;
    char buffer[1024];
    ssize_t count = 0;
    do {
      count = ::read(fd, buffer, sizeof buffer);
    } while (count < 0 && errno == EINTR);
    ::close(fd);
    PidStat stat;
    if (count <= 0 ||
        !ParsePidStat(std::string_view(buffer, static_cast<std::size_t>(count)), stat))
      continue;
    // At 100 ticks per second a unit is 100,000, so 250 user and 50 system ticks give 30,000,000,
    // which is 3 s.
    threads.push_back(
        ThreadTimes{static_cast<std::uint32_t>(std::strtoul(entry->d_name, nullptr, 10)),
                    (stat.userTicks + stat.systemTicks) * unit, std::string(stat.name)});
  }
  ::closedir(task);
  return true;
}

}  // namespace platform
