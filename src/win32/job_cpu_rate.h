// The CPU rate control of a Windows job, as QueryInformationJobObject gives
// it (JOBOBJECT_CPU_RATE_CONTROL_INFORMATION), turned into what the job's
// processes may use. Plain code: no system call.
#pragma once

#include <cstdint>
#include <optional>

namespace platform {

// Its ControlFlags (winnt.h; mingw-w64's names no MIN_MAX_RATE).
constexpr std::uint32_t kJobCpuRateEnable = 0x1;
constexpr std::uint32_t kJobCpuRateHardCap = 0x4;
constexpr std::uint32_t kJobCpuRateMinMaxRate = 0x10;

// What a job whose rate control is `controlFlags` and `rate` lets its
// processes use, in thousandths of a processor on a machine of `processors`:
// a rate is in hundredths of a percent of every processor (1 to 10,000).
// `rate` is the union after the flags: CpuRate under HARD_CAP; under
// MIN_MAX_RATE its low 16 bits are MinRate and its high 16 bits MaxRate, the
// cap. None where nothing caps the job: control not enabled, weight-based,
// or a rate outside 1 to 10,000.
std::optional<std::uint32_t> JobCapThousandths(std::uint32_t controlFlags, std::uint32_t rate,
                                               std::uint32_t processors);

}  // namespace platform
