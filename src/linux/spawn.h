// Starting the target on Linux.
#pragma once

#include <string>

#include "platform/processes.h"

namespace platform {

// Starts `commandPath` with the words of `parameters` as its arguments, as
// the head of a new process group, with the standard streams and no other
// file of the watchdog's, no signal blocked, and SIGPIPE and the stop signals
// at their default action. False when it cannot be run; `whyNot` then says
// why.
bool SpawnProcessGroup(const std::string& commandPath, const std::string& parameters,
                       ProcessInformation& process, std::string& whyNot);

}  // namespace platform
