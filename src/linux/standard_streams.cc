#include "linux/standard_streams.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "linux/monotonic_clock.h"

namespace platform {
namespace {

// Set by a stop signal's handler or once the JVM has ended.
volatile sig_atomic_t ending = 0;
// The child the watchdog ends with, or 0.
volatile sig_atomic_t endsWith = 0;

// Whether the child the watchdog ends with has ended (looked at without
// reaping it): then the watchdog is ending.
void LookForTheEnd() {
  if (ending != 0 || endsWith <= 0) return;
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(endsWith), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
      info.si_pid == static_cast<pid_t>(endsWith))
    ending = 1;
}

struct StreamState {
  int fd;
  // Whether its kind is known yet, and whether a write to it can wait for a
  // reader (a pipe, a terminal, a socket: anything but a file or a disk).
  bool known = false;
  bool mayWait = true;
  // Given up after it took nothing for kEndingWaitMs while ending; the bytes
  // it did not get.
  bool givenUp = false;
  std::uint64_t lost = 0;
};

StreamState streams[2] = {{STDOUT_FILENO}, {STDERR_FILENO}};

StreamState& Of(Stream stream) { return streams[stream == Stream::kOutput ? 0 : 1]; }

void Learn(StreamState& state) {
  if (state.known) return;
  state.known = true;
  struct stat info {};
  if (::fstat(state.fd, &info) == 0 && (S_ISREG(info.st_mode) || S_ISBLK(info.st_mode)))
    state.mayWait = false;
}

// Whether the two streams are the same file (2>&1), so that giving up one
// gives up both.
bool SameFile() {
  struct stat output {};
  struct stat error {};
  return ::fstat(STDOUT_FILENO, &output) == 0 && ::fstat(STDERR_FILENO, &error) == 0 &&
         output.st_dev == error.st_dev && output.st_ino == error.st_ino;
}

void GiveUp(StreamState& state, std::size_t left) {
  state.givenUp = true;
  state.lost += left;
  StreamState& other = &state == &streams[0] ? streams[1] : streams[0];
  if (!other.givenUp && SameFile()) other.givenUp = true;
}

std::uint64_t NowMs() { return MonotonicNanoseconds() / 1'000'000u; }

}  // namespace

void OpenClosedStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // Not close-on-exec: the JVM gets it as the stream it stands for.
    const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened < 0 || opened == fd) continue;
    ::dup2(opened, fd);
    ::close(opened);
  }
}

void WriteStandardStream(Stream stream, std::string_view bytes) {
  StreamState& state = Of(stream);
  if (state.givenUp) {
    state.lost += bytes.size();
    return;
  }
  Learn(state);
  // While ending: when the stream last took something, or 0 before a wait.
  std::uint64_t waitingSince = 0;
  while (!bytes.empty()) {
    if (state.mayWait) {
      // A write only of what it takes now: a write that blocked could not
      // be ended by a stop signal (they restart the calls they interrupt).
      // With a child to end with, its end is looked for once a second, and
      // after each signal (its SIGCHLD among them).
      int timeout = endsWith > 0 ? 1000 : -1;
      if (ending != 0) {
        const std::uint64_t now = NowMs();
        if (waitingSince == 0) waitingSince = now;
        const std::uint64_t waited = now - waitingSince;
        if (waited >= static_cast<std::uint64_t>(kEndingWaitMs)) {
          GiveUp(state, bytes.size());
          return;
        }
        timeout = static_cast<int>(static_cast<std::uint64_t>(kEndingWaitMs) - waited);
      }
      pollfd ready{state.fd, POLLOUT, 0};
      const int count = ::poll(&ready, 1, timeout);
      // A signal (a stop, a child's end) or the time: look again.
      if (count <= 0 && (count == 0 || errno == EINTR)) {
        LookForTheEnd();
        continue;
      }
      if (count < 0) return;
    }
    // PIPE_BUF bytes fit into a pipe that polls as writable.
    const std::size_t size =
        state.mayWait ? std::min<std::size_t>(bytes.size(), PIPE_BUF) : bytes.size();
    const ssize_t written = ::write(state.fd, bytes.data(), size);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      state.mayWait = true;
      continue;
    }
    // A closed or full output loses the text; the watchdog goes on.
    if (written <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(written));
    waitingSince = 0;
  }
}

void OutputEndingFromNow() { ending = 1; }

void OutputEndsWithChild(int processId) { endsWith = processId; }

std::string UndeliveredNote() {
  const StreamState& output = streams[0];
  const StreamState& error = streams[1];
  if (error.givenUp) return {};
  if (!output.givenUp) return {};
  return "the standard output took nothing for " + std::to_string(kEndingWaitMs / 1000) +
         " s as the watchdog was ending: " + std::to_string(output.lost) +
         " bytes of it were not delivered";
}

void WriteErrorIfReady(std::string_view text) {
  if (streams[1].givenUp) return;
  pollfd ready{STDERR_FILENO, POLLOUT, 0};
  if (::poll(&ready, 1, 0) != 1 || (ready.revents & POLLOUT) == 0) return;
  static_cast<void>(
      ::write(STDERR_FILENO, text.data(), std::min<std::size_t>(text.size(), PIPE_BUF)));
}

bool StandardStreamsOneFile() {
  struct stat output {};
  struct stat error {};
  return ::fstat(STDOUT_FILENO, &output) == 0 && ::fstat(STDERR_FILENO, &error) == 0 &&
         output.st_dev == error.st_dev && output.st_ino == error.st_ino;
}

}  // namespace platform
