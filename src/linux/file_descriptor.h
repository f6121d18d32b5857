// An open file descriptor with one owner, closed when the owner goes.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace platform {

class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor();
  // Moved, never copied: the one left behind owns nothing.
  FileDescriptor(FileDescriptor&& other) noexcept;
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  int get() const { return fd_; }

  // Up to `size` bytes from the file's start into `buffer`, read again when
  // a signal interrupts the read; the file's offset stays where it is. The
  // count read (0 for an empty file), or -1 with errno set.
  ssize_t ReadFromStart(char* buffer, std::size_t size) const;

 private:
  int fd_ = -1;
};

// `path` opened for reading, closed on exec; not open (errno set) when it
// cannot be opened.
FileDescriptor OpenForReading(const char* path);

}  // namespace platform
