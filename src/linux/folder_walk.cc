#include "linux/folder_walk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <deque>
#include <utility>

namespace platform {
namespace {

// A folder the watchdog makes: its owner's, read by its group, closed to
// others (the umask may narrow it further).
constexpr mode_t kMadeFolderMode = 0750;
// As many links as the kernel follows in one path.
constexpr int kMostLinks = 40;

std::string Why(const std::string& path, int error) { return path + ": " + std::strerror(error); }

// The path of an open folder as the system names it, for a reason told.
std::string PathOf(int fd) {
  std::array<char, 4096> target{};
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t size = ::readlink(link.c_str(), target.data(), target.size() - 1);
  return size > 0 ? std::string(target.data(), static_cast<std::size_t>(size)) : "";
}

std::string ModeText(mode_t mode) {
  std::string text;
  for (int shift = 9; shift >= 0; shift -= 3)
    text += static_cast<char>('0' + ((mode >> shift) & 7U));
  return text;
}

// Whether the folder `fd` has an access ACL (beyond its mode's bits).
bool HasAccessAcl(int fd) {
  constexpr const char* kAccessAcl = "system.posix_acl_access";
  ssize_t size = ::fgetxattr(fd, kAccessAcl, nullptr, 0);
  // A folder opened only as a place in a path (O_PATH) is asked by its
  // name in /proc.
  if (size < 0 && errno == EBADF) {
    const std::string named = "/proc/self/fd/" + std::to_string(fd);
    size = ::getxattr(named.c_str(), kAccessAcl, nullptr, 0);
  }
  return size > 0;
}

// How others than its owner may write in the folder `fd` and replace its
// files ("(mode 0777, without the sticky bit)"), or "" where they may not.
std::string OthersWrite(int fd, const struct stat& info) {
  if ((info.st_mode & S_ISVTX) != 0) return {};
  const std::string mode = "(mode " + ModeText(info.st_mode);
  if ((info.st_mode & S_IWOTH) != 0 ||
      ((info.st_mode & S_IWGRP) != 0 && info.st_gid != ::getegid()))
    return mode + ", without the sticky bit)";
  // With an access ACL the group's bits are its mask: users and groups it
  // names may write.
  if ((info.st_mode & S_IWGRP) != 0 && HasAccessAcl(fd))
    return mode + " and an access ACL that lets other users write, without the sticky bit)";
  return {};
}

class Walk {
 public:
  Walk(const std::string& path, bool make) : path_(path), make_(make) {}

