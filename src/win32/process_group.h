// The target's process group on Windows.
#pragma once

#include <string>

#include "platform/processes.h"

namespace platform {

// Starts `commandPath` with `parameters` as its whole command line (nothing
// quoted, split or added), as the head of a new process group on this
// console. False when it cannot be run.
bool CreateProcessGroup(const std::string& commandPath, const std::string& parameters,
                        ProcessInformation& process);

// The console break to the group that `target` heads.
BreakResult SendConsoleBreak(const ProcessInformation& target);

}  // namespace platform
