// libFuzzer target for the profile's path: a sequence of dumps read into
// samples, folded, laid out and drawn as a flame graph, summed up for a
// terminal, and each dump's stacks block for its threads. The input is the
// dumps' text, with a small template language so that a small input makes a
// deep or a wide dump:
//   - a line "====" separates the dumps (an input without one is its own
//     dump twice);
//   - a line that ends in " *N" stands for N copies of itself (without the
//     mark), "%d" in it replaced by the copy's number: "\tat R%d.m() *200000"
//     is a stack 200,000 frames deep, of distinct frames;
//   - the lines between "{N" and "}" are N copies of themselves, "%d" in
//     them replaced by the copy's number: thousands of threads side by side.
// The expansion stops at kMostBytes.
//
// What must hold (the sanitizer's stack overflow is the oracle for the
// depth: nothing here may go as deep as a stack):
//   - the time charged to stacks and between dumps is the samples' time;
//   - a folded stack has its root and at most kMostFoldedFrames frames below
//     it, one more where frames were cut, and that one counts them;
//   - every box of the flame graph stands on its parent, within it;
//   - the folded text and the SVG hold no control character but line feeds;
//   - no line of the summary or of a stacks block passes 4 KiB, and none
//     holds a control character but a tab.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "dumps/busy_stacks.h"
#include "dumps/flame_graph.h"
#include "dumps/folded_stacks.h"
#include "dumps/profile_summary.h"

namespace {

void Check(bool holds, const char* what) {
  if (holds) return;
  (void)std::fprintf(stderr, "profile_fuzzer: %s\n", what);
  std::abort();
}

constexpr std::size_t kMostBytes = std::size_t{24} << 20;
constexpr std::size_t kMostCopies = 250'000;

std::string Numbered(std::string_view line, std::size_t number) {
  std::string text;
  for (std::size_t at = 0; at < line.size(); ++at) {
    if (line.substr(at, 2) == "%d") {
      text += std::to_string(number);
      ++at;
    } else {
      text += line[at];
    }
  }
  return text;
}

// The count after `mark` that ends or starts a line; 0 when there is none.
std::size_t Count(std::string_view digits) {
  if (digits.empty() || digits.size() > 6 ||
      digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return 0;
  }
  return std::min<std::size_t>(std::stoul(std::string(digits)), kMostCopies);
}

class Expansion {
 public:
  void Add(std::string_view line, std::size_t copies) {
    for (std::size_t i = 0; i < copies && text_.size() < kMostBytes; ++i) {
      text_ += Numbered(line, i);
      text_ += '\n';
    }
  }
  void AddBlock(const std::vector<std::string_view>& lines, std::size_t copies) {
    for (std::size_t i = 0; i < copies && text_.size() < kMostBytes; ++i) {
      for (const std::string_view line : lines) {
        text_ += Numbered(line, i);
        text_ += '\n';
      }
    }
  }
  void AddRaw(std::string_view line, bool lineFeed) {
    if (text_.size() >= kMostBytes) return;
    text_ += line;
    if (lineFeed) text_ += '\n';
  }
  std::string Take() {
    std::string text;
    text.swap(text_);
    return text;
  }

 private:
  std::string text_;
};

std::vector<std::string> Dumps(std::string_view input) {
  std::vector<std::string> dumps;
  Expansion dump;
  std::vector<std::string_view> block;
  std::size_t blockCopies = 0;
  bool inBlock = false;
  while (!input.empty()) {
    const std::size_t end = input.find('\n');
    const bool lineFeed = end != std::string_view::npos;
    const std::string_view line = input.substr(0, lineFeed ? end : input.size());
    input.remove_prefix(lineFeed ? end + 1 : input.size());
    if (line == "====") {
      dumps.push_back(dump.Take());
      continue;
    }
    if (inBlock) {
      if (line == "}") {
        dump.AddBlock(block, blockCopies);
        block.clear();
        inBlock = false;
      } else {
        block.push_back(line);
      }
      continue;
    }
    if (line.size() > 1 && line.front() == '{' && Count(line.substr(1)) > 0) {
      inBlock = true;
      blockCopies = Count(line.substr(1));
      continue;
    }
    const std::size_t star = line.rfind(" *");
    if (star != std::string_view::npos && Count(line.substr(star + 2)) > 0) {
      dump.Add(line.substr(0, star), Count(line.substr(star + 2)));
      continue;
    }
    dump.AddRaw(line, lineFeed);
  }
  if (inBlock) dump.AddBlock(block, 1);
  dumps.push_back(dump.Take());
  if (dumps.size() == 1) dumps.push_back(dumps.front());
  return dumps;
}

bool Printable(std::string_view text) {
  return std::none_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && c != '\n') || byte == 0x7f;
  });
}

