/*
 * Makes the raw pidfd system calls, failing with ENOSYS where they are not defined, and polls a
 * pidfd without waiting.
 */
#include "linux/pidfd.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

#if defined(SYS_pidfd_open) && defined(SYS_pidfd_send_signal)
int PidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
int PidfdSendSignal(int pidfd, int signal) {
  // With no siginfo given, the kernel fills one in as kill() would.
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

bool PidfdEnded(int pidfd) {
  // A pidfd reads as readable once its process has ended.
  pollfd ready{pidfd, POLLIN, 0};
  int count = 0;
  while ((count = ::poll(&ready, 1, 0)) < 0 && errno == EINTR) {
  }
  // A closed descriptor also gives a count of 1, but with POLLNVAL, so POLLIN decides; a failed
  // poll reads as not ended.
  return count > 0 && (ready.revents & POLLIN) != 0;
}

bool IsRefusal(int error) { return error == EPERM || error == EACCES || error == ENOSYS; }

}  // namespace platform
