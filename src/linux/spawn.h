// Starting the target on Linux.
#pragma once

#include <memory>
#include <string>

#include "platform/processes.h"

namespace platform {

// Starts `commandPath` with the words of `parameters` as its arguments, as
// the head of a new process group, with the standard streams (`outputFd` as
// its standard output and `errorFd` as its standard error unless negative)
// and no other file of the watchdog's,
// no signal blocked, and SIGPIPE and the stop signals at their default
// action. False when it cannot be run; `whyNot` then says why.
bool SpawnProcessGroup(const std::string& commandPath, const std::string& parameters,
                       ProcessInformation& process, std::string& whyNot, int outputFd = -1,
                       int errorFd = -1);

// The same with a pipe as its standard output and another as its standard
// error: the watchdog's ends, or null.
std::unique_ptr<OutputPipe> SpawnProcessGroupWithPipe(const std::string& commandPath,
                                                      const std::string& parameters,
                                                      ProcessInformation& process,
                                                      std::string& whyNot);

}  // namespace platform
