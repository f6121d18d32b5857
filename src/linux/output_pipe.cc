// The pipe that is the target's standard output with DUMPS: the target's end
// is its descriptor 1 and no other of its descriptors; the watchdog's end is
// closed on exec and read without blocking, waited on with poll.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "linux/spawn.h"

namespace platform {
namespace {

class LinuxOutputPipe : public OutputPipe {
 public:
  explicit LinuxOutputPipe(int fd) : fd_(fd) {}
  ~LinuxOutputPipe() override { ::close(fd_); }
  LinuxOutputPipe(const LinuxOutputPipe&) = delete;
  LinuxOutputPipe& operator=(const LinuxOutputPipe&) = delete;

  std::ptrdiff_t Read(char* buffer, std::size_t size, std::uint32_t timeoutMs) override {
    // While the target writes much, the bytes are there: read at once. When
    // the last read emptied the pipe, wait first, so that a quiet target
    // costs one call a wait.
    bool waited = false;
    if (!full_ && timeoutMs > 0) {
      if (!Wait(timeoutMs)) return 0;
      waited = true;
    }
    for (;;) {
      const ssize_t count = ::read(fd_, buffer, size);
      full_ = count > 0 && static_cast<std::size_t>(count) == size;
      if (count > 0) return count;
      // Every writer has closed it.
      if (count == 0) return -1;
      if (errno == EINTR) continue;
      if (errno != EAGAIN) return -1;
      if (waited || timeoutMs == 0 || !Wait(timeoutMs)) return 0;
      waited = true;
    }
  }

 private:
  // Waits for bytes (or the end) up to `timeoutMs`; false when none came. A
  // signal (a stop being passed on) ends the wait early: the caller waits
  // again for the time that is left.
  bool Wait(std::uint32_t timeoutMs) const {
    pollfd wanted{fd_, POLLIN, 0};
    return ::poll(&wanted, 1, static_cast<int>(timeoutMs > 60'000 ? 60'000 : timeoutMs)) > 0;
  }

  int fd_;
  // Whether the last read filled the buffer it was given.
  bool full_ = false;
};

// Moves `fd` above the standard descriptors, where it may have landed when
// one of them is closed; -1 on failure (`fd` is then closed).
int AboveStandard(int fd) {
  if (fd > STDERR_FILENO) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  ::close(fd);
  return moved;
}

}  // namespace

std::unique_ptr<OutputPipe> SpawnProcessGroupWithPipe(const std::string& commandPath,
                                                      const std::string& parameters,
                                                      ProcessInformation& process,
                                                      std::string& whyNot) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    whyNot = std::string("pipe: ") + std::strerror(errno);
    return nullptr;
  }
  const int reading = AboveStandard(ends[0]);
  const int writing = AboveStandard(ends[1]);
  if (reading < 0 || writing < 0) {
    whyNot = std::string("pipe: ") + std::strerror(errno);
    if (reading >= 0) ::close(reading);
    if (writing >= 0) ::close(writing);
    return nullptr;
  }
  // The watchdog's end never blocks: it waits in poll, with a time limit.
  ::fcntl(reading, F_SETFL, ::fcntl(reading, F_GETFL) | O_NONBLOCK);
  // Room for 1 MiB, where the system allows it: a JVM that prints much
  // writes on while the watchdog is busy elsewhere, and both wake less.
  ::fcntl(reading, F_SETPIPE_SZ, 1 << 20);
  const bool started = SpawnProcessGroup(commandPath, parameters, process, whyNot, writing);
  // Only the target holds the writing end now, so the pipe ends with it
  // (and with the processes it passes it on to).
  ::close(writing);
  if (!started) {
    ::close(reading);
    return nullptr;
  }
  return std::make_unique<LinuxOutputPipe>(reading);
}

}  // namespace platform
