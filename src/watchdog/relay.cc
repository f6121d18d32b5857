#include "watchdog/relay.h"

#include <algorithm>
#include <iterator>

Relay::Relay(platform::Console& console, platform::Clock& clock, platform::Folders& folders,
             const WatchdogSettings& settings, std::uint32_t processId,
             std::unique_ptr<platform::OutputPipe> pipe)
    : clock_(clock),
      pipe_(std::move(pipe)),
      lines_(console),
      console_(console, lines_),
      keeper_(console_, folders, clock, settings.dumpsFolder, settings.keep, processId) {}

void Relay::RunFor(std::uint32_t milliseconds) {
  const std::uint32_t start = clock_.TickCount();
  for (;;) {
    const std::uint32_t now = clock_.TickCount();
    const std::uint32_t passed = now - start;
    if (passed >= milliseconds) return;
    std::uint32_t wait = milliseconds - passed;
    if (const std::optional<std::uint32_t> due = lines_.DueIn(now)) wait = std::min(wait, *due);
    if (ended_) {
      clock_.Sleep(wait);
    } else {
      ReadOnce(wait);
    }
    TakeTime(clock_.TickCount());
  }
}

std::size_t Relay::ReadOnce(std::uint32_t timeoutMs) {
  if (ended_) return 0;
  const std::ptrdiff_t count = pipe_->Read(lines_.room(), lines_.roomSize(), timeoutMs);
  if (count < 0) ended_ = true;
  if (count <= 0) return 0;
  const std::uint32_t now = clock_.TickCount();
  const std::string_view bytes = lines_.Arrived(static_cast<std::size_t>(count), now);
  std::vector<dumps::RecognisedDump> ended = Recognise(bytes, now);
  // The bytes go out before anything the watchdog prints about them.
  lines_.Pass(now);
  keeper_.Took(ended, recogniser_.collecting(), now);
  return static_cast<std::size_t>(count);
}

std::vector<dumps::RecognisedDump> Relay::Recognise(std::string_view bytes, std::uint32_t nowMs) {
  // Outside a dump the recogniser looks for a time line directly followed by
  // a "Full thread dump" line, and remembers only the last line: so where no
  // line of these bytes but their first can be such a line, the lines
  // between their first and their last complete one change nothing, and are
  // passed over. A JVM that prints much costs a search, not every line.
  const std::size_t firstEnd = bytes.find('\n') + 1;
  const std::size_t lastEnd = bytes.rfind('\n') + 1;
  if (firstEnd == 0 || firstEnd == lastEnd) return recogniser_.Feed(bytes, nowMs);
  std::vector<dumps::RecognisedDump> ended = recogniser_.Feed(bytes.substr(0, firstEnd), nowMs);
  std::string_view rest = bytes.substr(firstEnd);
  if (!recogniser_.collecting() && rest.find(kDumpLineStart) == std::string_view::npos) {
    // From the last complete line on.
    rest = rest.substr(bytes.rfind('\n', lastEnd - 2) + 1 - firstEnd);
  }
  std::vector<dumps::RecognisedDump> more = recogniser_.Feed(rest, nowMs);
  ended.insert(ended.end(), std::make_move_iterator(more.begin()),
               std::make_move_iterator(more.end()));
  return ended;
}

void Relay::TakeTime(std::uint32_t nowMs) {
  lines_.Pass(nowMs);
  keeper_.Took(recogniser_.Tick(nowMs), recogniser_.collecting(), nowMs);
}

void Relay::BreakSent(const dumps::BreakCause& cause) {
  keeper_.BreakSent(cause, clock_.TickCount());
}

void Relay::Finish() {
  std::size_t read = 0;
  while (read < kMostReadAtTheEnd) {
    const std::size_t count = ReadOnce(0);
    if (count == 0) break;
    read += count;
  }
  lines_.PassAll();
  keeper_.Took(recogniser_.Finish(), false, clock_.TickCount());
}
