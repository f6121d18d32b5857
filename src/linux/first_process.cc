// The kernel delivers no signal to a namespace's first process for which it
// has no handler, so without these a container's stop would wait for its kill
// timeout and the JVM would never run its shutdown hooks; and orphans of the
// namespace become its children, to be reaped by it.
#include "linux/first_process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace platform {
namespace {

volatile sig_atomic_t forwardTo = 0;

void Forward(int signal) {
  const int saved = errno;
  if (forwardTo > 1) ::kill(-static_cast<pid_t>(forwardTo), signal);
  errno = saved;
}

}  // namespace

bool RunsAsInit() { return ::getpid() == 1; }

void ForwardStopSignalsTo(std::uint32_t processGroupId) {
  if (processGroupId <= 1 || processGroupId > static_cast<std::uint32_t>(INT32_MAX)) return;
  forwardTo = static_cast<sig_atomic_t>(processGroupId);
  struct sigaction action {};
  action.sa_handler = Forward;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGUSR2})
    ::sigaction(signal, &action, nullptr);
}

std::optional<int> ReapEndedChildren(std::uint32_t processId) {
  std::optional<int> status;
  for (;;) {
    int wait = 0;
    const pid_t ended = ::waitpid(-1, &wait, WNOHANG);
    if (ended < 0 && errno == EINTR) continue;
    if (ended <= 0) return status;
    if (static_cast<std::uint32_t>(ended) != processId) continue;
    if (WIFEXITED(wait)) status = WEXITSTATUS(wait);
    if (WIFSIGNALED(wait)) status = 128 + WTERMSIG(wait);
  }
}

}  // namespace platform
