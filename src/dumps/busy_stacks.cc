#include "dumps/busy_stacks.h"

#include <algorithm>

#include "dumps/dump_lines.h"
#include "dumps/dump_threads.h"
#include "dumps/printed.h"

namespace dumps {
namespace {

// The texts of the stacks.
constexpr std::string_view kHeading = "Stacks of the busiest threads, from ";
constexpr std::string_view kHeadingEnd = ":\n";
constexpr const char* kShare = "  %5.1f%% of one processor:\n";
constexpr const char* kTime = "  %llu ms of processor time:\n";
constexpr const char* kMoreFrames = "\t... %zu more frames\n";
constexpr const char* kNotInDump = "nid=0x%x  nid=%u  ";
constexpr std::string_view kNoName = "(no name)";
constexpr std::string_view kNotInDumpEnd = ": not in the dump (it may have ended before it)\n";

std::string Share(const ThreadUse& thread, const std::optional<std::uint32_t>& spanMs) {
  if (spanMs && *spanMs > 0) {
    // As in the list: 100 ns units over milliseconds, in % of one processor.
    return Printed(kShare,
                   static_cast<double>(thread.used) / (static_cast<double>(*spanMs) * 100.0));
  }
  return Printed(kTime, static_cast<unsigned long long>(thread.used / 10'000));
}

void AppendLine(std::string& text, std::string_view line) {
  text += line;
  text += '\n';
}

// The thread's line, and, when it has Java frames, its state, its first
// frames with their lock lines and a count of the frames left out.
void AppendThread(std::string& text, const DumpThread& thread) {
  for (const std::string_view line : thread.line) AppendLine(text, line);
  if (std::none_of(thread.body.begin(), thread.body.end(), IsFrameLine)) return;
  std::size_t frames = 0;
  std::size_t leftOut = 0;
  for (const std::string_view line : thread.body) {
    if (IsFrameLine(line)) ++frames;
    if (frames > kMostFrames) {
      if (IsFrameLine(line)) ++leftOut;
      continue;
    }
    AppendLine(text, line);
  }
  if (leftOut > 0) text += Printed(kMoreFrames, leftOut);
}

}  // namespace

std::string BusiestThreadStacks(std::string_view dump, std::string_view fileName,
                                const BusiestList& list) {
  const std::vector<DumpThread> threads = ThreadsInDump(dump);
  std::string text(kHeading);
  text += fileName;
  text += kHeadingEnd;
  for (const ThreadUse& use : list.threads) {
    text += '\n';
    text += Share(use, list.spanMs);
    const auto found = std::find_if(threads.begin(), threads.end(),
                                    [&](const DumpThread& t) { return t.ids.nid == use.id; });
    if (found != threads.end()) {
      AppendThread(text, *found);
    } else {
      text += Printed(kNotInDump, use.id, use.id);
      text += use.name.empty() ? std::string(kNoName) : '"' + use.name + '"';
      text += kNotInDumpEnd;
    }
  }
  return text;
}

}  // namespace dumps
