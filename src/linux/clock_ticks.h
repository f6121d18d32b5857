// Linux counts processor time in /proc in clock ticks (USER_HZ, 100 a second
// on every common system); the watchdog counts in 100 ns.
#pragma once

#include <cstdint>

namespace platform {

// The clock ticks a second (sysconf(_SC_CLK_TCK)); 0 when unknown.
std::uint64_t ClockTicksPerSecond();

// `ticks` clock ticks in 100 ns: ticks times the whole 100 ns of one tick,
// exact for every tick rate that divides 10^7. 0 when `ticksPerSecond` is 0.
constexpr std::uint64_t TicksTo100ns(std::uint64_t ticks, std::uint64_t ticksPerSecond) {
  if (ticksPerSecond == 0) return 0;
  return ticks * (10'000'000 / ticksPerSecond);
}

}  // namespace platform
