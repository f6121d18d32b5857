/*
 * Gives a descriptor one owner at a time, with -1 marking an object that has nothing to close, and
 * reads through it by position.
 */
#include "linux/file_descriptor.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

FileDescriptor::FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  // Without this check, a move onto itself would close the descriptor and leave -1 behind.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

ssize_t FileDescriptor::ReadFromStart(char* buffer, std::size_t size) const {
  ssize_t count = 0;
  do {
    count = ::pread(fd_, buffer, size, 0);
  } while (count < 0 && errno == EINTR);
  return count;
}

FileDescriptor OpenForReading(const char* path) {
  return FileDescriptor(::open(path, O_RDONLY | O_CLOEXEC));
}

}  // namespace platform