  FolderWalkEnd Run(FileDescriptor& folder, std::string& whyNot) {
    Split(path_, true);
    FileDescriptor at = Start(path_.starts_with('/') ? "/" : ".", parts_.empty());
    if (!at.IsOpen()) return Refuse(Why(path_, errno), whyNot);
    if (!path_.starts_with('/') && !CheckUpwards(at)) return Refuse(Why(path_, errno), whyNot);
    while (!parts_.empty()) {
      const auto [part, last] = parts_.front();
      parts_.pop_front();
      FileDescriptor next(::openat(at.get(), part.c_str(), kPlace));
      if (!next.IsOpen() && errno == ENOENT) {
        if (!make_ || !open_.empty()) return Missing(whyNot);
        if (::mkdirat(at.get(), part.c_str(), kMadeFolderMode) != 0 && errno != EEXIST)
          return Refuse(Why(path_, errno), whyNot);
        next = FileDescriptor(::openat(at.get(), part.c_str(), kPlace));
      }
      if (!next.IsOpen()) {
        const int error = errno;
        struct stat info {};
        if (::fstatat(at.get(), part.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISLNK(info.st_mode))
          return Refuse(Why(path_, error), whyNot);
        if (last)
          return Refuse(path_ + ": a symbolic link, not a folder (no link is followed there)",
                        whyNot);
        if (std::string refused = Follow(at, part, info); !refused.empty())
          return Refuse(refused, whyNot);
        continue;
      }
      if (!Check(next, last)) return Refuse(Why(path_, errno), whyNot);
      at = std::move(next);
    }
    if (!open_.empty()) {
      const std::string which = openIsLast_ ? "it" : "the folder above it " + openPath_;
      return Refuse(path_ + ": others may write in " + which + " " + open_ +
                        " and replace its files; not used",
                    whyNot);
    }
    folder = FileDescriptor(::openat(at.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.IsOpen()) return Refuse(Why(path_, errno), whyNot);
    return FolderWalkEnd::kOpen;
  }

 private:
  static constexpr int kPlace = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

  // The root, or the current folder, checked; `itself` where it is the
  // path's folder.
  FileDescriptor Start(const char* where, bool itself) {
    FileDescriptor start(::open(where, kPlace & ~O_NOFOLLOW));
    if (start.IsOpen() && !Check(start, itself)) return {};
    return start;
  }

  // The parts of `path`, in front of those still to walk; "." and empty
  // parts are no step.
  void Split(const std::string& path, bool configured) {
    std::deque<std::pair<std::string, bool>> parts;
    std::size_t from = 0;
    while (from <= path.size()) {
      std::size_t to = path.find('/', from);
      if (to == std::string::npos) to = path.size();
      std::string part = path.substr(from, to - from);
      if (!part.empty() && part != ".") parts.emplace_back(std::move(part), false);
      from = to + 1;
    }
    if (configured && !parts.empty()) parts.back().second = true;
    parts_.insert(parts_.begin(), parts.begin(), parts.end());
  }

  // Follows the link `part` in the folder `at` where it is root's or this
  // user's; else why not.
  std::string Follow(FileDescriptor& at, const std::string& part, const struct stat& info) {
    const std::string shown = PathOf(at.get()) + (PathOf(at.get()) == "/" ? "" : "/") + part;
    if (info.st_uid != 0 && info.st_uid != ::geteuid()) {
      return path_ + ": " + shown + " is a symbolic link of another user's (uid " +
             std::to_string(info.st_uid) + "), not followed";
    }
    if (++links_ > kMostLinks) return Why(path_, ELOOP);
    std::array<char, 4096> target{};
    const ssize_t size = ::readlinkat(at.get(), part.c_str(), target.data(), target.size() - 1);
    if (size <= 0) return Why(path_, size < 0 ? errno : ENOENT);
    const std::string to(target.data(), static_cast<std::size_t>(size));
    if (to.starts_with('/')) {
      at = Start("/", false);
      if (!at.IsOpen()) return Why(path_, errno);
    }
    Split(to, false);
    return {};
  }

  // Notes the folder `fd` (`itself`: the path's folder, else one above it)
  // where others may write in it; false where it cannot be looked at.
  bool Check(const FileDescriptor& fd, bool itself) {
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return false;
    if (std::string how = OthersWrite(fd.get(), info); !how.empty()) {
      open_ = std::move(how);
      openPath_ = PathOf(fd.get());
      openIsLast_ = itself;
    }
    return true;
  }

  // The folders above the current folder, up to the root: the path walks
  // from there too.
  bool CheckUpwards(const FileDescriptor& start) {
    struct stat info {};
    if (::fstat(start.get(), &info) != 0) return false;
    FileDescriptor folder(::openat(start.get(), "..", kPlace));
    while (folder.IsOpen()) {
      struct stat above {};
      // The root's ".." is the root.
      if (::fstat(folder.get(), &above) != 0 ||
          (above.st_dev == info.st_dev && above.st_ino == info.st_ino))
        break;
      if (std::string how = OthersWrite(folder.get(), above); !how.empty() && open_.empty()) {
        open_ = std::move(how);
        openPath_ = PathOf(folder.get());
        openIsLast_ = false;
      }
      info = above;
      folder = FileDescriptor(::openat(folder.get(), "..", kPlace));
    }
    return true;
  }

  FolderWalkEnd Missing(std::string& whyNot) {
    if (!open_.empty())
      return Refuse(path_ + ": others may write in the folder above it " + openPath_ + " " + open_ +
                        " and replace its files; not used",
                    whyNot);
    whyNot = Why(path_, ENOENT);
    return FolderWalkEnd::kMissing;
  }

  static FolderWalkEnd Refuse(std::string reason, std::string& whyNot) {
    whyNot = std::move(reason);
    return FolderWalkEnd::kRefused;
  }

  const std::string& path_;
  bool make_;
  std::deque<std::pair<std::string, bool>> parts_;
  int links_ = 0;
  // The nearest folder walked that others may write in: how, and its path.
  std::string open_;
  std::string openPath_;
  bool openIsLast_ = false;
};

}  // namespace

FolderWalkEnd WalkToFolder(const std::string& path, bool make, FileDescriptor& folder,
                           std::string& whyNot) {
  return Walk(path, make).Run(folder, whyNot);
}

}  // namespace platform
