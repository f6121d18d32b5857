#include "dumps/busy_stacks.h"

#include <algorithm>
#include <vector>

#include "dumps/dump_lines.h"
#include "dumps/dump_threads.h"
#include "dumps/printed.h"
#include "target/jvm_identity.h"

namespace dumps {
namespace {

// The texts of the stacks.
constexpr std::string_view kHeading = "Stacks of the busiest threads, from ";
constexpr std::string_view kHeadingEnd = ":\n";
constexpr const char* kShare = "  %5.1f%% of one processor:\n";
constexpr const char* kTime = "  %llu ms of processor time:\n";
constexpr const char* kMoreFrames = "\t... %zu more frames\n";
constexpr const char* kMoreLines = "\t... %zu more lines\n";
constexpr const char* kCarriersFrames = "\t... %zu frames of the carrier left out\n";
constexpr const char* kNotInDump = "nid=0x%x  nid=%u  ";
constexpr std::string_view kNotInDumpEnd = ": not in the dump (it may have ended before it)\n";
constexpr std::string_view kNativeEnd =
    ": a native thread: the dump shows only the JVM's threads\n";

std::string Share(const ThreadUse& thread, const std::optional<std::uint32_t>& spanMs) {
  if (spanMs && *spanMs > 0) {
    // As in the list.
    return Printed(kShare, ShareOfSpan(thread.used, *spanMs));
  }
  return Printed(kTime, static_cast<unsigned long long>(thread.used / 10'000));
}

// A line of the dump, its control bytes made visible: the other process
// named its threads. One longer than kMostLineBytes keeps its indent (a few
// tabs or spaces) and is cut after it as CutText cuts a text.
void AppendLine(std::string& text, std::string_view line) {
  // (A long line is not made printable whole: it may be megabytes.)
  const std::string printable =
      line.size() <= kMostLineBytes ? target::PrintableLines(line) : std::string();
  if (line.size() <= kMostLineBytes && printable.size() <= kMostLineBytes) {
    text += printable;
  } else {
    constexpr std::size_t kMostIndent = 8;
    const std::size_t indent = std::min({line.find_first_not_of(" \t"), line.size(), kMostIndent});
    text += line.substr(0, indent);
    text += target::CutText(line.substr(indent), kMostLineBytes - indent, "rest of the line");
  }
  text += '\n';
}

// A thread's lines as they are shown: at most kMostLines of them, and a
// count of the others where one is due.
class ThreadLines {
 public:
  explicit ThreadLines(std::string& text) : text_(text) {}
  void Copy(std::string_view line) {
    if (copied_ == kMostLines) {
      ++leftOut_;
      return;
    }
    AppendLine(text_, line);
    ++copied_;
  }
  // Says how many lines were left out since it was last said.
  void SayLeftOut() {
    if (leftOut_ > 0) text_ += Printed(kMoreLines, leftOut_);
    leftOut_ = 0;
  }

 private:
  std::string& text_;
  std::size_t copied_ = 0;
  std::size_t leftOut_ = 0;
};

using Lines = std::vector<std::string_view>;

// The lines from `begin` to `end`: their first kMostFrames frames with their
// lock lines, the other lines in their place, and a count of the frames left
// out.
void AppendFrames(std::string& text, ThreadLines& lines, Lines::const_iterator begin,
                  Lines::const_iterator end) {
  std::size_t frames = 0;
  std::size_t leftOut = 0;
  for (auto line = begin; line != end; ++line) {
    if (IsFrameLine(*line)) ++frames;
    if (frames > kMostFrames) {
      if (IsFrameLine(*line)) ++leftOut;
      continue;
    }
    lines.Copy(*line);
  }
  lines.SayLeftOut();
  if (leftOut > 0) text += Printed(kMoreFrames, leftOut);
}

// The thread's line, and, when it has Java frames, its state, its first
// frames with their lock lines and a count of the frames left out. A carrier
// of a virtual thread shows the line that names the virtual thread and the
// count of its own frames; then the frames of the virtual thread, the code
// that runs, where the dump has them.
void AppendThread(std::string& text, const DumpThread& thread) {
  ThreadLines lines(text);
  for (const std::string_view line : thread.line) lines.Copy(line);
  const Lines& body = thread.body;
  if (std::none_of(body.begin(), body.end(), IsFrameLine)) {
    lines.SayLeftOut();
    return;
  }
  const auto mounted = std::find_if(body.begin(), body.end(), IsMountedVirtualThreadLine);
  // Without frames of the virtual thread (JDK 21 to 23 print none), the
  // carrier's are all there is to show.
  if (mounted == body.end() || std::none_of(mounted, body.end(), IsFrameLine)) {
    AppendFrames(text, lines, body.begin(), body.end());
    return;
  }
  const auto carriersFrames = std::find_if(body.begin(), mounted, IsFrameLine);
  for (auto line = body.begin(); line != carriersFrames; ++line) lines.Copy(*line);
  lines.SayLeftOut();
  const auto count = static_cast<std::size_t>(std::count_if(carriersFrames, mounted, IsFrameLine));
  if (count > 0) text += Printed(kCarriersFrames, count);
  AppendFrames(text, lines, mounted, body.end());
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
                                    [&](const DumpThread& t) { return t.ids.Names(use.id); });
    if (found != threads.end()) {
      AppendThread(text, *found);
    } else {
      text += Printed(kNotInDump, use.id, use.id);
      text += ThreadNameText(use.name);
      // The process's first thread, which the launcher keeps waiting while
      // the JVM runs in a thread of its own.
      text += use.id == list.processId ? kNativeEnd : kNotInDumpEnd;
    }
  }
  return text;
}

}  // namespace dumps
