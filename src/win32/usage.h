// Where the sampler's readings come from on Windows.
#pragma once

#include <windows.h>

#include <memory>

#include "platform/usage.h"

namespace platform {

// kernel32's GetSystemTimes; null where kernel32 has none.
std::unique_ptr<SystemTimesSource> OpenWin32SystemTimes();
// The processor time of a started process, through the handle its launch
// returned, with every active processor as what it may use.
std::unique_ptr<UsageSource> OpenWin32ProcessUsage(const ProcessInformation& process);
// What a process (no handle: the watchdog) may use: its affinity mask's
// count where it names fewer processors than the system's mask, and, where
// `inOwnJob` (the watchdog itself, or the JVM it started, which runs in the
// watchdog's job), the cap of the CPU rate of that job (JobCapThousandths).
bool ReadWin32ProcessLimits(const ProcessInformation& process, bool inOwnJob,
                            ProcessLimits& limits);

}  // namespace platform
