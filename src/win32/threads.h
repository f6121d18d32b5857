// The threads of a process on Windows, from a thread snapshot.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace platform {

// Lists the threads with CreateToolhelp32Snapshot and reads each one's times
// with GetThreadTimes.
bool ReadWin32ThreadTimes(std::uint32_t processId, std::vector<ThreadTimes>& threads);
// A thread's name: its description (GetThreadDescription, where kernel32 has
// it: Windows 10 1607 and later; looked up at run time), if it is a thread
// of `processId`.
std::string Win32ThreadName(std::uint32_t processId, std::uint32_t threadId);

}  // namespace platform
