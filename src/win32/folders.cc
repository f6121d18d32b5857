#include "win32/folders.h"

#include <windows.h>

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

}  // namespace

bool MakeWin32Folder(const std::string& path, std::string& whyNot) {
  if (path.empty()) {
    whyNot = "no folder is named";
    return false;
  }
  const DWORD error = Make(path);
  if (error != 0) whyNot = Why(path, error);
  return error == 0;
}

namespace {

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

bool WriteWin32FileWhole(const std::string& folder, const std::string& temporaryName,
                         const std::string& name, std::string_view bytes, std::string& whyNot) {
  const std::string temporary = InFolder(folder, temporaryName);
  const std::string path = InFolder(folder, name);
  const HANDLE file = ::CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    whyNot = Why(temporary, ::GetLastError());
    return false;
  }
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
  // before the call returns, so that a power loss leaves either the old state
  // or the whole new file, never a short one.
  if (error == 0 && !::FlushFileBuffers(file)) error = ::GetLastError();
  if (!::CloseHandle(file) && error == 0) error = ::GetLastError();
  const bool renaming = error == 0;
  if (renaming && RenameOver(temporary, path, error)) return true;
  whyNot = Why(renaming ? path : temporary, error);
  ::DeleteFileA(temporary.c_str());
  return false;
}

bool ListWin32Folder(const std::string& folder, std::vector<std::string>& names,
                     std::string& whyNot) {
  WIN32_FIND_DATAA entry{};
  const HANDLE found = ::FindFirstFileA(InFolder(folder, "*").c_str(), &entry);
  if (found == INVALID_HANDLE_VALUE) {
    whyNot = Why(folder, ::GetLastError());
    return false;
  }
  names.clear();
  do {
    const std::string_view name = entry.cFileName;
    if (name != "." && name != "..") names.emplace_back(name);
  } while (::FindNextFileA(found, &entry));
  ::FindClose(found);
  return true;
}

std::optional<std::uint64_t> Win32FileModifiedTime(const std::string& folder,
                                                   const std::string& name) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExA(InFolder(folder, name).c_str(), GetFileExInfoStandard, &data))
    return std::nullopt;
  return FileTimeTo100ns(data.ftLastWriteTime);
}

bool RemoveWin32File(const std::string& folder, const std::string& name, std::string& whyNot) {
  const std::string path = InFolder(folder, name);
  if (::DeleteFileA(path.c_str())) return true;
  const DWORD error = ::GetLastError();
  if (error == ERROR_FILE_NOT_FOUND) return true;
  whyNot = Why(path, error);
  return false;
}

}  // namespace platform
