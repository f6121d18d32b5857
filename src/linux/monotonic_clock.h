// The clock that measures intervals on Linux: CLOCK_MONOTONIC, which setting
// the date does not move.
#pragma once

#include <cstdint>

namespace platform {

// Nanoseconds of CLOCK_MONOTONIC (since the boot, suspended time left out).
std::uint64_t MonotonicNanoseconds();

// Nanoseconds of CLOCK_BOOTTIME (since the boot, suspended time counted): the
// clock of a process's and a thread's start time in /proc.
std::uint64_t BootNanoseconds();

}  // namespace platform
