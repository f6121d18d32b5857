// The break on POSIX systems: SIGQUIT, sent only to the processes of the
// target's group that catch it.
#pragma once

#include "platform/platform.h"

namespace platform {

// Sends SIGQUIT to every process of group `processGroup` that catches it at
// this moment. Where the members cannot be told (no /proc), to the group's
// head alone.
BreakOutcome SendQuitToCatchers(int processGroup);

}  // namespace platform
