#include "win32/folders.h"

#include <windows.h>
// After windows.h.
#include <bcrypt.h>

#include <map>
#include <memory>
#include <string>

#include "platform/temporary_name.h"
#include "win32/filetime.h"
#include "win32/system_error.h"

namespace platform {
namespace {

// `name` in `folder`: one backslash between them, none more where the folder
// ends in a separator already (a drive's root, "\\" or "C:\\"), where two
// would make a network path.
std::string InFolder(const std::string& folder, const std::string& name) {
  if (!folder.empty() && (folder.back() == '\\' || folder.back() == '/')) return folder + name;
  return folder + "\\" + name;
}

std::string Why(const std::string& path, DWORD error) {
  return path + ": " + SystemErrorText(error);
}

bool IsFolder(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// CreateDirectory, with the folders above made first when they are missing;
// the system's error number on failure, else 0.
DWORD Make(const std::string& path) {
  if (::CreateDirectoryA(path.c_str(), nullptr)) return 0;
  const DWORD error = ::GetLastError();
  if (error == ERROR_ALREADY_EXISTS) return IsFolder(path) ? 0 : ERROR_DIRECTORY;
  if (error != ERROR_PATH_NOT_FOUND) return error;
  std::string above = path;
  while (above.size() > 1 && (above.back() == '/' || above.back() == '\\')) above.pop_back();
  const std::size_t slash = above.find_last_of("/\\");
  // Nothing above to make: a drive's root, or a name alone.
  if (slash == std::string::npos || slash == 0 || above[slash - 1] == ':') return error;
  above.resize(slash);
  if (const DWORD failed = Make(above); failed != 0) return failed;
  if (::CreateDirectoryA(path.c_str(), nullptr)) return 0;
  const DWORD again = ::GetLastError();
  return again == ERROR_ALREADY_EXISTS && IsFolder(path) ? 0 : again;
}

bool MakeWin32Folder(const std::string& path, std::string& whyNot) {
  if (path.empty()) {
    whyNot = "no folder is named";
    return false;
  }
  const DWORD error = Make(path);
  if (error != 0) whyNot = Why(path, error);
  return error == 0;
}

// The folder above `path`: "." for a name alone, "C:" for a name on a drive,
// "" for a root and the current folder.
std::string FolderAbove(std::string path) {
  const auto separator = [](char c) { return c == '/' || c == '\\'; };
  while (path.size() > 1 && separator(path.back())) path.pop_back();
  const std::size_t slash = path.find_last_of("/\\");
  if (slash == std::string::npos) {
    const std::size_t colon = path.find(':');
    if (colon != std::string::npos)
      return colon + 1 == path.size() ? std::string() : path.substr(0, colon + 1);
    return path == "." || path == ".." ? "" : ".";
  }
  // A root: "\\", "C:\\".
  if (slash + 1 == path.size()) return "";
  if (slash == 0 || path[slash - 1] == ':') return path.substr(0, slash + 1);
  return path.substr(0, slash);
}

// Calls `take` with each entry of `folder` but "." and "..".
template <typename Take>
bool EachEntry(const std::string& folder, std::string& whyNot, Take take) {
  WIN32_FIND_DATAA entry{};
  const HANDLE found = ::FindFirstFileA(InFolder(folder, "*").c_str(), &entry);
  if (found == INVALID_HANDLE_VALUE) {
    whyNot = Why(folder, ::GetLastError());
    return false;
  }
  do {
    const std::string_view name = entry.cFileName;
    if (name != "." && name != "..") take(name, entry);
  } while (::FindNextFileA(found, &entry));
  ::FindClose(found);
  return true;
}

}  // namespace

PathState LookAtWin32Folder(const std::string& path, std::string& above, std::string& whyNot) {
  above = FolderAbove(path);
  const DWORD attributes = ::GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = ::GetLastError();
    whyNot = Why(path, error);
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? PathState::kMissing
                                                                          : PathState::kNotFolder;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    whyNot = Why(path, ERROR_DIRECTORY);
    return PathState::kNotFolder;
  }
  // Opening the folder for adding files and folders asks its access list
  // (a read-only attribute means nothing on a folder).
  const HANDLE folder = ::CreateFileA(path.c_str(), FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (folder == INVALID_HANDLE_VALUE) {
    whyNot = Why(path, ::GetLastError());
    return PathState::kClosedFolder;
  }
  ::CloseHandle(folder);
  return PathState::kFolder;
}

namespace {

// A rename over a file that a reader holds open without FILE_SHARE_DELETE
// (a collector reading the metrics file) fails for as long as it is open:
// tried again this many times, this many milliseconds apart.
constexpr int kRenameRetries = 4;
constexpr DWORD kRenameRetryPauseMs = 25;

// Renames `from` as `to`, replacing it; false with the system's error in
// `error`.
bool RenameOver(const std::string& from, const std::string& to, DWORD& error) {
  for (int attempt = 0;; ++attempt) {
    if (::MoveFileExA(from.c_str(), to.c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0)
      return true;
    error = ::GetLastError();
    const bool held = error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ||
                      error == ERROR_LOCK_VIOLATION;
    if (!held || attempt == kRenameRetries) return false;
    ::Sleep(kRenameRetryPauseMs);
  }
}

}  // namespace

namespace {

// Six random letters and digits for a temporary name.
std::string RandomPart() {
  TemporaryRandomBytes bytes{};
  if (!BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(bytes.size()),
                                        BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
    bytes = TemporaryBytesOfSeed(::GetTickCount64() ^
                                 (static_cast<ULONGLONG>(::GetCurrentProcessId()) << 32U));
  }
  return TemporaryRandomPart(bytes);
}

bool IsReparsePoint(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }

// A folder held by a handle that lets no one rename or remove it (no
// FILE_SHARE_DELETE) while it is held: its path names it as long as the
// watchdog holds it. Windows opens a file relative to a handle only through
// the native API, so the files are named by the folder's path, and each is
// opened without following a reparse point.
class Win32HeldFolder : public HeldFolder {
 public:
  Win32HeldFolder(std::string path, HANDLE folder) : path_(std::move(path)), folder_(folder) {}
  ~Win32HeldFolder() override { ::CloseHandle(folder_); }
  Win32HeldFolder(const Win32HeldFolder&) = delete;
  Win32HeldFolder& operator=(const Win32HeldFolder&) = delete;

