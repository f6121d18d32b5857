// A running process watched by its id on Linux: held by a pidfd from the
// start; where the system refuses pidfds, by its start time, read again
// before each signal.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "linux/proc_read.h"
#include "platform/platform.h"

namespace platform {

// Holds process `processId` (see Watching::Watch). The files of /proc are
// read with `files`; `console` is told once when pidfds are refused.
std::unique_ptr<WatchedProcess> WatchLinuxProcess(std::uint32_t processId, Console& console,
                                                  ProcFileReader& files, WatchRefusal& refusal,
                                                  std::string& why);

}  // namespace platform
