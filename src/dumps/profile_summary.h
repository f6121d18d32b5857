// A busy spell's profile as text for a terminal: for each of the busiest
// threads, its processor time over the profile, then its stacks grouped by the
// snapshots (dumps) that show the same frames, the most shared first, each
// with the time charged to it (folded_stacks.h), and the time charged to no
// stack of it, where there is any:
//
//     412.0 ms [ran between dumps]: not RUNNABLE in either snapshot of its interval
//
// A later
// group's frames are shown down to where they part from the first group's
// stack, the rest told in one line. For threads 0x1f7e and 0x1f80 of three
// snapshots (folded_stacks.h) in which the busy thread spun in two places:
//
//   "dumps-busy" (id 8062): 800.0 ms of processor time over the profile, in 3 of 3 snapshots
//     2 of 3 snapshots share these frames (500.0 ms), innermost first:
//       DumpFixture.spin
//       DumpFixture$$Lambda$1/0x00007f9620000a08.run
//       java.lang.Thread.run
//     1 of 3 snapshots share these frames (300.0 ms), innermost first:
//       DumpFixture.otherSpin
//       ... then as above from DumpFixture$$Lambda$1/0x00007f9620000a08.run on (2 frames)
//
//   "dumps-waiter" (id 8064): 0.0 ms of processor time over the profile, in 3 of 3 snapshots
//     3 of 3 snapshots share these frames (0.0 ms), innermost first:
//       java.lang.Object.wait
//       ...
//
//   id 12345: in none of the 3 snapshots
//
// A thread is found by its id (nid=, or in brackets), never by its name; its
// name is shown printable and cut as the list of the busiest threads shows it
// (ThreadNameText, in quotes even where it is empty), and each frame as
// FrameText shows it, so that no line passes 4 KiB. A group without Java frames
// (HotSpot's own threads) shows "(no Java frames)". A carrier that ran a
// virtual thread says so after its id ("running a virtual thread"), and its
// frames are the virtual thread's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dumps/folded_stacks.h"

namespace dumps {

// The snapshots of one thread that show the same frames.
struct SharedStack {
  // Innermost first.
  std::vector<std::string> frames;
  // How many snapshots show them, and the thread's time charged to them, in
  // 100 ns units.
  std::size_t count = 0;
  std::uint64_t time = 0;
};

// The stacks of thread `id` among `samples`, the most shared first (of as
// many, the first seen first).
std::vector<SharedStack> SharedStacks(const std::vector<ThreadSample>& samples, std::uint64_t id);

// A frame as the profile's lines show it: printable (target::CutText), cut
// at kFrameTextMost bytes with a mark, " [cut: the frame is 100016 bytes
// long]".
constexpr std::size_t kFrameTextMost = 1000;
std::string FrameText(std::string_view frame);

// The summary of `threads` (ids, busiest first) in a profile of `snapshots`
// snapshots.
std::string ProfileSummary(const std::vector<ThreadSample>& samples, std::size_t snapshots,
                           const std::vector<std::uint64_t>& threads);

}  // namespace dumps
