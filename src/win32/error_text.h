// What Windows says about an error number.
#pragma once

#include <windows.h>

#include <string>

namespace platform {

// "error N, <the system's text>" for a Win32 error number.
std::string SystemErrorText(DWORD error);

}  // namespace platform
