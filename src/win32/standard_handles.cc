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

}  // namespace platform
