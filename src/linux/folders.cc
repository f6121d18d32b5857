#include "linux/folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "linux/file_descriptor.h"
#include "linux/system_time.h"

namespace platform {
namespace {

std::string Why(const std::string& path, int error) { return path + ": " + std::strerror(error); }

bool IsFolder(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// A folder the watchdog makes: its owner's, read by its group, closed to
// others (the umask may narrow it further).
constexpr mode_t kMadeFolderMode = 0750;

// mkdir, with the folders above made first when they are missing; the
// system's error number on failure, else 0.
int Make(const std::string& path) {
  if (::mkdir(path.c_str(), kMadeFolderMode) == 0) return 0;
  const int error = errno;
  if (error == EEXIST) return IsFolder(path) ? 0 : ENOTDIR;
  if (error != ENOENT) return error;
  std::string above = path;
  while (above.size() > 1 && above.back() == '/') above.pop_back();
  const std::size_t slash = above.rfind('/');
  if (slash == std::string::npos || slash == 0) return error;
  above.resize(slash);
  if (const int failed = Make(above); failed != 0) return failed;
  if (::mkdir(path.c_str(), kMadeFolderMode) == 0) return 0;
  const int again = errno;
  return again == EEXIST && IsFolder(path) ? 0 : again;
}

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

// Six random letters and digits for a temporary name; from the clock and
// the process id where the system gives no random bytes (the name is
// created only where nothing stands, so a guessed one is refused, not
// followed).
std::string RandomPart() {
  constexpr std::string_view kChars =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::array<unsigned char, kTemporaryRandomSize> bytes{};
  if (::getrandom(bytes.data(), bytes.size(), GRND_NONBLOCK) !=
      static_cast<ssize_t>(bytes.size())) {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    auto seed =
        static_cast<std::uint64_t>(now.tv_nsec) ^ (static_cast<std::uint64_t>(::getpid()) << 32U);
    for (unsigned char& byte : bytes) {
      seed = seed * 6364136223846793005U + 1442695040888963407U;
      byte = static_cast<unsigned char>(seed >> 56U);
    }
  }
  std::string random;
  for (const unsigned char byte : bytes) random += kChars[byte % kChars.size()];
  return random;
}

}  // namespace

class PosixHeldFolder : public HeldFolder {
 public:
  PosixHeldFolder(std::string path, FileDescriptor folder)
      : path_(std::move(path)), folder_(std::move(folder)) {}

  const std::string& path() const override { return path_; }

  // Whether `path` names this folder now.
  bool Names(const std::string& path) const {
    struct stat named {};
    struct stat held {};
    return ::lstat(path.c_str(), &named) == 0 && ::fstat(folder_.get(), &held) == 0 &&
           named.st_dev == held.st_dev && named.st_ino == held.st_ino;
  }

  bool WriteFileWhole(const std::string& name, std::string_view bytes,
                      std::string& whyNot) override {
    std::string temporary;
    int fd = -1;
    // A name that stands already (a leftover, or one planted) is passed
    // over for another.
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
      temporary = TemporaryFileName(name, RandomPart());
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
};

namespace {

// The path of an open folder as the system names it, for a reason told.
std::string PathOf(int fd, const std::string& otherwise) {
  std::array<char, 4096> target{};
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t size = ::readlink(link.c_str(), target.data(), target.size() - 1);
  return size > 0 ? std::string(target.data(), static_cast<std::size_t>(size)) : otherwise;
}

std::string ModeText(mode_t mode) {
  std::string text;
  for (int shift = 9; shift >= 0; shift -= 3)
    text += static_cast<char>('0' + ((mode >> shift) & 7U));
  return text;
}

// Why the folder `fd` (held by `path`), or one above it, is refused: others
// than its owner may write in it (all users, or a group not the watchdog's)
// without the sticky bit, so that they could rename, remove or replace its
// files; "" where none is.
std::string OpenToOthers(int fd, const std::string& path) {
  FileDescriptor folder(::dup(fd));
  struct stat info {};
  if (!folder.IsOpen() || ::fstat(folder.get(), &info) != 0) return Why(path, errno);
  for (bool first = true;; first = false) {
    const bool othersWrite = (info.st_mode & S_IWOTH) != 0 ||
                             ((info.st_mode & S_IWGRP) != 0 && info.st_gid != ::getegid());
    if (othersWrite && (info.st_mode & S_ISVTX) == 0) {
      const std::string which = first ? "it" : "the folder above it " + PathOf(folder.get(), "");
      std::string reason = path;
      reason.append(": others may write in ").append(which);
      reason.append(" (mode ").append(ModeText(info.st_mode));
      reason += ", without the sticky bit) and replace its files; not used";
      return reason;
    }
    FileDescriptor above(::openat(folder.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat aboveInfo {};
    // Above what cannot be opened (another user's closed folder) the
    // walk ends: those who may change it are those who could anyway.
    if (!above.IsOpen() || ::fstat(above.get(), &aboveInfo) != 0) return {};
    // The root's ".." is the root.
    if (aboveInfo.st_dev == info.st_dev && aboveInfo.st_ino == info.st_ino) return {};
    folder = std::move(above);
    info = aboveInfo;
  }
}

}  // namespace

std::shared_ptr<HeldFolder> PosixFolders::HoldFolder(const std::string& path, bool make,
                                                     std::string& warning, std::string& whyNot) {
  if (path.empty()) {
    whyNot = "no folder is named";
    return nullptr;
  }
  // The folder held already, while the path names it still (not removed,
  // nor another put in its place).
  if (const auto found = held_.find(path); found != held_.end()) {
    const std::shared_ptr<PosixHeldFolder> held = found->second.lock();
    if (held && held->Names(path)) return held;
    held_.erase(found);
  }
  if (make) {
    if (const int error = Make(path); error != 0) {
      whyNot = Why(path, error);
      return nullptr;
    }
  }
  FileDescriptor folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder.IsOpen()) {
    const int error = errno;
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
      whyNot = path + ": a symbolic link, not a folder (no link is followed there)";
    } else {
      whyNot = Why(path, error);
    }
    return nullptr;
  }
  if (std::string open = OpenToOthers(folder.get(), path); !open.empty()) {
    whyNot = std::move(open);
    return nullptr;
  }
  struct stat info {};
  if (::fstat(folder.get(), &info) == 0 && info.st_uid != ::geteuid() && info.st_uid != 0) {
    warning = "the folder " + path + " is owned by another user (uid " +
              std::to_string(info.st_uid) +
              "); the watchdog writes its files there all the same, through the folder held "
              "open, where no link is followed";
  }
  auto held = std::make_shared<PosixHeldFolder>(path, std::move(folder));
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
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    const int error = errno;
    whyNot = Why(path, error);
    return error == ENOENT ? PathState::kMissing : PathState::kNotFolder;
  }
  if (!S_ISDIR(info.st_mode)) {
    whyNot = Why(path, ENOTDIR);
    return PathState::kNotFolder;
  }
  // As the effective user: the one whose files the watchdog makes. A
  // read-only file system says EROFS, to root too.
  if (::faccessat(AT_FDCWD, path.c_str(), W_OK | X_OK, AT_EACCESS) == 0) return PathState::kFolder;
  whyNot = Why(path, errno);
  return PathState::kClosedFolder;
}

}  // namespace platform
