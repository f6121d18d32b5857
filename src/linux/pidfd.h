// The pidfd calls, where the C library has no wrapper for them: each fails
// with ENOSYS where the headers do not know the call.
#pragma once

#include <sys/types.h>

namespace platform {

// A pidfd of process `pid` (close-on-exec), or -1 with errno set.
int PidfdOpen(pid_t pid);
// Sends `signal` (0: none, only the checks) to the process `pidfd` refers to:
// 0, or -1 with errno set (ESRCH when it has ended).
int PidfdSendSignal(int pidfd, int signal);
// Whether the process `pidfd` refers to has ended (a zombie has).
bool PidfdEnded(int pidfd);

// How a seccomp profile, a sandbox or an old kernel answers a call it does
// not allow.
bool IsRefusal(int error);

}  // namespace platform
