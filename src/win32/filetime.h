// Windows gives processor times and the date as a FILETIME: a 64-bit count
// of 100 ns in two 32-bit halves.
#pragma once

#include <windows.h>

#include <cstdint>

namespace platform {

// The count of 100 ns a FILETIME holds.
inline std::uint64_t FileTimeTo100ns(const FILETIME& time) {
  return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

}  // namespace platform
