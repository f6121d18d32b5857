#include "linux/proc_read.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace platform {
namespace {

// Most files of a process fit; the buffer doubles for those that do not.
constexpr std::size_t kFirstSize = 4096;

}  // namespace

std::string_view ProcFileReader::ReadAt(int folder, const char* path, Pieces pieces) {
  const int fd = ::openat(folder, path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  if (buffer_.empty()) buffer_.resize(kFirstSize);
  std::size_t length = 0;
  bool failed = false;
  for (;;) {
    if (length == buffer_.size()) buffer_.resize(buffer_.size() * 2);
    const std::size_t space = buffer_.size() - length;
    const ssize_t count = ::read(fd, buffer_.data() + length, space);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) {
      failed = count < 0;
      break;
    }
    length += static_cast<std::size_t>(count);
    // Spares the read of nothing, one call in four for each thread listed.
    if (pieces == Pieces::kOne && static_cast<std::size_t>(count) < space) break;
  }
  ::close(fd);
  // A piece of a file could say the opposite of the whole (no SigCgt line).
  if (failed || length == 0) return {};
  return {buffer_.data(), length};
}

}  // namespace platform