// Whether no line of `text` passes 4 KiB (its line feed counted) and none
// holds a control byte but a tab.
bool ShortPrintableLines(std::string_view text) {
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    if (end + 1 - start > 4096) return false;
    for (const char c : text.substr(start, end - start)) {
      const auto byte = static_cast<unsigned char>(c);
      if ((byte < 0x20 && c != '\t') || byte == 0x7f) return false;
    }
    start = end + 1;
  }
  return true;
}

bool IsMoreFrames(const std::string& frame) {
  return frame.size() > 2 && frame.front() == '[' &&
         frame.substr(frame.size() - std::string_view(" frames more]").size()) == " frames more]";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string> dumps =
      Dumps(std::string_view(reinterpret_cast<const char*>(data), size));
  std::vector<dumps::ProfileSnapshot> snapshots;
  for (std::size_t i = 0; i < dumps.size(); ++i) {
    dumps::ProfileSnapshot snapshot{dumps[i], {}};
    // The caller's times, where the dump has no cpu=: some for every id the
    // input may use.
    for (std::uint64_t id = 0; id < 64; ++id) snapshot.threadTimes[id] = (id * 7919 + i) % 100'000;
    snapshots.push_back(std::move(snapshot));
  }
  const std::vector<dumps::ThreadSample> samples = dumps::SampleThreads(snapshots);
  std::uint64_t time = 0;
  std::uint64_t charged = 0;
  for (const dumps::ThreadSample& sample : samples) {
    time += sample.time;
    charged += sample.charged + sample.between;
    Check(sample.frames.size() <= dumps::kMostFoldedFrames + 1, "a sample's frames are bounded");
  }
  Check(charged == time, "all of the samples' time is charged, once");

  const std::vector<dumps::FoldedStack> stacks = dumps::FoldStacks(samples);
  for (const dumps::FoldedStack& stack : stacks) {
    Check(!stack.frames.empty(), "a folded stack has its root");
    Check(stack.frames.size() <= dumps::kMostFoldedFrames + 2, "a folded stack is bounded");
    if (stack.frames.size() == dumps::kMostFoldedFrames + 2) {
      Check(IsMoreFrames(stack.frames.back()), "a cut stack ends in the count of its rest");
    }
  }
  const std::string folded = dumps::FoldedText(stacks);
  Check(Printable(folded), "the folded stacks hold no control character");

  const dumps::FlameLayout layout = dumps::LayOutFlames(stacks);
  Check(layout.depth <= dumps::kMostFoldedFrames + 1, "the flame graph is as deep as a stack");
  for (std::size_t i = 0; i < layout.boxes.size(); ++i) {
    const dumps::FlameBox& box = layout.boxes[i];
    if (box.parent == dumps::kNoParent) {
      Check(box.depth == 0, "a root stands at the bottom");
      continue;
    }
    Check(box.parent < i, "a parent comes before its callees");
    const dumps::FlameBox& parent = layout.boxes[box.parent];
    Check(box.depth == parent.depth + 1, "a callee stands on its parent");
    Check(box.x >= parent.x - 1e-6 && box.x + box.width <= parent.x + parent.width + 1e-6,
          "a callee stands within its parent");
  }
  const std::string svg = dumps::FlameGraphSvg(stacks, "fuzz");
  Check(Printable(svg), "the flame graph holds no control character");
  Check(svg.size() >= 7 && svg.substr(svg.size() - 7) == "</svg>\n", "the flame graph is whole");

  std::vector<std::uint64_t> ids;
  BusiestList list;
  for (const dumps::ThreadSample& sample : samples) {
    if (std::find(ids.begin(), ids.end(), sample.id) != ids.end() || ids.size() == 8) continue;
    ids.push_back(sample.id);
    ThreadUse use;
    use.id = static_cast<std::uint32_t>(sample.id);
    use.name = sample.name;
    use.used = sample.time;
    list.threads.push_back(use);
  }
  ids.push_back(12345);
  Check(ShortPrintableLines(dumps::ProfileSummary(samples, snapshots.size(), ids)),
        "the summary's lines are printable and within 4 KiB");
  for (const std::string& dump : dumps) {
    Check(ShortPrintableLines(dumps::BusiestThreadStacks(dump, "fuzz.txt", list)),
          "the stacks' lines are printable and within 4 KiB");
  }
  return 0;
}
