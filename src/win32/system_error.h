// What Windows says of its error numbers.
#pragma once

#include <string>

namespace platform {

// "error N, <the system's text>" for a Win32 error number (a DWORD).
std::string SystemErrorText(unsigned long error);

}  // namespace platform
