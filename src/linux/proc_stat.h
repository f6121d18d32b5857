// Reading the machine's processor-time totals from the "cpu" line of Linux's
// /proc/stat, accounted as top and htop do.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/platform.h"

namespace platform {

// Parses the first line of /proc/stat ("cpu  user nice system idle iowait irq
// softirq steal guest guest_nice", in clock ticks) into 100 ns totals:
//   idle   = idle + iowait
//   kernel = system + irq + softirq + steal + idle + iowait
//   user   = user + nice (guest time is already inside these two)
// Fields a kernel does not have count as 0; at least the first four must be
// there. False when the text is not such a line.
bool ParseProcStatCpuLine(std::string_view text, std::uint64_t ticksPerSecond, CpuTimes& times);

}  // namespace platform
