// The target's process group on Windows.
#pragma once

#include <windows.h>

#include <memory>
#include <optional>
#include <string>

#include "platform/processes.h"

namespace platform {

// Starts `commandPath` with `parameters` as its whole command line (nothing
// quoted, split or added), as the head of a new process group on this
// console; with `output` and `error` (not null) as its standard output and
// error, the watchdog's standard input as its third, and no other handle of
// the watchdog's. False when it cannot be run.
bool CreateProcessGroup(const std::string& commandPath, const std::string& parameters,
                        ProcessInformation& process, HANDLE output = nullptr,
                        HANDLE error = nullptr);

// The same with an anonymous pipe as its standard output and another as its
// standard error: the watchdog's ends, which the process does not inherit,
// or null. Where the pipe's reading
// threads fail (not the program), `whyNot` says so; a process that was started
// all the same has then been ended.
std::unique_ptr<OutputPipe> CreateProcessGroupWithPipe(const std::string& commandPath,
                                                       const std::string& parameters,
                                                       ProcessInformation& process,
                                                       std::string& whyNot);

// The exit status of `started` once it has ended, when it is `processId`.
std::optional<int> ExitStatusOf(const ProcessInformation& started, std::uint32_t processId);

// The console break to the group that `target` heads.
BreakResult SendConsoleBreak(const ProcessInformation& target);

}  // namespace platform
