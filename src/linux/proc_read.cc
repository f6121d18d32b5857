#include "linux/proc_read.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

std::string_view ReadSmallFileAt(int folder, const char* path, char* buffer, std::size_t size) {
  const int fd = ::openat(folder, path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  ssize_t count = 0;
  do {
    count = ::read(fd, buffer, size);
  } while (count < 0 && errno == EINTR);
  ::close(fd);
  return count > 0 ? std::string_view(buffer, static_cast<std::size_t>(count)) : std::string_view();
}

}  // namespace platform
