// libFuzzer target for the relay of the JVM's standard output (DUMPS): the
// line relay, the dump search and the keeper, driven through the fake
// platform as the monitor drives them. The input gives the settings, then
// the output in pieces: each piece's delay, its bytes (repeated, so that a
// small input can make a long line) and whether a break goes out before it.
//
// What must hold, whatever the bytes and however they are split:
//   - every byte is passed on exactly once, in order: what the console
//     received is the output, whole, once the relay has finished;
//   - after each period, what is held back is less than kLongestHeld bytes,
//     holds no line feed and came less than kHoldMs ago;
//   - the watchdog's own lines begin at the start of a line;
//   - every saved file is the keeper's "#" header, a contiguous piece of the
//     output that came after the piece saved before it (but for the line a
//     dump cut short ends inside), and the note of a dump cut short;
//   - the folder holds no more dumps than KEEP (when files can be removed).
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dumps/dump_file_header.h"
#include "dumps/dump_file_name.h"
#include "dumps/dump_lines.h"
#include "dumps/feed_output.h"
#include "support/fake_platform.h"
#include "watchdog/line_relay.h"
#include "watchdog/relay.h"
#include "watchdog/settings.h"

namespace {

void Check(bool holds, const char* what) {
  if (holds) return;
  (void)std::fprintf(stderr, "relay_fuzzer: %s\n", what);
  std::abort();
}

// Delays that lie on either side of the relay's and the recogniser's times.
constexpr std::array<std::uint32_t, 24> kDelays{
    0,   0,   0,    0,    1,    5,    50,   199,  200,   249,   250,    251,
    400, 999, 1000, 1001, 2999, 3000, 3001, 9999, 10000, 10001, 29'999, 30'001};
constexpr std::array<std::size_t, 8> kReadSizes{1, 2, 7, 64, 1000, 4096, 70'000, SIZE_MAX};
// The periods the monitor waits between two samples.
constexpr std::array<std::uint32_t, 5> kPeriods{50, 200, 200, 333, 1000};
// The most output one input makes.
constexpr std::size_t kMostOutput = std::size_t{512} << 10;
constexpr std::string_view kFolder = "dumps";

struct Piece {
  std::uint32_t delayMs = 0;
  std::string bytes;
  // 0: no break before it; 1: a break; 2: a break with a list of threads.
  int breakKind = 0;
  std::uint32_t threadId = 0;
};

// The dump a saved file holds: the file less the "#" lines of its header and
// the note after a dump cut short. Candidates, most likely first.
std::vector<std::string_view> DumpsOfFile(std::string_view text) {
  while (!text.empty() && text.front() == '#') {
    const std::size_t end = text.find('\n');
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  std::vector<std::string_view> candidates{text};
  for (const dumps::DumpEnd end : {dumps::DumpEnd::kOutputEnded, dumps::DumpEnd::kStalled}) {
    for (const char* last : {"\n", "x"}) {
      const std::string note = dumps::DumpFileNote(dumps::RecognisedDump{last, end, 0});
      if (text.size() >= note.size() && text.substr(text.size() - note.size()) == note)
        candidates.push_back(text.substr(0, text.size() - note.size()));
    }
  }
  return candidates;
}

class Run {
 public:
  explicit Run(FuzzedDataProvider& input) : input_(input) {}

  void Go() {
    WatchdogSettings settings;
    settings.dumpsFolder = std::string(kFolder);
    settings.dumpsGiven = true;
    keep_ = input_.ConsumeIntegralInRange<std::int32_t>(0, 3);
    settings.keep = keep_;
    platform_.writeFails = input_.ConsumeIntegralInRange(0, 15) == 0;
    platform_.removeFails = input_.ConsumeIntegralInRange(0, 15) == 0;
    const std::size_t mostPerRead = input_.PickValueInArray(kReadSizes);
    platform_.tick = input_.ConsumeIntegral<std::uint32_t>();
    const std::uint32_t periodMs = input_.PickValueInArray(kPeriods);
    const bool outputEnds = input_.ConsumeBool();

    platform::ProcessInformation process;
    std::string whyNot;
    std::unique_ptr<platform::OutputPipe> pipe =
        platform_.LaunchProcessGroupWithOutput("/jdk/bin/java", "java Main", process, whyNot);
    Check(pipe != nullptr, "the fake launches");
    Relay relay(platform_, platform_, platform_, settings,
                dumps::DumpOrigin{"fuzz-host", process.processId, "java Main"}, std::move(pipe),
                /*streamsOneFile=*/false);

    std::uint32_t ordinal = 0;
    while (input_.remaining_bytes() > 0 && output_.size() < kMostOutput) {
      const Piece piece = NextPiece();
      if (piece.breakKind > 0 && !relay.awaitingDump()) {
        dumps::BreakCause cause;
        cause.ordinal = ++ordinal;
        cause.usage = 90;
        cause.threshold = 80;
        cause.windowMs = 1000;
        if (piece.breakKind == 2) {
          cause.busiest = dumps::BusiestList{
              process.processId, 1000, {{piece.threadId, "busy", 9'000'000}, {0x1f7e, "", 10}}};
        }
        relay.BreakSent(cause);
      }
      arrivals_.push_back(Arrival{output_.size(), platform_.tick + piece.delayMs});
      output_ += piece.bytes;
      // A long piece in no more than a few hundred reads: the fake's pipe
      // takes each read's bytes off the front of the piece.
      platform_.mostPerRead = std::max(mostPerRead, piece.bytes.size() / 256);
      platform_.targetOutput.emplace_back(piece.delayMs, piece.bytes);
      while (!platform_.targetOutput.empty()) Period(relay, periodMs);
    }
    // Long enough for every dump to end by time.
    for (int second = 0; second < 40; ++second) Period(relay, 1000);
    platform_.targetOutputEnds = outputEnds;
    Period(relay, periodMs);
    relay.Finish();
    Look();
    Check(passed_ == output_.size(), "every byte is passed on once the relay has finished");
  }

 private:
  struct Arrival {
    std::size_t offset = 0;  // of the piece's first byte in the output
    std::uint32_t atMs = 0;
  };

  Piece NextPiece() {
    Piece piece;
    piece.delayMs = input_.PickValueInArray(kDelays);
    piece.breakKind = input_.ConsumeIntegralInRange(0, 7);
    if (piece.breakKind > 2) piece.breakKind = 0;
    if (piece.breakKind == 2) piece.threadId = input_.ConsumeIntegral<std::uint32_t>();
    const auto repeat = input_.ConsumeIntegralInRange<std::uint32_t>(0, 255);
    const std::string bytes =
        input_.ConsumeBytesAsString(input_.ConsumeIntegralInRange<std::size_t>(0, 4096));
    const std::size_t times = repeat < 240 ? 1 : 1 + (repeat - 239) * 1000;
    for (std::size_t i = 0; i < times && piece.bytes.size() < kMostOutput; ++i)
      piece.bytes += bytes;
    return piece;
  }

  void Period(Relay& relay, std::uint32_t periodMs) {
    relay.RunFor(periodMs);
    Look();
    // What the pipe gave that is not passed on yet.
    std::size_t unread = 0;
    for (const auto& [delay, bytes] : platform_.targetOutput) unread += bytes.size();
    const std::size_t read = output_.size() - unread;
    Check(passed_ <= read, "nothing is passed on before it is read");
    const std::string_view held = std::string_view(output_).substr(passed_, read - passed_);
    Check(held.size() < LineRelay::kLongestHeld, "less than kLongestHeld bytes are held");
    Check(held.find('\n') == std::string_view::npos, "no complete line is held");
    if (!held.empty()) {
      std::size_t piece = arrivals_.size() - 1;
      while (arrivals_[piece].offset > passed_) --piece;
      Check(platform_.tick - arrivals_[piece].atMs < LineRelay::kHoldMs,
            "no byte is held for kHoldMs");
    }
  }

  // Takes the events since the last look.
  void Look() {
    for (; seen_ < platform_.events.size(); ++seen_) {
      const std::string_view event = platform_.events[seen_];
      if (event.substr(0, 5) == "pass:") {
        const std::string_view bytes = event.substr(5);
        Check(!bytes.empty(), "nothing empty is passed on");
        Check(output_.compare(passed_, bytes.size(), bytes) == 0,
              "the bytes are passed on as they came, in order, once");
        passed_ += bytes.size();
        atLineStart_ = bytes.back() == '\n';
      } else if (event.substr(0, 6) == "print:") {
        const std::string_view text = event.substr(6);
        Check(atLineStart_ || text.front() == '\n', "the watchdog's lines begin a line");
        atLineStart_ = text.back() == '\n';
      } else if (event.substr(0, 6) == "write:") {
        SavedFile(event.substr(event.find(" as ") + 4));
      }
    }
    // (When files cannot be removed, the user is told instead.)
    if (keep_ > 0 && !platform_.removeFails) {
      std::int32_t dumps = 0;
      for (const auto& [name, text] : platform_.folders[std::string(kFolder)])
        if (dumps::ParseDumpFileName(name)) ++dumps;
      Check(dumps <= keep_, "the folder keeps no more than KEEP dumps");
    }
  }

  void SavedFile(std::string_view name) {
    const auto& folder = platform_.folders[std::string(kFolder)];
    const auto file = folder.find(std::string(name));
    // Not written, or removed already by KEEP.
    if (file == folder.end()) return;
    for (const std::string_view dump : DumpsOfFile(file->second)) {
      const std::size_t at = output_.find(dump, savedUpTo_);
      if (at != std::string::npos && at + dump.size() <= passed_) {
        const std::size_t timeEnd = dump.find('\n');
        Check(timeEnd != std::string_view::npos, "a dump holds its time line");
        std::string_view time = dump.substr(0, timeEnd);
        if (!time.empty() && time.back() == '\r') time.remove_suffix(1);
        Check(dumps::IsTimestampLine(time), "a dump begins with its time line");
        const std::string_view next = dump.substr(timeEnd + 1);
        const std::size_t compare = std::min(next.size(), dumps::kDumpLineStart.size());
        Check(next.substr(0, compare) == dumps::kDumpLineStart.substr(0, compare),
              "a dump's time line is followed by its \"Full thread dump\" line");
        // A dump cut short inside a line may share that line with the next.
        savedUpTo_ = at + dump.size();
        if (!dump.empty() && dump.back() != '\n') savedUpTo_ = at + dump.rfind('\n') + 1;
        return;
      }
    }
    Check(false, "a saved dump is a piece of the output, after the one saved before it");
  }

  FuzzedDataProvider& input_;
  platform::FakePlatform platform_;
  std::int32_t keep_ = 0;
  // The whole output, and when each piece of it came.
  std::string output_;
  std::vector<Arrival> arrivals_;
  std::size_t seen_ = 0;
  std::size_t passed_ = 0;
  std::size_t savedUpTo_ = 0;
  bool atLineStart_ = true;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  Run(input).Go();
  return 0;
}
