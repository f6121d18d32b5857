// The arithmetic of the CPU usage sampler, as plain functions of its state and
// its readings: no platform call, so every case can be set up in a test.
#pragma once

#include <array>
#include <cstdint>

#include "platform/platform.h"

namespace cpu {

using platform::CpuTimes;

// Shortest time between two measurements, in tick-count milliseconds; a
// measurement needs strictly more.
constexpr std::uint32_t kMeasurePeriodMs = 200;

// Whether more than 200 ms have passed from `tickStamp` to `now`. The
// difference is taken modulo 2^32 (so the wrap of the count does not matter)
// with bit 31 cleared.
bool GatePasses(std::uint32_t tickStamp, std::uint32_t now);

// Busy share in percent of the processor time that passed between two
// readings; 0 when none passed. Not clamped: inconsistent counters give what
// the formula gives.
std::int32_t BusyPercent(const CpuTimes& baseline, const CpuTimes& reading);

// The last five figures and their average.
class UsageRing {
 public:
  static constexpr std::int32_t kSlots = 5;

  // Stores `figure` over the oldest one and returns the average of the
  // figures stored, truncated toward zero.
  std::int32_t Add(std::int32_t figure);
  std::int32_t fillCount() const { return fillCount_; }

 private:
  std::array<std::int32_t, kSlots> slots_{};
  std::int32_t nextSlot_ = 0;  // the count of figures stored, modulo 5
  std::int32_t fillCount_ = 0;
};

// The measurement state, shared by every sampler of the program.
struct Measurements {
  std::uint32_t tickStamp = 0;
  std::uint64_t lastMeasurementTime = 0;  // 0: nothing measured yet
  CpuTimes baseline;
  UsageRing ring;
  std::int32_t cachedUsage = 0;
};

// Applies one measurement taken at system time `now` and returns the usage to
// report: the first one only takes the baseline and gives 0, each later one
// stores a figure and gives the new average.
std::int32_t ApplyMeasurement(Measurements& state, std::uint64_t now, const CpuTimes& reading);

}  // namespace cpu
