// The kernel delivers no signal to a namespace's first process for which it
// has no handler, so without these a container's stop would wait for its kill
// timeout and the JVM would never run its shutdown hooks; and orphans of the
// namespace become its children, to be reaped by it. The stop signals are
// caught from the watchdog's start: one that arrives before there is a JVM is
// kept, not lost, and one that arrives while the JVM starts waits for it.
// Until the settings have been read whole a stop ends the watchdog at once,
// whatever it is reading; and a second stop of the same kind always does
// (with SIGKILL to the JVM's group first, once there is one).
#include "linux/first_process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>

#include "linux/process_group.h"
#include "linux/standard_streams.h"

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
// Until the settings have been read whole (KeepStopSignalsFromNow), a stop
// ends the watchdog at once.
volatile sig_atomic_t keeping = 0;
// Each stop signal that came, by its place in kStopSignals: a second of the
// same kind forces the end.
volatile sig_atomic_t came[kStopSignalCount] = {};
// The watchdog's name for the line a forced end writes.
char title[64] = "jvm-watchdog";

// Appends `text` at `at` within `line` (of `size`), as far as it fits.
std::size_t Append(char* line, std::size_t size, std::size_t at, const char* text) {
  while (*text != '\0' && at + 1 < size) line[at++] = *text++;
  line[at] = '\0';
  return at;
}

std::size_t AppendNumber(char* line, std::size_t size, std::size_t at, int number) {
  char digits[12];
  std::size_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + number % 10);
    number /= 10;
  } while (number > 0 && count < sizeof digits);
  char text[13];
  for (std::size_t i = 0; i < count; ++i) text[i] = digits[count - 1 - i];
  text[count] = '\0';
  return Append(line, size, at, text);
}

// Ends the watchdog at once as `signal` would have: by that signal, or as a
// namespace's first process (to which the kernel delivers no signal at its
// default action) with 128 + its number.
[[noreturn]] void EndBy(int signal) {
  if (::getpid() != 1) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    ::sigaction(signal, &action, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    static_cast<void>(::raise(signal));
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  }
  ::_exit(128 + signal);
}

// A second stop of the same kind: the JVM's group, where there is one, is
// sent SIGKILL, and the watchdog ends with 128 + 9 (or by the signal when
// there is no JVM yet).
[[noreturn]] void ForceEnd(int signal) {
  if (forwardTo <= 1) EndBy(signal);
  ::kill(-static_cast<pid_t>(forwardTo), SIGKILL);
  char line[256];
  std::size_t at = Append(line, sizeof line, 0, title);
  at = Append(line, sizeof line, at, ": a second signal ");
  at = AppendNumber(line, sizeof line, at, signal);
  at = Append(line, sizeof line, at, ": the JVM's process group ");
  at = AppendNumber(line, sizeof line, at, static_cast<int>(forwardTo));
  at = Append(line, sizeof line, at,
              " is killed (SIGKILL), and the watchdog ends with status 137\n");
  WriteErrorIfReady(std::string_view(line, at));
  ::_exit(128 + SIGKILL);
}

void OnStopSignal(int signal) {
  const int saved = errno;
  // From now on the watchdog's output does not keep it from ending.
  OutputEndingFromNow();
  if (keeping == 0) EndBy(signal);
  for (std::size_t i = 0; i < kStopSignalCount; ++i) {
    if (kStopSignals[i] != signal) continue;
    if (came[i] != 0) ForceEnd(signal);
    came[i] = 1;
  }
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

void KeepStopSignalsFromNow() { keeping = 1; }

void NameForcedEnd(std::string_view name) {
  const std::size_t size = std::min(name.size(), sizeof title - 1);
  std::copy_n(name.data(), size, title);
  title[size] = '\0';
}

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
    // The group's leader is the JVM, with which the watchdog ends.
    OutputEndsWithChild(static_cast<int>(processGroupId));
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
    // The watchdog ends with its JVM: its output may not keep it.
    OutputEndingFromNow();
  }
}

}  // namespace platform
