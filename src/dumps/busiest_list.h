// The list of the target's busiest threads printed before a break (THREADS),
// kept for the dump that the break brings: its file's header shows it and the
// stacks of its threads are printed after the dump.
#pragma once

#include "watchdog/busy_threads.h"

namespace dumps {

// What FormatBusiestThreads was given for the list.
using BusiestList = ::BusiestList;

}  // namespace dumps