  const std::string& path() const override { return path_; }

  bool WriteFileWhole(const std::string& name, std::string_view bytes,
                      std::string& whyNot) override {
    std::string temporary;
    HANDLE file = INVALID_HANDLE_VALUE;
    // CREATE_NEW: only where nothing stands, a link neither; a name that
    // stands is passed over for another.
    for (int attempt = 0; attempt < 16 && file == INVALID_HANDLE_VALUE; ++attempt) {
      temporary = InFolder(path_, TemporaryFileName(name, RandomPart()));
      file = ::CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
      if (file == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS) break;
    }
    if (file == INVALID_HANDLE_VALUE) {
      whyNot = Why(temporary, ::GetLastError());
      return false;
    }
    const std::string path = InFolder(path_, name);
    DWORD error = 0;
    while (!bytes.empty() && error == 0) {
      DWORD written = 0;
      const DWORD chunk = bytes.size() > 0x100000 ? 0x100000 : static_cast<DWORD>(bytes.size());
      if (!::WriteFile(file, bytes.data(), chunk, &written, nullptr) || written == 0) {
        error = ::GetLastError();
        if (error == 0) error = ERROR_DISK_FULL;
      }
      bytes.remove_prefix(written);
    }
    // The file reaches the disk before it takes its name, and the rename
    // before the call returns, so that a power loss leaves either the old
    // state or the whole new file, never a short one.
    if (error == 0 && !::FlushFileBuffers(file)) error = ::GetLastError();
    if (!::CloseHandle(file) && error == 0) error = ::GetLastError();
    const bool renaming = error == 0;
    if (renaming && RenameOver(temporary, path, error)) return true;
    whyNot = Why(renaming ? path : temporary, error);
    ::DeleteFileA(temporary.c_str());
    return false;
  }

