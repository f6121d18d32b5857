// SIGQUIT's default action ends a process (with a core dump), so a group-wide
// kill() would end the children a Java service starts, a JVM started with
// -Xrs and one that has not installed its handler yet. Linux tells in
// /proc/PID/status which signals a process catches: the group's members are
// found by a scan of /proc and each catcher gets the signal through a pidfd,
// so a process id that is reused meanwhile cannot receive it.
#include "platform/break-posix.h"

#include <dirent.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/proc_pid.h"
#include "platform/proc_read-posix.h"

namespace platform {
namespace {

bool InGroup(ProcFileReader& files, int procFolder, const char* pid, int processGroup) {
  char path[48];
  static_cast<void>(std::snprintf(path, sizeof path, "%.16s/stat", pid));
  PidStat stat;
  return ParsePidStat(files.ReadAt(procFolder, path), stat) && stat.processGroup == processGroup;
}

bool CatchesQuit(ProcFileReader& files, int procFolder, const char* pid) {
  char path[48];
  static_cast<void>(std::snprintf(path, sizeof path, "%.16s/status", pid));
  return SignalCaught(files.ReadAt(procFolder, path), SIGQUIT);
}

#if defined(SYS_pidfd_open) && defined(SYS_pidfd_send_signal)
int PidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
int PidfdSendSignal(int pidfd, int signal) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}
#else
int PidfdOpen(pid_t /*pid*/) {
  errno = ENOSYS;
  return -1;
}
int PidfdSendSignal(int /*pidfd*/, int /*signal*/) { return -1; }
#endif

// Sends SIGQUIT to the process `pid` of the group if it catches it. Whether
// it was sent.
bool QuitIfCatching(ProcFileReader& files, int procFolder, const char* pid, int processGroup) {
  const auto id = static_cast<pid_t>(std::atol(pid));
  // With a pidfd held, the files read next describe the process it refers
  // to, or that process has ended and the signal goes nowhere.
  const int pidfd = PidfdOpen(id);
  if (pidfd < 0 && errno != ENOSYS) return false;
  bool sent = false;
  if (InGroup(files, procFolder, pid, processGroup) && CatchesQuit(files, procFolder, pid))
    sent = pidfd >= 0 ? PidfdSendSignal(pidfd, SIGQUIT) == 0 : ::kill(id, SIGQUIT) == 0;
  if (pidfd >= 0) ::close(pidfd);
  return sent;
}

}  // namespace

BreakOutcome SendQuitToCatchers(int processGroup, ProcFileReader& files) {
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) {
    return ::kill(static_cast<pid_t>(processGroup), SIGQUIT) == 0 ? BreakOutcome::kSent
                                                                  : BreakOutcome::kFailed;
  }
  const int procFolder = ::dirfd(proc);
  int sent = 0;
  while (const dirent* entry = ::readdir(proc)) {
    if (!IsIdEntry(entry->d_name)) continue;
    // The stat line alone tells the group; the rest is read for members only.
    if (InGroup(files, procFolder, entry->d_name, processGroup) &&
        QuitIfCatching(files, procFolder, entry->d_name, processGroup))
      ++sent;
  }
  ::closedir(proc);
  return sent > 0 ? BreakOutcome::kSent : BreakOutcome::kNoReceiver;
}

}  // namespace platform
