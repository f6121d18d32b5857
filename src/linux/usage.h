// Readings of processor time on Linux for the scopes beyond the machine: the
// watchdog's control group and the target process.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/platform.h"

namespace platform {

// The usage and limits of the control group of process `processId` (0: the
// watchdog's own; else from /proc/PID/cgroup, found through the watchdog's
// mounts), from its files, kept open. Where the watchdog's own group is not
// mounted, `note` says which group is read in its place (see
// cgroup::SubstituteWarning); another process's is then not read at all.
std::unique_ptr<UsageSource> OpenLinuxControlGroupUsage(std::uint32_t processId,
                                                        std::string& whyNot, std::string& note);
// The process's utime + stime from /proc/PID/stat, kept open.
std::unique_ptr<UsageSource> OpenLinuxProcessUsage(std::uint32_t processId);
// What process `processId` (0: the watchdog) may use: its affinity mask's
// count, and the tightest quota of its control group and the groups above
// it within the watchdog's mounts, read afresh. False when neither can be
// read (a process that has ended).
bool ReadLinuxProcessLimits(std::uint32_t processId, ProcessLimits& limits);

}  // namespace platform
