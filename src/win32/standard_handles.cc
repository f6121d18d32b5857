#include "win32/standard_handles.h"

#include <windows.h>

#include <initializer_list>

namespace platform {

void ClearStaleStandardHandles() {
  for (const DWORD slot : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    const HANDLE handle = ::GetStdHandle(slot);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) continue;
    // Any open object has a type, a console's and a pipe's too; only a
    // value that names nothing is refused as invalid.
    ::SetLastError(NO_ERROR);
    if (::GetFileType(handle) == FILE_TYPE_UNKNOWN && ::GetLastError() == ERROR_INVALID_HANDLE)
      ::SetStdHandle(slot, nullptr);
  }
}

bool StandardHandlesOneFile() {
  const HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
  const HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
  if (output == nullptr || output == INVALID_HANDLE_VALUE || error == nullptr ||
      error == INVALID_HANDLE_VALUE)
    return false;
  if (output == error) return true;
  // A process has one console: two handles of it are one screen.
  DWORD mode = 0;
  if (::GetConsoleMode(output, &mode) && ::GetConsoleMode(error, &mode)) return true;
  BY_HANDLE_FILE_INFORMATION first{};
  BY_HANDLE_FILE_INFORMATION second{};
  return ::GetFileInformationByHandle(output, &first) &&
         ::GetFileInformationByHandle(error, &second) &&
         first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
         first.nFileIndexHigh == second.nFileIndexHigh &&
         first.nFileIndexLow == second.nFileIndexLow;
}

}  // namespace platform
