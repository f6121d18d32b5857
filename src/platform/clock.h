// Time: the pause between samples and the clocks the sampler reads.
#pragma once

#include <cstdint>

namespace platform {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual void Sleep(std::uint32_t milliseconds) = 0;
  // Milliseconds since an arbitrary start, wrapping at 2^32.
  virtual std::uint32_t TickCount() = 0;
  // Current time in 100 ns since 1 January 1601 (UTC); never zero.
  virtual std::uint64_t SystemTime() = 0;
};

}  // namespace platform
