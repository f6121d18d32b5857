// The watchdog as the first process of a PID namespace (a container's
// entrypoint): the duties of an init that a console program does not have.
#pragma once

#include <signal.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace platform {

bool RunsAsInit();
// SIGTERM, SIGINT, SIGHUP, SIGUSR1 and SIGUSR2: the signals that stop a
// service, passed on to the JVM.
sigset_t StopSignalSet();
// Installs the handler of the stop signals: until KeepStopSignalsFromNow a
// stop ends the watchdog at once (by that signal, or with 128 + its number as
// a namespace's first process); then, until they are forwarded, it keeps the
// first that arrives. A second of the same kind always ends the watchdog at
// once: once they are forwarded, after SIGKILL to the JVM's group, with 128 +
// 9. Every stop bounds the wait of the watchdog's output from then on.
void CatchStopSignalsFromNow();
// The settings have been read whole: a stop is kept from now on.
void KeepStopSignalsFromNow();
// The watchdog's name, for the line a forced end writes.
void NameForcedEnd(std::string_view name);
// Gives the stop signals back the actions they had before
// CatchStopSignalsFromNow, then raises again each that was caught meanwhile.
void ReleaseStopSignalsNow();
// Blocks the stop signals until ForwardStopSignalsTo.
void HoldStopSignalsFromNow();
// The first stop signal the handler kept, or nothing.
std::optional<int> FirstStopSignal();
// Has the handler pass the stop signals on to the process group, then
// unblocks them, so that those that came while they were held go on first.
void ForwardStopSignalsTo(std::uint32_t processGroupId);
// The exit status of child `processId` once it has ended, left unreaped.
std::optional<int> EndedChildStatus(std::uint32_t processId);
// Reaps every ended child; the exit status of `processId` once reaped.
std::optional<int> ReapEndedChildren(std::uint32_t processId);

}  // namespace platform
