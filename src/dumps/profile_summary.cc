/*
 * Turns a profile's samples into text for a terminal, thread by thread in the order of the ids
 * asked for. For each id the samples are scanned to total its time, then grouped by equal frames,
 * and the groups are written with the largest one first. That first group is the reference the
 * later ones are shortened against, so the sorting has to come before the writing. Nothing is kept
 * between calls.
 */
#include "dumps/profile_summary.h"

#include <algorithm>

#include "dumps/printed.h"
#include "target/jvm_identity.h"
#include "watchdog/busy_threads.h"

namespace dumps {
namespace {

// Compared with a sample's root as exact text: if the two differ, the "running a virtual thread"
// note silently goes missing.
constexpr std::string_view kVirtualRoot = "virtual thread";

// Times are in units of 100 ns, 10,000 to the millisecond: 2,000,000 gives 200.0.
double Ms(std::uint64_t time) { return static_cast<double>(time) / 10'000; }

// How many outer frames `a` and `b` (innermost first) have in common.
std::size_t CommonOuterFrames(const std::vector<std::string>& a,
                              const std::vector<std::string>& b) {
  // Counts from the back, where the outermost frames are, and stops at the first difference or the
  // end of the shorter stack: {D.d, A.a} and {C.c, B.b, A.a} have 1 in common.
  std::size_t common = 0;
  while (common < a.size() && common < b.size() &&
         a[a.size() - 1 - common] == b[b.size() - 1 - common]) {
    ++common;
  }
  return common;
}

void AppendGroup(std::string& text, const SharedStack& group, std::size_t snapshots,
                 const SharedStack* first) {
  text += Printed("  %zu of %zu snapshots share these frames (%.1f ms), innermost first:\n",
                  group.count, snapshots, Ms(group.time));
  if (group.frames.empty()) {
    text += "    (no Java frames)\n";
    return;
  }
  // The first group comes with a null `first`, so it has nothing in common and is shown whole.
  const std::size_t common = first ? CommonOuterFrames(group.frames, first->frames) : 0;
  // Down to where the stack parts from the first; all of it when it is the
  // first's inner part.
  const std::size_t shown = common == group.frames.size() ? common : group.frames.size() - common;
  for (std::size_t i = 0; i < shown; ++i) text += "    " + FrameText(group.frames[i]) + "\n";
  if (shown < group.frames.size()) {
    // The frame is joined outside Printed, which keeps at most 511 bytes, while a frame may take
    // kFrameTextMost.
    text += "    ... then as above from " + FrameText(group.frames[shown]) +
            Printed(" on (%zu frame%s)\n", group.frames.size() - shown,
                    group.frames.size() - shown == 1 ? "" : "s");
  }
}

}  // namespace

std::string FrameText(std::string_view frame) {
  return target::CutText(frame, kFrameTextMost, "frame");
}

std::vector<SharedStack> SharedStacks(const std::vector<ThreadSample>& samples, std::uint64_t id) {
  std::vector<SharedStack> groups;
  for (const ThreadSample& sample : samples) {
    if (sample.id != id) continue;
    auto group = std::find_if(groups.begin(), groups.end(), [&](const SharedStack& shared) {
      return shared.frames == sample.frames;
    });
    // insert may move the vector's storage, so `group` is taken anew from its result before it is
    // used below.
    if (group == groups.end()) group = groups.insert(groups.end(), {sample.frames, 0, 0});
    ++group->count;
    // Adds `charged`, not `time`: what a thread used between the dumps belongs to no stack, and
    // ProfileSummary totals it apart.
    group->time += sample.charged;
  }
  // The sort must be stable, so that groups of equal count stay in the order they were first seen,
  // whatever their times.
  std::stable_sort(groups.begin(), groups.end(),
                   [](const SharedStack& a, const SharedStack& b) { return a.count > b.count; });
  return groups;
}

std::string ProfileSummary(const std::vector<ThreadSample>& samples, std::size_t snapshots,
                           const std::vector<std::uint64_t>& threads) {
  std::string text;
  for (const std::uint64_t id : threads) {
    if (!text.empty()) text += '\n';
    const auto first = std::find_if(samples.begin(), samples.end(),
                                    [&](const ThreadSample& sample) { return sample.id == id; });
    if (first == samples.end()) {
      text += Printed("id %llu: in none of the %zu snapshots\n",
                      static_cast<unsigned long long>(id), snapshots);
      continue;
    }
    std::uint64_t time = 0;
    std::uint64_t between = 0;
    std::size_t seen = 0;
    bool carried = false;
    for (const ThreadSample& sample : samples) {
      if (sample.id != id) continue;
      time += sample.time;
      between += sample.between;
      ++seen;
      // One sample with the virtual root is enough to mark the thread for the whole profile.
      carried = carried || sample.root == kVirtualRoot;
    }
    // In quotes as the dump has it, an empty name too.
    text += '"';
    text += target::CutText(first->name, kThreadNameMost, "name");
    text += '"';
    text += Printed(
        " (id %llu%s): %.1f ms of processor time over the profile, in %zu of %zu "
        "snapshots\n",
        static_cast<unsigned long long>(id), carried ? ", running a virtual thread" : "", Ms(time),
        seen, snapshots);
    const std::vector<SharedStack> groups = SharedStacks(samples, id);
    for (std::size_t i = 0; i < groups.size(); ++i) {
      AppendGroup(text, groups[i], snapshots, i == 0 ? nullptr : &groups.front());
    }
    if (between > 0) {
      // The temporary string gives %s a terminated text and lives until Printed returns.
      text += Printed("  %.1f ms %s: not RUNNABLE in either snapshot of its interval\n",
                      Ms(between), std::string(kRanBetweenDumps).c_str());
    }
  }
  return text;
}

}  // namespace dumps
