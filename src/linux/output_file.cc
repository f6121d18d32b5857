/*
 * Opens another process's standard output through its /proc link, giving the caller either a
 * reader or words for why there is none. OpenProcessOutputFile looks at the kind of file, opens it
 * and looks again before LinuxOutputFile takes over the descriptor; DescribeOutput words the kinds
 * that are refused.
 */
#include "linux/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "linux/break.h"
#include "linux/file_descriptor.h"

namespace platform {
namespace {

class LinuxOutputFile : public OutputFile {
 public:
  explicit LinuxOutputFile(FileDescriptor fd) : fd_(std::move(fd)) {}

  std::int64_t Size() override {
    // Asked afresh at each call, so a file that grows shows its new size; -1 on failure.
    struct stat info {};
    if (::fstat(fd_.get(), &info) != 0) return -1;
    return static_cast<std::int64_t>(info.st_size);
  }

  std::ptrdiff_t ReadAt(std::int64_t offset, char* buffer, std::size_t size) override {
    ssize_t count = 0;
    // A read broken off by a signal is repeated; other failures return -1, and the end of the file
    // 0.
    while ((count = ::pread(fd_.get(), buffer, size, static_cast<off_t>(offset))) < 0 &&
           errno == EINTR) {
    }
    return count;
  }

 private:
  FileDescriptor fd_;
};

}  // namespace

std::string DescribeOutput(unsigned mode, std::string_view link) {
  const std::string named = link.empty() ? std::string() : " (" + std::string(link) + ")";
  switch (mode & S_IFMT) {
    case S_IFIFO:
      return "a pipe" + named;
    case S_IFSOCK:
      return "a socket" + named + ", such as the journal's";
    case S_IFCHR:
      if (link == "/dev/null") return "/dev/null, where they are lost";
      if (link.starts_with("/dev/pts/") || link.starts_with("/dev/tty") ||
          link.starts_with("/dev/console"))
        return "the terminal " + std::string(link);
      return "the device " + std::string(link);
    case S_IFDIR:
      return "a folder" + named;
    default:
      break;
  }
  return "no regular file" + named;
}

std::unique_ptr<OutputFile> OpenProcessOutputFile(std::uint32_t processId, std::string& where) {
  char path[48];
  static_cast<void>(std::snprintf(path, sizeof path, "/proc/%u/fd/1", processId));
  char link[4096];
  // readlink adds no terminating zero, so the text is bounded by `length`; a failure leaves it
  // empty, which DescribeOutput takes as no name.
  const ssize_t length = ::readlink(path, link, sizeof link - 1);
  const std::string_view linkText =
      length > 0 ? std::string_view(link, static_cast<std::size_t>(length)) : std::string_view();
  // The kind of file is told before it is opened: opening a FIFO would wait.
  struct stat info {};
  if (::stat(path, &info) != 0) {
    where = errno == ENOENT
                ? std::string("closed")
                : "not to be looked at (" + std::string(path) + ": " + ErrorText(errno) + ")";
    return nullptr;
  }
  if (!S_ISREG(info.st_mode)) {
    where = DescribeOutput(info.st_mode, linkText);
    return nullptr;
  }
  // O_NONBLOCK keeps the open from waiting should a FIFO have taken the file's place since the
  // stat, and O_NOCTTY keeps a terminal from becoming the controlling one.
  FileDescriptor fd(::open(path, O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.IsOpen()) {
    where =
        "the file " + std::string(linkText) + ", which cannot be opened (" + ErrorText(errno) + ")";
    return nullptr;
  }
  // It may have been replaced between the two looks.
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    where = DescribeOutput(info.st_mode, linkText);
    return nullptr;
  }
  return std::make_unique<LinuxOutputFile>(std::move(fd));
}

}  // namespace platform
