#include "linux/folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "linux/system_time.h"

namespace platform {
namespace {

std::string Why(const std::string& path, int error) { return path + ": " + std::strerror(error); }

bool IsFolder(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// mkdir, with the folders above made first when they are missing; the
// system's error number on failure, else 0.
int Make(const std::string& path) {
  if (::mkdir(path.c_str(), 0777) == 0) return 0;
  const int error = errno;
  if (error == EEXIST) return IsFolder(path) ? 0 : ENOTDIR;
  if (error != ENOENT) return error;
  std::string above = path;
  while (above.size() > 1 && above.back() == '/') above.pop_back();
  const std::size_t slash = above.rfind('/');
  if (slash == std::string::npos || slash == 0) return error;
  above.resize(slash);
  if (const int failed = Make(above); failed != 0) return failed;
  if (::mkdir(path.c_str(), 0777) == 0) return 0;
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

// Brings the folder's entries to the disk: a rename just made survives a
// power loss. A failure changes nothing the watchdog could mend (some file
// systems refuse it for a folder): the file is in place all the same.
void FlushFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  static_cast<void>(::fsync(fd));
  ::close(fd);
}

}  // namespace

bool PosixFolders::MakeFolder(const std::string& path, std::string& whyNot) {
  if (path.empty()) {
    whyNot = "no folder is named";
    return false;
  }
  const int error = Make(path);
  if (error != 0) whyNot = Why(path, error);
  return error == 0;
}

bool PosixFolders::WriteFileWhole(const std::string& folder, const std::string& temporaryName,
                                  const std::string& name, std::string_view bytes,
                                  std::string& whyNot) {
  const std::string temporary = folder + "/" + temporaryName;
  const std::string path = folder + "/" + name;
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    whyNot = Why(temporary, errno);
    return false;
  }
  // The file reaches the disk before it takes its name, so that a power loss
  // leaves either the old state or the whole new file, never a short one.
  const bool written = WriteAll(fd, bytes) && ::fsync(fd) == 0;
  int error = errno;
  // A full disk may be told only at close (NFS).
  const bool closed = ::close(fd) == 0;
  if (written && !closed) error = errno;
  if (written && closed && ::rename(temporary.c_str(), path.c_str()) == 0) {
    FlushFolder(folder);
    return true;
  }
  if (written && closed) error = errno;
  whyNot = Why(written && closed ? path : temporary, error);
  ::unlink(temporary.c_str());
  return false;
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

std::optional<std::uint64_t> PosixFolders::ModifiedTime(const std::string& folder,
                                                        const std::string& name) {
  struct stat info {};
  if (::stat((folder + "/" + name).c_str(), &info) != 0) return std::nullopt;
  return SystemTimeOf(info.st_mtim);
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

bool PosixFolders::RemoveFile(const std::string& folder, const std::string& name,
                              std::string& whyNot) {
  const std::string path = folder + "/" + name;
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return true;
  whyNot = Why(path, errno);
  return false;
}

}  // namespace platform
