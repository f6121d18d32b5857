// The threads of a process on Windows, from a thread snapshot.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/platform.h"

namespace platform {

// Lists the threads with CreateToolhelp32Snapshot, reads each one's times with
// GetThreadTimes and its name with GetThreadDescription where kernel32 has it
// (Windows 10 1607 and later; looked up at run time).
bool ReadWin32ThreadTimes(std::uint32_t processId, std::vector<ThreadTimes>& threads);

}  // namespace platform
