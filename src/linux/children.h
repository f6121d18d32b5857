// The watchdog's children on Linux: the target, and the orphans of the
// target's processes, which the watchdog adopts as their subreaper. The
// target is never reaped, so that its id stays taken while breaks go to it;
// orphans are reaped when they end, so that no zombies pile up.
#pragma once

#include <cstdint>
#include <vector>

#include "linux/proc_read.h"

namespace platform {

// Makes the watchdog the subreaper of whatever the target's processes leave
// behind, and has SIGCHLD, never ignored nor blocked, note that a child has
// ended.
void WatchChildren();

// Whether processes orphaned below the watchdog become its children.
bool AdoptsOrphans();

// Whether the kernel keeps /proc/PID/task/TID/children files (built with
// CONFIG_PROC_CHILDREN, as most distributions' kernels are).
bool ChildrenFilesExist();

// Appends the children of process `pid` to `children`, from the children
// files of its threads (`threads` of them; 0 when not known). `procFolder`
// is /proc, opened.
void ListChildren(int procFolder, int pid, std::uint64_t threads, ProcFileReader& files,
                  std::vector<int>& children);

// Reaps the watchdog's children that have ended, each by its own id, other
// than `target`. Nothing is read when no child has ended since the last
// call.
void ReapEndedOrphans(int target, ProcFileReader& files);

}  // namespace platform
