// The list of the target's busiest threads printed before a break (THREADS),
// kept for the dump that the break brings: its file's header shows it and the
// stacks of its threads are printed after the dump.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "watchdog/busy_threads.h"

namespace dumps {

// What FormatBusiestThreads was given for the list.
struct BusiestList {
  std::uint32_t processId = 0;
  // The span the times were taken over; none when they are the times since
  // each thread started.
  std::optional<std::uint32_t> spanMs;
  std::vector<ThreadUse> threads;
};

}  // namespace dumps