  bool ListFiles(std::vector<FolderFile>& files, std::string& whyNot) override {
    files.clear();
    return EachEntry(path_, whyNot, [&](std::string_view name, const WIN32_FIND_DATAA& entry) {
      const DWORD kinds =
          FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
      files.push_back(
          {.name = std::string(name),
           .regular = (entry.dwFileAttributes & kinds) == 0,
           .bytes = (static_cast<std::uint64_t>(entry.nFileSizeHigh) << 32U) | entry.nFileSizeLow,
           .modified = FileTimeTo100ns(entry.ftLastWriteTime),
           // The owner is not read: a file's owner there may be the
           // Administrators group rather than the user who made it.
           .own = true});
    });
  }

  bool RemoveFile(const std::string& name, std::string& whyNot) override {
    const std::string path = InFolder(path_, name);
    // Opened as it stands (a reparse point not followed), looked at, and
    // marked for deletion through the same handle.
    const HANDLE file = ::CreateFileA(
        path.c_str(), DELETE | FILE_READ_ATTRIBUTES,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
        FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_FILE_NOT_FOUND) return true;
      whyNot = Why(path, error);
      return false;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    bool removed = false;
    if (!::GetFileInformationByHandle(file, &info)) {
      whyNot = Why(path, ::GetLastError());
    } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
               IsReparsePoint(info.dwFileAttributes)) {
      whyNot = path + ": not a regular file, left as it is";
    } else {
      FILE_DISPOSITION_INFO disposition{};
      disposition.DeleteFile = TRUE;
      removed =
          ::SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition);
      if (!removed) whyNot = Why(path, ::GetLastError());
    }
    ::CloseHandle(file);
    return removed;
  }

  // Whether `path` names this folder now.
  bool Names(const std::string& path) const {
    BY_HANDLE_FILE_INFORMATION held{};
    if (!::GetFileInformationByHandle(folder_, &held)) return false;
    const HANDLE named = ::CreateFileA(
        path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (named == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool same = ::GetFileInformationByHandle(named, &info) &&
                      info.dwVolumeSerialNumber == held.dwVolumeSerialNumber &&
                      info.nFileIndexHigh == held.nFileIndexHigh &&
                      info.nFileIndexLow == held.nFileIndexLow;
    ::CloseHandle(named);
    return same;
  }

 private:
  std::string path_;
  HANDLE folder_;
};

// The folders held, by the path they were held by, while someone holds them.
std::map<std::string, std::weak_ptr<Win32HeldFolder>>& Held() {
  static std::map<std::string, std::weak_ptr<Win32HeldFolder>> held;
  return held;
}

}  // namespace

std::shared_ptr<HeldFolder> HoldWin32Folder(const std::string& path, bool make,
                                            std::string& whyNot) {
  if (path.empty()) {
    whyNot = "no folder is named";
    return nullptr;
  }
  if (const auto found = Held().find(path); found != Held().end()) {
    const std::shared_ptr<Win32HeldFolder> held = found->second.lock();
    if (held && held->Names(path)) return held;
    Held().erase(found);
  }
  if (make && !MakeWin32Folder(path, whyNot)) return nullptr;
  // No FILE_SHARE_DELETE: no one renames or removes it while it is held.
  const HANDLE folder = ::CreateFileA(
      path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (folder == INVALID_HANDLE_VALUE) {
    whyNot = Why(path, ::GetLastError());
    return nullptr;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(folder, &info)) {
    whyNot = Why(path, ::GetLastError());
  } else if (IsReparsePoint(info.dwFileAttributes)) {
    whyNot = path + ": a reparse point (a link or junction), not a folder (none is followed there)";
  } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    whyNot = Why(path, ERROR_DIRECTORY);
  } else {
    auto held = std::make_shared<Win32HeldFolder>(path, folder);
    Held()[path] = held;
    return held;
  }
  ::CloseHandle(folder);
  return nullptr;
}

bool ListWin32Folder(const std::string& folder, std::vector<std::string>& names,
                     std::string& whyNot) {
  names.clear();
  return EachEntry(folder, whyNot, [&](std::string_view name, const WIN32_FIND_DATAA&) {
    names.emplace_back(name);
  });
}

}  // namespace platform
