#include "cpu/cpu_arithmetic.h"

namespace cpu {

bool GatePasses(std::uint32_t tickStamp, std::uint32_t now) {
  const std::uint32_t elapsed = (now - tickStamp) & 0x7FFFFFFFu;
  return elapsed > kMeasurePeriodMs;
}

std::int32_t BusyPercent(const CpuTimes& baseline, const CpuTimes& reading) {
  // Differences and products wrap modulo 2^64 and are then read as signed.
  const std::uint64_t dIdle = reading.idle - baseline.idle;
  const std::uint64_t dKernel = reading.kernel - baseline.kernel;
  const std::uint64_t dUser = reading.user - baseline.user;
  const auto total = static_cast<std::int64_t>(dUser + dKernel);
  if (total == 0) return 0;
  const auto busyTimes100 = static_cast<std::int64_t>((dUser + dKernel - dIdle) * 100u);
  // The one quotient that overflows: the most negative value over -1, which
  // wraps to itself.
  const std::int64_t quotient =
      total == -1 ? static_cast<std::int64_t>(0u - static_cast<std::uint64_t>(busyTimes100))
                  : busyTimes100 / total;
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(quotient));
}

std::int32_t UsageRing::Add(std::int32_t figure) {
  slots_[static_cast<std::size_t>(nextSlot_)] = figure;
  nextSlot_ = (nextSlot_ + 1) % kSlots;
  if (fillCount_ < kSlots) ++fillCount_;
  // A 32-bit sum that wraps as two's complement.
  std::uint32_t sum = 0;
  for (std::int32_t i = 0; i < fillCount_; ++i)
    sum += static_cast<std::uint32_t>(slots_[static_cast<std::size_t>(i)]);
  return static_cast<std::int32_t>(sum) / fillCount_;
}

std::int32_t ApplyMeasurement(Measurements& state, std::uint64_t now, const CpuTimes& reading) {
  const bool baselineOnly = state.lastMeasurementTime == 0;
  const std::int32_t figure = baselineOnly ? 0 : BusyPercent(state.baseline, reading);
  state.lastMeasurementTime = now;
  state.baseline = reading;
  state.cachedUsage = baselineOnly ? 0 : state.ring.Add(figure);
  return state.cachedUsage;
}

}  // namespace cpu
