// The threads of a process on Linux, from /proc/PID/task.
#pragma once

#include <cstdint>
#include <vector>

#include "linux/proc_read.h"
#include "platform/platform.h"

namespace platform {

// Reads /proc/PID/task/TID/stat of every thread: the name HotSpot gives it
// (the Java thread's name, cut to 15 characters) and utime + stime, with
// `files`. Each thread's id is the one the process sees (a JVM's nid): TID,
// unless /proc/PID/status says the process runs in a PID namespace below
// the one of /proc; then the last id of /proc/PID/task/TID/status's NSpid
// line.
bool ReadLinuxThreadTimes(std::uint32_t processId, std::uint64_t ticksPerSecond,
                          std::vector<ThreadTimes>& threads, ProcFileReader& files);

}  // namespace platform
