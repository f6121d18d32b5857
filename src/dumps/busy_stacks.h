// After a dump that a break with THREADS brought: the stacks of the threads
// the list before the break named, as the dump shows them, printed on the
// standard output. For each thread of the list, most first: its share, its
// line from the dump (found by its id as HotSpot prints it after the name,
// as nid= or in brackets, never by text in a name), its state and its first
// frames. For the dump in testdata/jdk17.txt:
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
//       0.0% of one processor:
//   nid=0x1f60  nid=8032  "java": a native thread: the dump shows only the JVM's threads
//
// A thread shows its state line and its frames up to kMostFrames, each
// frame's lock lines ("- locked", "- waiting on", ...) with it (they are not
// counted as frames), and a line with the count of the frames left out. Any
// other line between them (a compile task) is shown in its place. A thread
// without Java frames (GC, compiler) shows its line alone; one that is not in
// the dump (it ended before it) says so. The thread whose id is the process's
// (the launcher's first thread, which waits in native code while the JVM runs
// in a thread of its own) is said to be a native thread, which no dump shows.
//
// A carrier of a virtual thread (JDK 21 and later; its line has no nid=, its
// id is in brackets) shows its line, "Carrying virtual thread #22", the count
// of its own frames (the scheduler's), then "Mounted virtual thread #22" and
// the virtual thread's frames as a thread's (JDK 24 and later print them),
// the code that runs:
//
//      98.5% of one processor:
//   "ForkJoinPool-1-worker-1" #23 [3866] daemon prio=5 ... tid=0x00007fcf100e4ba0  [0x...]
//      Carrying virtual thread #22
//       ... 10 frames of the carrier left out
//      Mounted virtual thread #22
//       at VSpin.spinInVirtual(VSpin.java:3)
//       ...
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "dumps/busiest_list.h"

namespace dumps {

constexpr std::size_t kMostFrames = 10;

// The dump is another process's text: of a thread, at most kMostLines lines
// are shown (its line's and its body's, the frames' lock lines and other
// lines too), then a line that counts the lines left out ("\t... 12 more
// lines"); a line longer than kMostLineBytes is shown cut there, its indent
// kept and the rest as target::CutText cuts it, saying so after it
// ("[cut: the rest of the line is 100015 bytes long]"): each line of the
// stacks stays within 4 KiB.
constexpr std::size_t kMostLines = 50;
constexpr std::size_t kMostLineBytes = 4000;

// The text for `list`'s threads in `dump` (its bytes from the time line on),
// saved as `fileName`.
std::string BusiestThreadStacks(std::string_view dump, std::string_view fileName,
                                const BusiestList& list);

}  // namespace dumps
