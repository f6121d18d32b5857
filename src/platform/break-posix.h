// The break on POSIX systems: SIGQUIT, sent only to the processes of the
// target's group that catch it.
#pragma once

#include "platform/platform.h"
#include "platform/proc_read-posix.h"

namespace platform {

// Sends SIGQUIT to every process of group `processGroup` that catches it at
// this moment. Where the members cannot be told (no /proc), to the group's
// head alone. The files of /proc are read with `files`.
BreakOutcome SendQuitToCatchers(int processGroup, ProcFileReader& files);

}  // namespace platform
