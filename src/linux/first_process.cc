// The kernel delivers no signal to a namespace's first process for which it
// has no handler, so without these a container's stop would wait for its kill
// timeout and the JVM would never run its shutdown hooks; and orphans of the
// namespace become its children, to be reaped by it. The stop signals are
// caught from the watchdog's start: one that arrives before there is a JVM is
// kept, not lost, and one that arrives while the JVM starts waits for it.
#include "linux/first_process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "linux/process_group.h"

namespace platform {
namespace {

constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGUSR2};

// The group the stop signals go on to; until there is one, the first stop
// signal that arrived.
volatile sig_atomic_t forwardTo = 0;
volatile sig_atomic_t firstReceived = 0;
// Each stop signal that was caught before they were forwarded, by its place
// in kStopSignals: what a release raises again.
constexpr std::size_t kStopSignalCount = sizeof kStopSignals / sizeof kStopSignals[0];
volatile sig_atomic_t received[kStopSignalCount] = {};
// The actions the stop signals had before they were first caught.
struct sigaction before[kStopSignalCount];
bool caught = false;
// Those ignored when the watchdog started (nohup, a shell's background job):
// they stay ignored, neither kept nor passed on.
bool ignored[kStopSignalCount] = {};

void OnStopSignal(int signal) {
  const int saved = errno;
  if (forwardTo > 1) {
    ::kill(-static_cast<pid_t>(forwardTo), signal);
  } else {
    if (firstReceived == 0) firstReceived = signal;
    for (std::size_t i = 0; i < kStopSignalCount; ++i)
      if (kStopSignals[i] == signal) received[i] = 1;
  }
  errno = saved;
}

void InstallHandler() {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  action.sa_flags = SA_RESTART;
  // One at a time: a second stop waits for the first to be passed on.
  action.sa_mask = StopSignalSet();
  for (std::size_t i = 0; i < kStopSignalCount; ++i) {
    if (!caught) {
      ::sigaction(kStopSignals[i], nullptr, &before[i]);
      ignored[i] = (before[i].sa_flags & SA_SIGINFO) == 0 && before[i].sa_handler == SIG_IGN;
    }
    if (!ignored[i]) ::sigaction(kStopSignals[i], &action, nullptr);
  }
  caught = true;
}

}  // namespace

bool RunsAsInit() { return ::getpid() == 1; }

sigset_t StopSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : kStopSignals) sigaddset(&set, signal);
  return set;
}

void CatchStopSignalsFromNow() { InstallHandler(); }

void ReleaseStopSignalsNow() {
  if (!caught) return;
  caught = false;
  for (std::size_t i = 0; i < kStopSignalCount; ++i)
    ::sigaction(kStopSignals[i], &before[i], nullptr);
  // Ignored before, a signal is ignored now; at its default action it ends
  // the watchdog here, as it would have when it arrived.
  for (std::size_t i = 0; i < kStopSignalCount; ++i) {
    if (received[i] == 0) continue;
    received[i] = 0;
    static_cast<void>(::raise(kStopSignals[i]));
  }
  firstReceived = 0;
}

void HoldStopSignalsFromNow() {
  const sigset_t stop = StopSignalSet();
  ::pthread_sigmask(SIG_BLOCK, &stop, nullptr);
}

std::optional<int> FirstStopSignal() {
  const int signal = firstReceived;
  if (signal == 0) return std::nullopt;
  return signal;
}

void ForwardStopSignalsTo(std::uint32_t processGroupId) {
  // 0 and 1 would name the watchdog's own group and every process.
  if (NamesOneProcessGroup(processGroupId)) {
    forwardTo = static_cast<sig_atomic_t>(processGroupId);
    InstallHandler();
  }
  const sigset_t stop = StopSignalSet();
  ::pthread_sigmask(SIG_UNBLOCK, &stop, nullptr);
}

std::optional<int> EndedChildStatus(std::uint32_t processId) {
  siginfo_t info{};
  for (;;) {
    if (::waitid(P_PID, static_cast<id_t>(processId), &info, WEXITED | WNOHANG | WNOWAIT) == 0)
      break;
    if (errno != EINTR) return std::nullopt;
  }
  if (info.si_pid != static_cast<pid_t>(processId)) return std::nullopt;
  if (info.si_code == CLD_EXITED) return info.si_status;
  return 128 + info.si_status;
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
