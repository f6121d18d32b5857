// libFuzzer target for the search of thread dumps in a JVM's output: the
// same output, at the same times, fed to one recogniser through FeedOutput
// in the pieces it came in, and to another through Feed in small pieces (as
// few as one byte). The input gives the limits and the start time, then the
// output in pieces: each piece's delay, whether only time passes, its bytes
// (repeated, so that a small input can make a long line or a long dump) and
// the size of the small pieces.
//
// What must hold:
//   - both find the same dumps, byte for byte, at the same times, and are
//     collecting at the same times;
//   - every dump is a contiguous piece of the output that came after the
//     dump before it (but for the line a dump cut short ends inside): its
//     first maxBytes bytes, the count of the rest left out; it begins with a
//     time line and a "Full thread dump" line.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dumps/dump_lines.h"
#include "dumps/dump_recogniser.h"
#include "dumps/feed_output.h"

namespace {

void Check(bool holds, const char* what) {
  if (holds) return;
  (void)std::fprintf(stderr, "dump_search_fuzzer: %s\n", what);
  std::abort();
}

constexpr std::array<std::uint32_t, 20> kDelays{0,    0,     0,     0,     1,      5,      50,
                                                400,  999,   1000,  1001,  2999,   3000,   3001,
                                                9999, 10000, 29999, 30000, 30'001, 100'000};
constexpr std::array<std::size_t, 6> kMaxBytes{64, 300, 1000, 4096, 65'536, 64u << 20};
constexpr std::array<std::size_t, 6> kSmallPieces{1, 2, 3, 17, 256, 4096};
// The most output one input makes.
constexpr std::size_t kMostOutput = std::size_t{256} << 10;

bool Same(const dumps::RecognisedDump& a, const dumps::RecognisedDump& b) {
  return a.bytes == b.bytes && a.end == b.end && a.bytesLeftOut == b.bytesLeftOut;
}

class Search {
 public:
  explicit Search(dumps::DumpLimits limits) : limits_(limits), whole_(limits), small_(limits) {}

  void Feed(std::string_view bytes, std::uint32_t nowMs, std::size_t smallPiece) {
    output_ += bytes;
    Take(dumps::FeedOutput(whole_, bytes, nowMs), wholeDumps_);
    // No bytes are fed too: the time passed may end a dump.
    std::size_t at = 0;
    do {
      Take(small_.Feed(bytes.substr(at, smallPiece), nowMs), smallDumps_);
      at += smallPiece;
    } while (at < bytes.size());
    Compare();
  }
  void Tick(std::uint32_t nowMs) {
    Take(whole_.Tick(nowMs), wholeDumps_);
    Take(small_.Tick(nowMs), smallDumps_);
    Compare();
  }
  void Finish() {
    Take(whole_.Finish(), wholeDumps_);
    Take(small_.Finish(), smallDumps_);
    Compare();
    Check(!whole_.collecting(), "Finish ends the dump being collected");
  }

 private:
  void Take(std::vector<dumps::RecognisedDump> ended, std::vector<dumps::RecognisedDump>& into) {
    for (dumps::RecognisedDump& dump : ended) into.push_back(std::move(dump));
  }

  void Compare() {
    Check(wholeDumps_.size() == smallDumps_.size(), "the same dumps end at the same times");
    for (; compared_ < wholeDumps_.size(); ++compared_) {
      const dumps::RecognisedDump& dump = wholeDumps_[compared_];
      Check(Same(dump, smallDumps_[compared_]), "the same dumps are found however the bytes come");
      Check(dump.bytes.size() <= limits_.maxBytes, "no more than maxBytes of a dump are kept");
      Check(dump.bytesLeftOut == 0 || dump.bytes.size() == limits_.maxBytes,
            "only bytes beyond maxBytes are left out");
      const std::size_t at = output_.find(dump.bytes, doneUpTo_);
      Check(at != std::string::npos, "a dump is a piece of the output after the one before");
      const std::uint64_t end = at + dump.bytes.size() + dump.bytesLeftOut;
      Check(end <= output_.size(), "a dump is no longer than the output that came");
      // A dump cut short in the middle of a line (stalled) holds that line's
      // start, which the next dump may begin with when the line turns out to
      // be its time line.
      doneUpTo_ = static_cast<std::size_t>(end);
      if (dump.end == dumps::DumpEnd::kStalled && doneUpTo_ > at &&
          output_[doneUpTo_ - 1] != '\n') {
        const std::size_t lineStart = output_.rfind('\n', doneUpTo_ - 1);
        doneUpTo_ = lineStart == std::string::npos || lineStart < at ? at : lineStart + 1;
      }
      const std::string_view bytes = dump.bytes;
      const std::size_t timeEnd = bytes.find('\n');
      Check(timeEnd != std::string_view::npos || bytes.size() == limits_.maxBytes,
            "a dump begins with its time line");
      if (timeEnd != std::string_view::npos) {
        std::string_view time = bytes.substr(0, timeEnd);
        if (!time.empty() && time.back() == '\r') time.remove_suffix(1);
        Check(dumps::IsTimestampLine(time), "a dump begins with its time line");
        const std::string_view next = bytes.substr(timeEnd + 1);
        const std::size_t compare = std::min(next.size(), dumps::kDumpLineStart.size());
        Check(next.substr(0, compare) == dumps::kDumpLineStart.substr(0, compare),
              "a dump's time line is followed by its \"Full thread dump\" line");
      }
    }
    Check(whole_.collecting() == small_.collecting(), "both collect at the same times");
  }

  dumps::DumpLimits limits_;
  dumps::DumpRecogniser whole_;
  dumps::DumpRecogniser small_;
  std::vector<dumps::RecognisedDump> wholeDumps_;
  std::vector<dumps::RecognisedDump> smallDumps_;
  std::string output_;
  std::size_t compared_ = 0;
  std::size_t doneUpTo_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  dumps::DumpLimits limits;
  limits.maxBytes = input.PickValueInArray(kMaxBytes);
  auto nowMs = input.ConsumeIntegral<std::uint32_t>();
  Search search(limits);
  std::size_t fed = 0;
  while (input.remaining_bytes() > 0 && fed < kMostOutput) {
    nowMs += input.PickValueInArray(kDelays);
    const auto kind = input.ConsumeIntegralInRange(0, 15);
    if (kind == 0) {
      search.Tick(nowMs);
      continue;
    }
    // Pieces of one byte for a few thousand bytes at most: long outputs go
    // in bigger pieces.
    std::size_t smallPiece = input.PickValueInArray(kSmallPieces);
    const auto repeat = input.ConsumeIntegralInRange<std::uint32_t>(0, 255);
    const std::string bytes =
        input.ConsumeBytesAsString(input.ConsumeIntegralInRange<std::size_t>(0, 4096));
    std::string piece;
    const std::size_t times = repeat < 240 ? 1 : 1 + (repeat - 239) * 200;
    for (std::size_t i = 0; i < times && fed + piece.size() < kMostOutput; ++i) piece += bytes;
    fed += piece.size();
    smallPiece = std::max(smallPiece, piece.size() / 4096);
    search.Feed(piece, nowMs, smallPiece);
  }
  search.Finish();
  return 0;
}
