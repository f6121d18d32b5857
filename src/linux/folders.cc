#include "linux/folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include "linux/file_descriptor.h"
#include "linux/folder_walk.h"
#include "linux/system_time.h"

namespace platform {
namespace {

std::string Why(const std::string& path, int error) { return path + ": " + std::strerror(error); }

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      if (written == 0) errno = ENOSPC;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace

std::string SystemRandomPart() {
  TemporaryRandomBytes bytes{};
  if (::getrandom(bytes.data(), bytes.size(), GRND_NONBLOCK) !=
      static_cast<ssize_t>(bytes.size())) {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    bytes = TemporaryBytesOfSeed(static_cast<std::uint64_t>(now.tv_nsec) ^
                                 (static_cast<std::uint64_t>(::getpid()) << 32U));
  }
  return TemporaryRandomPart(bytes);
}

class PosixHeldFolder : public HeldFolder {
 public:
  PosixHeldFolder(std::string path, FileDescriptor folder, std::function<std::string()> randomPart)
      : path_(std::move(path)), folder_(std::move(folder)), randomPart_(std::move(randomPart)) {}

  const std::string& path() const override { return path_; }

  // Whether this is the folder `named`.
  bool Is(const struct stat& named) const {
    struct stat held {};
    return ::fstat(folder_.get(), &held) == 0 && named.st_dev == held.st_dev &&
           named.st_ino == held.st_ino;
  }

  bool WriteFileWhole(const std::string& name, std::string_view bytes,
                      std::string& whyNot) override {
    std::string temporary;
    int fd = -1;
    // A name that stands already (a leftover, or one planted) is passed
    // over for another.
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
      temporary = TemporaryFileName(name, randomPart_());
      fd = ::openat(folder_.get(), temporary.c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
      whyNot = Why(In(temporary), errno);
      return false;
    }
    // The file reaches the disk before it takes its name, so that a power
    // loss leaves either the old state or the whole new file, never a short
    // one.
    const bool written = WriteAll(fd, bytes) && ::fsync(fd) == 0;
    int error = errno;
    // A full disk may be told only at close (NFS).
    const bool closed = ::close(fd) == 0;
    if (written && !closed) error = errno;
    if (written && closed &&
        ::renameat(folder_.get(), temporary.c_str(), folder_.get(), name.c_str()) == 0) {
      // The folder's entries to the disk: the rename survives a power loss.
      // A failure changes nothing the watchdog could mend (some file systems
      // refuse it for a folder): the file is in place all the same.
      static_cast<void>(::fsync(folder_.get()));
      return true;
    }
    if (written && closed) error = errno;
    whyNot = Why(In(written && closed ? name : temporary), error);
    ::unlinkat(folder_.get(), temporary.c_str(), 0);
    return false;
  }

  bool ListFiles(std::vector<FolderFile>& files, std::string& whyNot) override {
    // A descriptor of its own for the listing, which closes it.
    const int listed = ::openat(folder_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* const entries = listed < 0 ? nullptr : ::fdopendir(listed);
    if (entries == nullptr) {
      whyNot = Why(path_, errno);
      if (listed >= 0) ::close(listed);
      return false;
    }
    files.clear();
    while (const dirent* entry = ::readdir(entries)) {
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      struct stat info {};
      // Gone since the listing.
      if (::fstatat(folder_.get(), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
      files.push_back({.name = std::string(name),
                       .regular = S_ISREG(info.st_mode),
                       .bytes = static_cast<std::uint64_t>(info.st_size),
                       .modified = SystemTimeOf(info.st_mtim),
                       .own = info.st_uid == ::geteuid()});
    }
    ::closedir(entries);
    return true;
  }

  bool RemoveFile(const std::string& name, std::string& whyNot) override {
    struct stat info {};
    if (::fstatat(folder_.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) return true;
      whyNot = Why(In(name), errno);
      return false;
    }
    if (!S_ISREG(info.st_mode)) {
      whyNot = In(name) + ": not a regular file, left as it is";
      return false;
    }
    // unlinkat follows no link: what replaced the file since is removed
    // itself, never what it points to.
    if (::unlinkat(folder_.get(), name.c_str(), 0) == 0 || errno == ENOENT) return true;
    whyNot = Why(In(name), errno);
    return false;
  }

 private:
  std::string In(const std::string& name) const { return path_ + "/" + name; }

  std::string path_;
  FileDescriptor folder_;
  std::function<std::string()> randomPart_;
};

std::shared_ptr<HeldFolder> PosixFolders::HoldFolder(const std::string& path, bool make,
                                                     std::string& warning, std::string& whyNot) {
  if (path.empty()) {
    whyNot = "no folder is named";
    return nullptr;
  }
  FileDescriptor folder;
  if (WalkToFolder(path, make, folder, whyNot) != FolderWalkEnd::kOpen) return nullptr;
  struct stat info {};
  if (::fstat(folder.get(), &info) != 0) {
    whyNot = Why(path, errno);
    return nullptr;
  }
  // The folder held already, while the path names it still (not removed,
  // nor another put in its place).
  if (const auto found = held_.find(path); found != held_.end()) {
    const std::shared_ptr<PosixHeldFolder> held = found->second.lock();
    if (held && held->Is(info)) return held;
    held_.erase(found);
  }
  if (info.st_uid != ::geteuid() && info.st_uid != 0) {
    warning = "the folder " + path + " is owned by another user (uid " +
              std::to_string(info.st_uid) +
              "); the watchdog writes its files there all the same, through the folder held "
              "open, where no link is followed";
  }
  auto held = std::make_shared<PosixHeldFolder>(path, std::move(folder), randomPart_);
  held_[path] = held;
  return held;
}

bool PosixFolders::ListFolder(const std::string& folder, std::vector<std::string>& names,
                              std::string& whyNot) {
  DIR* const entries = ::opendir(folder.c_str());
  if (entries == nullptr) {
    whyNot = Why(folder, errno);
    return false;
  }
  names.clear();
  while (const dirent* entry = ::readdir(entries)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(entries);
  return true;
}

namespace {

// The folder above `path`: "." for a name alone, "" for the root and the
// current folder.
std::string FolderAbove(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return path == "." || path == ".." ? "" : ".";
  if (path == "/") return "";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

PathState PosixFolders::LookAtFolder(const std::string& path, std::string& above,
                                     std::string& whyNot) {
  above = FolderAbove(path);
  // Walked as a holding walks it: a link of another user's on the way, or
  // a folder others may write in, is no folder to use.
  FileDescriptor folder;
  switch (WalkToFolder(path, false, folder, whyNot)) {
    case FolderWalkEnd::kMissing:
      return PathState::kMissing;
    case FolderWalkEnd::kRefused:
      return PathState::kNotFolder;
    case FolderWalkEnd::kOpen:
      break;
  }
  // As the effective user: the one whose files the watchdog makes. A
  // read-only file system says EROFS, to root too.
  if (::faccessat(AT_FDCWD, path.c_str(), W_OK | X_OK, AT_EACCESS) == 0) return PathState::kFolder;
  whyNot = Why(path, errno);
  return PathState::kClosedFolder;
}

}  // namespace platform
