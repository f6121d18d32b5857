/*
 * Bounds a process's usage readings by its limits: each successful reading refreshes the cached
 * limits when due, then has its processor count replaced by the allowed one.
 */
#include "cpu/allowed_processors.h"

#include <algorithm>

namespace cpu {

std::uint32_t AllowedThousandths(std::uint32_t machineThousandths,
                                 const platform::ProcessLimits& limits) {
  std::uint64_t allowed = machineThousandths;
  // A count of 0 sets no bound; the product is taken in 64 bits.
  if (limits.affinityProcessors > 0)
    allowed = std::min<std::uint64_t>(allowed, std::uint64_t{limits.affinityProcessors} * 1000u);
  if (limits.quotaThousandths) allowed = std::min<std::uint64_t>(allowed, *limits.quotaThousandths);
  return static_cast<std::uint32_t>(std::max<std::uint64_t>(allowed, 1));
}

std::int32_t HighestThreadFigure(std::uint32_t allowedThousandths) {
  // Division truncates: 999 gives 99, anything under 10 gives 0.
  return static_cast<std::int32_t>(std::min<std::uint32_t>(allowedThousandths, 1000) / 10);
}

bool LimitedProcessUsage::Read(platform::UsageReading& reading) {
  if (!usage_->Read(reading)) return false;
  // The readings' clock is steady; a difference wraps modulo 2^64.
  if (!limitsReadAt_ || reading.now - *limitsReadAt_ >= kLimitsRereadInterval) {
    platform::ProcessLimits limits;
    if (sources_.ReadProcessLimits(process_, limits)) limits_ = limits;
    // Stamped even when the limits could not be read, so the next try also waits the full
    // interval.
    limitsReadAt_ = reading.now;
  }
  reading.processorsThousandths = AllowedThousandths(reading.processorsThousandths, limits_);
  return true;
}

}  // namespace cpu
