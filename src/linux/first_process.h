// The watchdog as the first process of a PID namespace (a container's
// entrypoint): the duties of an init that a console program does not have.
#pragma once

#include <cstdint>
#include <optional>

namespace platform {

bool RunsAsInit();
// Installs handlers that pass SIGTERM, SIGINT, SIGHUP, SIGUSR1 and SIGUSR2
// on to the process group.
void ForwardStopSignalsTo(std::uint32_t processGroupId);
// Reaps every ended child; the exit status of `processId` once reaped.
std::optional<int> ReapEndedChildren(std::uint32_t processId);

}  // namespace platform
