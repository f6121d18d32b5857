// A busy spell's profile: the threads' stacks of a sequence of dumps, each
// weighed by the processor time the thread used around it (the rule below),
// and folded into one line a distinct stack, the format flame-graph tools read:
//
//   dumps-busy;java.lang.Thread.run;DumpFixture$$Lambda$1/0x00007f9620000a08.run;
//     DumpFixture.spin 998
//
// (one line, cut here after the last ";").
//
// The frames go from the root down to the innermost, separated by ";", then a
// space and the weight: the processor time in milliseconds (rounded), not a
// count. The lines are in the order of their frames; a stack whose time rounds
// to no millisecond is left out.
//
// The root is the thread's name, with a pool's threads merged: a name that
// ends in decimal digits after "-", "_", "#", "." or a blank loses the digits
// ("http-nio-8080-exec-12" and "http-nio-8080-exec-3" both become
// "http-nio-8080-exec-", "GC Thread#0" becomes "GC Thread#"); digits after a
// letter stay ("C2 CompilerThread0", "log4j2"). A frame is the class and method
// of an "at" line ("java.lang.Thread.run", without the source in brackets);
// lock lines ("- locked", "- waiting on", "- parking to wait for", ...) and the
// other lines of a thread are left out. A thread without frames (HotSpot's own:
// GC, compiler) is its root alone. In names ";" becomes ":" and control
// characters (a name's line feeds too) become "?".
//
// A stack of more than kMostFoldedFrames frames (a deep recursion, printed
// whole by a JVM run with -XX:MaxJavaStackTraceDepth=0) keeps its outermost
// kMostFoldedFrames, the ones it shares with the thread's other stacks; the
// frames beyond them, the innermost, become one frame in their place at its
// deep end: "[N frames more]". A flame graph then shows the recursion as tall
// as it may be, its callers in their place, and the count of what was cut.
//
// A carrier of a virtual thread that prints the virtual thread's frames (JDK 24
// and later: "Mounted virtual thread #27", then its frames) stands for the
// virtual thread: the frames after that line, rooted at "virtual thread" (all
// virtual threads merged, as a pool's are), weighed by the carrier's time. A
// carrier that does not print them (JDK 21 to 23) is a thread of its own.
//
// A thread's processor time over the interval that ends at a dump: where the
// thread's line has "cpu=" (JDK 17 and later print it) and its line in the
// dump before has it too (the same thread by its id, nid= or in brackets), the
// difference; else the time the caller gives for the thread's id; else, in a
// dump after the first, a thread that the dump before did not have used its
// whole "cpu=" (it began since), as does one whose "cpu=" is less than the one
// of its id in the dump before (the id was another thread's, which ended);
// else nothing. The first dump has no dump before: its times are the caller's
// (the time since the start of the busy spell).
//
// A dump shows where a thread is, not where it was: of an interval it shows
// the two ends. So the interval's time is split evenly between the thread's
// two stacks where it was RUNNABLE at both ends; given all to the stack of the
// RUNNABLE end where it was RUNNABLE at one (a thread the dump before did not
// have, and every thread of the first dump, has only the end); and otherwise
// charged to one frame above the thread's root, "[ran between dumps]": a pool's
// worker that ran requests between two dumps and was parked at both weighs
// nothing in its parked stack. RUNNABLE is the "java.lang.Thread.State:"
// line's; a thread without one (HotSpot's own) is RUNNABLE when its line says
// "runnable", and a carrier is while it carries a virtual thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace dumps {

// The frame above a thread's root that stands for processor time it used
// while RUNNABLE at neither end of an interval (see above).
constexpr std::string_view kRanBetweenDumps = "[ran between dumps]";
// The most frames of a stack kept below its root (see above).
constexpr std::size_t kMostFoldedFrames = 4096;

// One dump of the sequence.
struct ProfileSnapshot {
  // The dump's bytes from its time line on.
  std::string_view dump;
  // Thread id (nid) to its processor time since the dump before, in 100 ns
  // units, for the threads whose "cpu=" cannot tell it.
  std::unordered_map<std::uint64_t, std::uint64_t> threadTimes;
};

// One thread in one dump.
struct ThreadSample {
  std::size_t snapshot = 0;
  // The thread's id (nid=, or in brackets).
  std::uint64_t id = 0;
  // Its name as printed (line feeds kept), and its root frame.
  std::string name;
  std::string root;
  // Its frames from the innermost out, as printed (a deep stack cut as above).
  std::vector<std::string> frames;
  // Whether it was RUNNABLE at the dump.
  bool runnable = false;
  // Processor time since the dump before, in 100 ns units.
  std::uint64_t time = 0;
  // Of the times of the intervals that end and begin at this dump, what is
  // charged to this stack; of the interval that ends here, what is charged to
  // kRanBetweenDumps (see above).
  std::uint64_t charged = 0;
  std::uint64_t between = 0;
};

// Every thread of every dump, in the dumps' order.
std::vector<ThreadSample> SampleThreads(const std::vector<ProfileSnapshot>& snapshots);

struct FoldedStack {
  // From the root to the innermost frame.
  std::vector<std::string> frames;
  // In 100 ns units.
  std::uint64_t time = 0;
};

// The samples' stacks, each once with the sum of the times charged to it, in
// the order of their frames; those without time left out.
std::vector<FoldedStack> FoldStacks(const std::vector<ThreadSample>& samples);

// The folded-stacks file's text.
std::string FoldedText(const std::vector<FoldedStack>& stacks);

// Pieces of the rules above, for the other parts of a profile and the tests.
// The root for a thread's name.
std::string PoolName(std::string_view name);
// The name with ";" and control characters replaced.
std::string FrameName(std::string_view name);
// The "cpu=12.34ms" on a thread's line (the text after its name) in 100 ns
// units; -1 when there is none.
std::int64_t CpuField(std::string_view line);
// The frame that stands for `count` frames left out: "[905 frames more]".
std::string MoreFramesName(std::size_t count);
// Milliseconds of a time in 100 ns units, rounded.
std::uint64_t Milliseconds(std::uint64_t time);

}  // namespace dumps
