// Starting the target: spawned directly (no shell), as the root of a process
// group of its own.
#pragma once

#include <memory>
#include <string>

#include "platform/processes.h"

namespace platform {

// Starts `commandPath` with the words of `parameters` as its argument vector,
// in a new process group, with `outputFd` as its standard output (the
// watchdog's own when negative). False when it cannot be run; `whyNot` then
// says why.
bool SpawnProcessGroup(const std::string& commandPath, const std::string& parameters,
                       ProcessInformation& process, std::string& whyNot, int outputFd);

// The same with a pipe as its standard output: the watchdog's end, or null.
std::unique_ptr<OutputPipe> SpawnProcessGroupWithPipe(const std::string& commandPath,
                                                      const std::string& parameters,
                                                      ProcessInformation& process,
                                                      std::string& whyNot);

}  // namespace platform
