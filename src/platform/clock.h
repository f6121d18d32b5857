// Time: the pause between samples and the clocks the sampler reads.
#pragma once

#include <cstdint>

namespace platform {

// A local time, broken down.
struct LocalTime {
  int year = 0;         // 2026
  int month = 0;        // 1 to 12
  int day = 0;          // 1 to 31
  int hour = 0;         // 0 to 23
  int minute = 0;       // 0 to 59
  int second = 0;       // 0 to 60 (a leap second)
  int millisecond = 0;  // 0 to 999
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual void Sleep(std::uint32_t milliseconds) = 0;
  // Milliseconds since an arbitrary start, wrapping at 2^32.
  virtual std::uint32_t TickCount() = 0;
  // Current time in 100 ns since 1 January 1601 (UTC); never zero.
  virtual std::uint64_t SystemTime() = 0;
  // The local time now, in the time zone the watchdog runs in.
  virtual LocalTime LocalNow() = 0;
};

}  // namespace platform
