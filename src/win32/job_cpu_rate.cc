/*
 * Picks the cap out of the rate word by the flags, then scales it by the processor count, in 64
 * bits so the product cannot overflow.
 */
#include "win32/job_cpu_rate.h"

namespace platform {

std::optional<std::uint32_t> JobCapThousandths(std::uint32_t controlFlags, std::uint32_t rate,
                                               std::uint32_t processors) {
  if ((controlFlags & kJobCpuRateEnable) == 0) return std::nullopt;
  std::uint32_t cap = 0;
  if ((controlFlags & kJobCpuRateMinMaxRate) != 0)
    cap = rate >> 16;
  else if ((controlFlags & kJobCpuRateHardCap) != 0)
    cap = rate;
  // Zero also stands for weight-based control, where neither branch above set a cap.
  if (cap == 0 || cap > 10'000) return std::nullopt;
  // cap / 10,000 of `processors` processors, in thousandths.
  return static_cast<std::uint32_t>(std::uint64_t{cap} * (processors > 0 ? processors : 1) / 10u);
}

}  // namespace platform
