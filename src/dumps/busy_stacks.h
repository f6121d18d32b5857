// After a dump that a break with THREADS brought: the stacks of the threads
// the list before the break named, as the dump shows them, printed on the
// standard output. For each thread of the list, most first: its share, its
// line from the dump (found by its id as HotSpot prints it after the name,
// never by text in a name), its state and its first frames. For the dump in
// testdata/jdk17.txt:
//
//   Stacks of the busiest threads, from threaddump-20261215-122352.000-8032.txt:
//
//      99.8% of one processor:
//   "dumps-busy" #12 daemon prio=5 os_prio=0 cpu=1007.31ms ... nid=0x1f7e runnable  [0x...]
//      java.lang.Thread.State: RUNNABLE
//       at DumpFixture.spin(DumpFixture.java:13)
//       at DumpFixture$$Lambda$1/0x00007f9620000a08.run(Unknown Source)
//       at java.lang.Thread.run(java.base@17.0.15/Thread.java:840)
//
//       0.0% of one processor:
//   "GC Thread#0" os_prio=0 cpu=1.20ms elapsed=2.69s tid=0x00007f968c038810 nid=0x1f65 runnable
//
//       0.0% of one processor:
//   nid=0x3039  nid=12345  "gone-thread": not in the dump (it may have ended before it)
//
// A thread shows its state line and its frames up to kMostFrames, each
// frame's lock lines ("- locked", "- waiting on", ...) with it (they are not
// counted as frames), and a line with the count of the frames left out. Any
// other line between them ("Mounted virtual thread", a compile task) is shown
// in its place. A thread without Java frames (GC, compiler) shows its line
// alone; one that is not in the dump (it ended before it) says so.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "dumps/busiest_list.h"

namespace dumps {

constexpr std::size_t kMostFrames = 10;

// The text for `list`'s threads in `dump` (its bytes from the time line on),
// saved as `fileName`.
std::string BusiestThreadStacks(std::string_view dump, std::string_view fileName,
                                const BusiestList& list);

}  // namespace dumps
