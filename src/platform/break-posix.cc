// SIGQUIT's default action ends a process (with a core dump), so a group-wide
// kill() would end the children a Java service starts, a JVM started with
// -Xrs and one that has not installed its handler yet. Linux tells in
// /proc/PID/status which signals a process catches: the group's members are
// found by a scan of /proc and each catcher gets the signal through a pidfd,
// so a process id that is reused meanwhile cannot receive it. Where the
// system refuses pidfds, kill() is used on a process whose start time is
// read again just before: an id reused in between names a process that
// started later.
#include "platform/break-posix.h"

#include <dirent.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/proc_pid.h"

namespace platform {
namespace {

// The group and start time of process `pid`; false when it has ended.
bool ReadStat(ProcFileReader& files, int procFolder, const char* pid, PidStat& stat) {
  char path[48];
  static_cast<void>(std::snprintf(path, sizeof path, "%.16s/stat", pid));
  return ParsePidStat(files.ReadAt(procFolder, path), stat);
}

bool InGroup(ProcFileReader& files, int procFolder, const char* pid, int processGroup) {
  PidStat stat;
  return ReadStat(files, procFolder, pid, stat) && stat.processGroup == processGroup;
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
int PidfdSendSignal(int /*pidfd*/, int /*signal*/) {
  errno = ENOSYS;
  return -1;
}
#endif

// How a seccomp profile, a sandbox or an old kernel answers a call it does
// not allow.
bool IsRefusal(int error) { return error == EPERM || error == EACCES || error == ENOSYS; }

}  // namespace

void QuitSender::Refused(const char* call, int error) {
  killOnly_ = true;
  note_ = std::string(call) + " was refused (error " + std::to_string(error) + ", " +
          std::strerror(error) +
          "): breaks are sent with kill(), each to a process whose start time is checked "
          "just before";
}

std::string QuitSender::TakeNote() {
  std::string note;
  note.swap(note_);
  return note;
}

bool QuitSender::KillIfStillThere(int procFolder, const char* pid, int processGroup,
                                  std::uint64_t startTime) {
  PidStat now;
  if (!ReadStat(files_, procFolder, pid, now) || now.startTime != startTime ||
      now.processGroup != processGroup)
    return false;
  return ::kill(static_cast<pid_t>(std::atol(pid)), SIGQUIT) == 0;
}

bool QuitSender::QuitIfCatching(int procFolder, const char* pid, int processGroup,
                                std::uint64_t startTime) {
  if (!killOnly_) {
    // With a pidfd held, the files read next describe the process it refers
    // to, or that process has ended and the signal goes nowhere.
    const int pidfd = PidfdOpen(static_cast<pid_t>(std::atol(pid)));
    if (pidfd >= 0) {
      bool sent = false;
      if (InGroup(files_, procFolder, pid, processGroup) && CatchesQuit(files_, procFolder, pid)) {
        sent = PidfdSendSignal(pidfd, SIGQUIT) == 0;
        const int error = errno;
        // The same refusal of the signal call is a lack of permission that
        // kill() meets too, unless it is the call alone that is refused.
        if (!sent && IsRefusal(error)) {
          sent = KillIfStillThere(procFolder, pid, processGroup, startTime);
          if (sent) Refused("pidfd_send_signal", error);
        }
      }
      ::close(pidfd);
      return sent;
    }
    if (!IsRefusal(errno)) return false;
    Refused("pidfd_open", errno);
  }
  return CatchesQuit(files_, procFolder, pid) &&
         KillIfStillThere(procFolder, pid, processGroup, startTime);
}

BreakOutcome QuitSender::Send(int processGroup) {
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
    PidStat stat;
    if (ReadStat(files_, procFolder, entry->d_name, stat) && stat.processGroup == processGroup &&
        QuitIfCatching(procFolder, entry->d_name, processGroup, stat.startTime))
      ++sent;
  }
  ::closedir(proc);
  return sent > 0 ? BreakOutcome::kSent : BreakOutcome::kNoReceiver;
}

}  // namespace platform
