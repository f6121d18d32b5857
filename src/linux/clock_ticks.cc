/*
 * Asks the system for its tick rate, turning sysconf's -1 into 0.
 */
#include "linux/clock_ticks.h"

#include <unistd.h>

namespace platform {

std::uint64_t ClockTicksPerSecond() {
  const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
  return ticksPerSecond > 0 ? static_cast<std::uint64_t>(ticksPerSecond) : 0;
}

}  // namespace platform
