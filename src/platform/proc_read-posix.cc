#include "platform/proc_read-posix.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace platform {
namespace {

// Most files of a process fit; the buffer doubles for those that do not.
constexpr std::size_t kFirstSize = 4096;

}  // namespace

std::string_view ProcFileReader::ReadAt(int folder, const char* path) {
  const int fd = ::openat(folder, path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  if (buffer_.empty()) buffer_.resize(kFirstSize);
  std::size_t length = 0;
  bool failed = false;
  // A file of many records (children) comes a page at a time: only a read
  // of nothing is its end.
  for (;;) {
    if (length == buffer_.size()) buffer_.resize(buffer_.size() * 2);
    const ssize_t count = ::read(fd, buffer_.data() + length, buffer_.size() - length);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) {
      failed = count < 0;
      break;
    }
    length += static_cast<std::size_t>(count);
  }
  ::close(fd);
  // A piece of a file could say the opposite of the whole (no SigCgt line).
  if (failed || length == 0) return {};
  return {buffer_.data(), length};
}

}  // namespace platform
