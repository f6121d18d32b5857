// The clock that measures intervals on Linux: CLOCK_MONOTONIC, which setting
// the date does not move.
#pragma once

#include <cstdint>

namespace platform {

// Nanoseconds of CLOCK_MONOTONIC (since the boot, suspended time left out).
std::uint64_t MonotonicNanoseconds();

}  // namespace platform
