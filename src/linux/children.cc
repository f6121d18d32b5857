#include "linux/children.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "linux/proc_pid.h"

namespace platform {
namespace {

volatile sig_atomic_t childEnded = 0;

void OnChildEnded(int /*signal*/) { childEnded = 1; }

void AppendChildrenFile(int folder, const char* path, ProcFileReader& files,
                        std::vector<int>& children) {
  // A thread that has ended meanwhile has handed its children on.
  static_cast<void>(ParseIdList(files.ReadAt(folder, path), children));
}

// The watchdog's children, found by the parent each process names: where
// there are no children files.
void ChildrenByParent(int procFolder, ProcFileReader& files, std::vector<int>& children) {
  const int folder = ::openat(procFolder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return;
  DIR* proc = ::fdopendir(folder);
  if (proc == nullptr) {
    ::close(folder);
    return;
  }
  const pid_t self = ::getpid();
  while (const dirent* entry = ::readdir(proc)) {
    if (!IsIdEntry(entry->d_name)) continue;
    char path[32];
    static_cast<void>(std::snprintf(path, sizeof path, "%.16s/stat", entry->d_name));
    PidStat stat;
    if (ParsePidStat(files.ReadAt(procFolder, path, ProcFileReader::Pieces::kOne), stat) &&
        stat.parent == self)
      children.push_back(std::atoi(entry->d_name));
  }
  ::closedir(proc);
}

}  // namespace

bool ChildrenFilesExist() {
  static const bool exist = ::access("/proc/thread-self/children", F_OK) == 0;
  return exist;
}

void WatchChildren() {
  struct sigaction action {};
  action.sa_handler = OnChildEnded;
  action.sa_flags = SA_RESTART | SA_NOCLDSTOP;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGCHLD, &action, nullptr);
  // A parent's block of SIGCHLD passes through exec, and would keep every
  // end from being noted.
  sigset_t childEnd;
  sigemptyset(&childEnd);
  sigaddset(&childEnd, SIGCHLD);
  ::pthread_sigmask(SIG_UNBLOCK, &childEnd, nullptr);
  static_cast<void>(::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0));
}

bool AdoptsOrphans() {
  int adopts = 0;
  return ::prctl(PR_GET_CHILD_SUBREAPER, &adopts, 0, 0, 0) == 0 && adopts != 0;
}

void ListChildren(int procFolder, int pid, std::uint64_t threads, ProcFileReader& files,
                  std::vector<int>& children) {
  char path[48];
  // Most processes have one thread, whose id is the process's.
  if (threads == 1) {
    static_cast<void>(std::snprintf(path, sizeof path, "%d/task/%d/children", pid, pid));
    AppendChildrenFile(procFolder, path, files, children);
    return;
  }
  static_cast<void>(std::snprintf(path, sizeof path, "%d/task", pid));
  const int taskFolder = ::openat(procFolder, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (taskFolder < 0) return;
  DIR* task = ::fdopendir(taskFolder);
  if (task == nullptr) {
    ::close(taskFolder);
    return;
  }
  while (const dirent* entry = ::readdir(task)) {
    if (!IsIdEntry(entry->d_name)) continue;
    static_cast<void>(std::snprintf(path, sizeof path, "%.16s/children", entry->d_name));
    AppendChildrenFile(taskFolder, path, files, children);
  }
  ::closedir(task);
}

void ReapEndedOrphans(int target, ProcFileReader& files) {
  if (childEnded == 0) return;
  childEnded = 0;
  // An ended child that a wait would reap, left in place to be looked at;
  // once the target has ended it is the one shown, the oldest child.
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (info.si_pid == 0) return;
    if (info.si_pid == target) break;
    while (::waitpid(info.si_pid, nullptr, WNOHANG) < 0 && errno == EINTR) {
    }
  }
  // The target has ended and hides the others from such a wait: each child is
  // tried by its id.
  const int procFolder = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (procFolder < 0) return;
  std::vector<int> children;
  if (ChildrenFilesExist())
    ListChildren(procFolder, ::getpid(), 0, files, children);
  else
    ChildrenByParent(procFolder, files, children);
  ::close(procFolder);
  for (const int child : children) {
    if (child == target) continue;
    while (::waitpid(child, nullptr, WNOHANG) < 0 && errno == EINTR) {
    }
  }
}

}  // namespace platform
