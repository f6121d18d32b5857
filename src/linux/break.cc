// SIGQUIT's default action ends a process (with a core dump), so a group-wide
// kill() would end the children a Java service starts, a JVM started with
// -Xrs and one that has not installed its handler yet. Linux tells in
// /proc/PID/status which signals a process catches. The group's members are
// found below the watchdog, which adopts the orphans of the target's
// processes (so the search does not grow with the machine), or else by a
// scan of /proc; each catcher gets the signal through a pidfd, so a process
// id that is reused meanwhile cannot receive it. Where the
// system refuses pidfds, kill() is used on a process whose start time is
// read again just before: an id reused in between names a process that
// started later.
#include "linux/break.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "linux/children.h"
#include "linux/pidfd.h"
#include "linux/proc_pid.h"
#include "linux/process_tree.h"

namespace platform {
namespace {

// The stat line of process `pid`; false when it has gone.
bool ReadStat(ProcFileReader& files, int procFolder, int pid, PidStat& stat) {
  char path[32];
  static_cast<void>(std::snprintf(path, sizeof path, "%d/stat", pid));
  return ParsePidStat(files.ReadAt(procFolder, path, ProcFileReader::Pieces::kOne), stat);
}

// A zombie has ended; only its parent's wait is left of it.
bool Ended(const PidStat& stat) { return stat.state == 'Z' || stat.state == 'X'; }

bool LiveMember(ProcFileReader& files, int procFolder, int pid, int processGroup) {
  PidStat stat;
  return ReadStat(files, procFolder, pid, stat) && stat.processGroup == processGroup &&
         !Ended(stat);
}

bool CatchesQuit(ProcFileReader& files, int procFolder, int pid) {
  char path[32];
  static_cast<void>(std::snprintf(path, sizeof path, "%d/status", pid));
  return SignalCaught(files.ReadAt(procFolder, path, ProcFileReader::Pieces::kOne), SIGQUIT);
}

// A JVM with thousands of threads has as many children files, and reading
// one costs about three times what trying one process by its group id costs
// (bench/results.md): the tree is left for the scan of /proc once its
// threads are more than a third of the machine's processes.
constexpr std::uint64_t kChildrenFilesPerProcess = 3;

}  // namespace

std::string ErrorText(int error) {
  return "error " + std::to_string(error) + ", " + std::strerror(error);
}

void QuitSender::Refused(const char* call, int error) {
  killOnly_ = true;
  note_ = std::string(call) + " was refused (" + ErrorText(error) +
          "): breaks are sent with kill(), each to a process whose start time is checked "
          "just before";
}

std::string QuitSender::TakeNote() {
  std::string note;
  note.swap(note_);
  return note;
}

QuitSender::Delivery QuitSender::Failed(const char* call, int error) {
  // A receiver that has ended is no failure of the break's.
  if (error == ESRCH) return Delivery::kEnded;
  if (failure_.empty()) failure_ = std::string(call) + ": " + ErrorText(error);
  return Delivery::kFailed;
}

QuitSender::Delivery QuitSender::KillIfStillThere(int procFolder, int pid, int processGroup,
                                                  std::uint64_t startTime) {
  PidStat now;
  if (!ReadStat(files_, procFolder, pid, now) || now.startTime != startTime ||
      now.processGroup != processGroup || Ended(now))
    return Delivery::kEnded;
  if (::kill(static_cast<pid_t>(pid), SIGQUIT) == 0) return Delivery::kSent;
  return Failed("kill", errno);
}

QuitSender::Delivery QuitSender::QuitIfCatching(int procFolder, int pid, int processGroup,
                                                std::uint64_t startTime) {
  if (!killOnly_) {
    // With a pidfd held, the files read next describe the process it refers
    // to, or that process has ended and the signal goes nowhere.
    const int pidfd = PidfdOpen(static_cast<pid_t>(pid));
    if (pidfd >= 0) {
      Delivery delivery = Delivery::kNotCaught;
      if (!LiveMember(files_, procFolder, pid, processGroup)) {
        delivery = Delivery::kEnded;
      } else if (CatchesQuit(files_, procFolder, pid)) {
        if (PidfdSendSignal(pidfd, SIGQUIT) == 0) {
          delivery = Delivery::kSent;
        } else if (const int error = errno; IsRefusal(error)) {
          // The signal call's refusal may be a lack of permission that kill()
          // meets too; it is the call alone that is refused if kill() is not.
          delivery = KillIfStillThere(procFolder, pid, processGroup, startTime);
          if (delivery == Delivery::kSent) Refused("pidfd_send_signal", error);
        } else {
          delivery = Failed("pidfd_send_signal", error);
        }
      }
      ::close(pidfd);
      return delivery;
    }
    if (!IsRefusal(errno)) return Failed("pidfd_open", errno);
    Refused("pidfd_open", errno);
  }
  if (!CatchesQuit(files_, procFolder, pid)) return Delivery::kNotCaught;
  return KillIfStillThere(procFolder, pid, processGroup, startTime);
}

bool QuitSender::FindInTree(int procFolder, int processGroup) {
  // Orphans that left the tree for another reaper would be missed.
  if (!ChildrenFilesExist() || !AdoptsOrphans()) return false;
  tree_.clear();
  ListChildren(procFolder, static_cast<int>(::getpid()), 0, files_, tree_);
  // The target is a child that is never reaped.
  if (std::find(tree_.begin(), tree_.end(), processGroup) == tree_.end()) return false;
  // /proc's link count is the machine's processes and its own few folders.
  struct stat proc {};
  const std::uint64_t processes =
      ::fstat(procFolder, &proc) == 0 ? proc.st_nlink : std::numeric_limits<std::uint64_t>::max();
  std::uint64_t threads = 0;
  bool dearer = false;
  CollectTree(tree_, [&](int pid, std::vector<int>& children) {
    PidStat stat;
    // A zombie's children have gone to its reaper already.
    if (dearer || !ReadStat(files_, procFolder, pid, stat) || Ended(stat)) return;
    // A process below that made a group or session of its own has left the
    // group; what it started may have joined it again.
    if (stat.processGroup == processGroup) members_.push_back({pid, stat.startTime});
    threads += std::max<std::uint64_t>(stat.threads, 1);
    dearer = threads > processes / kChildrenFilesPerProcess;
    if (!dearer) ListChildren(procFolder, pid, stat.threads, files_, children);
  });
  if (dearer) members_.clear();
  return !dearer;
}

void QuitSender::FindInProc(int processGroup, bool byStatFiles) {
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return;
  const int procFolder = ::dirfd(proc);
  while (const dirent* entry = ::readdir(proc)) {
    if (!IsIdEntry(entry->d_name)) continue;
    const int pid = std::atoi(entry->d_name);
    // One call tells the group, without a file to open; where it is refused
    // the stat line tells. The rest is read for members only.
    if (!byStatFiles) {
      const pid_t group = ::getpgid(static_cast<pid_t>(pid));
      if (group >= 0 ? group != processGroup : errno == ESRCH) continue;
    }
    PidStat stat;
    if (ReadStat(files_, procFolder, pid, stat) && stat.processGroup == processGroup &&
        !Ended(stat))
      members_.push_back({pid, stat.startTime});
  }
  ::closedir(proc);
}

BreakResult QuitSender::Send(int processGroup, Search search) {
  return SendTo(processGroup, search, nullptr);
}

BreakResult QuitSender::SendOrAsk(
    int processGroup, const std::function<Asking(int pid, std::uint64_t startTime)>& ask) {
  return SendTo(processGroup, Search::kTree, &ask);
}

BreakResult QuitSender::SendTo(int processGroup, Search search,
                               const std::function<Asking(int pid, std::uint64_t startTime)>* ask) {
  failure_.clear();
  members_.clear();
  const int procFolder = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (procFolder < 0) {
    if (::kill(static_cast<pid_t>(processGroup), SIGQUIT) == 0) return BreakOutcome::kSent;
    if (errno == ESRCH) return BreakOutcome::kGone;
    return {BreakOutcome::kFailed, "kill: " + ErrorText(errno)};
  }
  if (search != Search::kTree || !FindInTree(procFolder, processGroup))
    FindInProc(processGroup, search == Search::kStatFiles);
  int sent = 0;
  for (const Member& member : members_) {
    if (ask != nullptr) {
      const Asking asking = (*ask)(member.pid, member.startTime);
      if (asking == Asking::kAsked) ++sent;
      if (asking != Asking::kNotAsked) continue;
    }
    if (QuitIfCatching(procFolder, member.pid, processGroup, member.startTime) == Delivery::kSent)
      ++sent;
  }
  BreakResult result = BreakOutcome::kNoReceiver;
  if (sent > 0) {
    result = BreakOutcome::kSent;
  } else if (!failure_.empty()) {
    result = {BreakOutcome::kFailed, failure_};
  } else if (PidStat head; members_.empty() &&
                           (!ReadStat(files_, procFolder, processGroup, head) || Ended(head))) {
    // A zombie is a target that has ended, kept so that its id is not reused.
    result = BreakOutcome::kGone;
  }
  ::close(procFolder);
  return result;
}

}  // namespace platform
