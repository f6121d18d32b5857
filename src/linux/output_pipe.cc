// The pipes that are the target's standard output and error with DUMPS: the
// target's ends are its descriptors 1 and 2 and no other of its descriptors;
// the watchdog's ends are closed on exec and read without blocking, waited on
// together with poll.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "linux/spawn.h"

namespace platform {
namespace {

class LinuxOutputPipe : public OutputPipe {
 public:
  LinuxOutputPipe(int output, int error) : fds_{output, error} {}
  ~LinuxOutputPipe() override {
    for (const int fd : fds_)
      if (fd >= 0) ::close(fd);
  }
  LinuxOutputPipe(const LinuxOutputPipe&) = delete;
  LinuxOutputPipe& operator=(const LinuxOutputPipe&) = delete;

  std::ptrdiff_t Read(ReadRoom output, ReadRoom error, std::uint32_t timeoutMs,
                      OutputStream& from) override {
    const std::array<ReadRoom, 2> rooms{output, error};
    bool waited = false;
    for (;;) {
      if (fds_[0] < 0 && fds_[1] < 0) return -1;
      // While the target writes much, the bytes are there: read at once.
      // When the last read of each emptied its pipe, wait first, so that a
      // quiet target costs one call a wait.
      std::size_t ready = Full();
      if (ready == kNone) {
        if (waited || (ready = Wait(timeoutMs)) == kNone) return 0;
        waited = true;
      }
      const int fd = fds_[ready];
      const ssize_t count = ::read(fd, rooms[ready].data, rooms[ready].size);
      full_[ready] = count > 0 && static_cast<std::size_t>(count) == rooms[ready].size;
      if (count > 0) {
        from = ready == 0 ? OutputStream::kOutput : OutputStream::kError;
        // The other pipe comes first next time, so that neither waits
        // while the other has bytes.
        next_ = 1 - ready;
        return count;
      }
      if (count < 0 && errno == EINTR) continue;
      if (count < 0 && errno == EAGAIN) {
        if (timeoutMs == 0) return 0;
        continue;
      }
      // Every writer has closed it (or it failed): the other is read alone,
      // waited on afresh.
      ::close(fd);
      fds_[ready] = -1;
      full_[ready] = false;
      waited = false;
    }
  }

 private:
  // No pipe.
  static constexpr std::size_t kNone = 2;

  // A pipe whose last read filled the room it was given, or kNone.
  std::size_t Full() const {
    for (const std::size_t index : {next_, 1 - next_})
      if (fds_[index] >= 0 && full_[index]) return index;
    return kNone;
  }

  // Waits for bytes (or the end) on either pipe up to `timeoutMs`: the one
  // that has them (the one not read last when both have), kNone when none
  // came.
  // A signal (a stop being passed on) ends the wait early: the caller waits
  // again for the time that is left.
  std::size_t Wait(std::uint32_t timeoutMs) const {
    std::array<pollfd, 2> wanted{pollfd{fds_[0], POLLIN, 0}, pollfd{fds_[1], POLLIN, 0}};
    if (::poll(wanted.data(), wanted.size(),
               static_cast<int>(timeoutMs > 60'000 ? 60'000 : timeoutMs)) <= 0)
      return kNone;
    for (const std::size_t index : {next_, 1 - next_})
      if (wanted[index].revents != 0) return index;
    return kNone;
  }

  // The watchdog's ends of the standard output's and error's pipes; -1 once
  // one has ended (poll passes it over).
  std::array<int, 2> fds_;
  // Whether the last read of each filled the room it was given.
  std::array<bool, 2> full_{false, false};
  // The pipe read first when both have bytes.
  std::size_t next_ = 0;
};

// Moves `fd` above the standard descriptors, where it may have landed when
// one of them is closed; -1 on failure (`fd` is then closed).
int AboveStandard(int fd) {
  if (fd > STDERR_FILENO) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  ::close(fd);
  return moved;
}

// The watchdog's reading end (non-blocking, closed on exec) and the target's
// writing end of a new pipe, both above the standard descriptors; false
// (nothing left open) on failure, with `whyNot` saying why.
bool MakePipe(int& reading, int& writing, std::string& whyNot) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    whyNot = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  reading = AboveStandard(ends[0]);
  writing = AboveStandard(ends[1]);
  if (reading < 0 || writing < 0) {
    whyNot = std::string("pipe: ") + std::strerror(errno);
    if (reading >= 0) ::close(reading);
    if (writing >= 0) ::close(writing);
    return false;
  }
  // The watchdog's end never blocks: it waits in poll, with a time limit.
  ::fcntl(reading, F_SETFL, ::fcntl(reading, F_GETFL) | O_NONBLOCK);
  // Room for 1 MiB, where the system allows it: a JVM that prints much
  // writes on while the watchdog is busy elsewhere, and both wake less.
  ::fcntl(reading, F_SETPIPE_SZ, 1 << 20);
  return true;
}

}  // namespace

std::unique_ptr<OutputPipe> SpawnProcessGroupWithPipe(const std::string& commandPath,
                                                      const std::string& parameters,
                                                      ProcessInformation& process,
                                                      std::string& whyNot) {
  int output = -1;
  int outputEnd = -1;
  int error = -1;
  int errorEnd = -1;
  if (!MakePipe(output, outputEnd, whyNot)) return nullptr;
  if (!MakePipe(error, errorEnd, whyNot)) {
    ::close(output);
    ::close(outputEnd);
    return nullptr;
  }
  const bool started =
      SpawnProcessGroup(commandPath, parameters, process, whyNot, outputEnd, errorEnd);
  // Only the target holds the writing ends now, so each pipe ends with it
  // (and with the processes it passes it on to).
  ::close(outputEnd);
  ::close(errorEnd);
  if (!started) {
    ::close(output);
    ::close(error);
    return nullptr;
  }
  return std::make_unique<LinuxOutputPipe>(output, error);
}

}  // namespace platform
