/*
 * Moves what the JVM writes from the pipe to the console, one read at a time: into the line buffer
 * of its stream, through that stream's dump recogniser, out, and then to the keeper both streams
 * share. RunFor repeats this for a period and lets TakeTime release lines and end dumps by time
 * alone. Finish drains the pipe within bounds and flushes what is held.
 */
#include "watchdog/relay.h"

#include <algorithm>

#include "dumps/feed_output.h"

// Members are built in the order the header declares them, so the line starts exist before the
// streams that take references to them.
Relay::Relay(platform::Console& console, platform::Clock& clock, platform::Folders& folders,
             const WatchdogSettings& settings, dumps::DumpOrigin origin,
             std::unique_ptr<platform::OutputPipe> pipe, bool streamsOneFile)
    : clock_(clock),
      pipe_(std::move(pipe)),
      output_(console, platform::OutputStream::kOutput, outputStart_),
      errors_(console, platform::OutputStream::kError, streamsOneFile ? outputStart_ : errorStart_),
      console_(console, output_.lines, errors_.lines),
      keeper_(console_, folders, clock, settings.dumpsFolder, settings.keep, std::move(origin)) {
  keeper_.BoundBytes(KeepBytesInForce(settings));
}

void Relay::RunFor(std::uint32_t milliseconds) {
  const std::uint32_t start = clock_.TickCount();
  for (;;) {
    const std::uint32_t now = clock_.TickCount();
    // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is 32
    // ms.
    const std::uint32_t passed = now - start;
    if (passed >= milliseconds) return;
    std::uint32_t wait = milliseconds - passed;
    // A prompt that came at 20 ms and is due at 270 ms splits the period starting at 200 ms into
    // waits of 70 and 130 ms.
    for (const Stream* stream : {&output_, &errors_}) {
      if (const std::optional<std::uint32_t> due = stream->lines.DueIn(now))
        wait = std::min(wait, *due);
    }
    // ReadOnce returns at once after the pipe's end, so without the sleep this loop would spin.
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
  platform::OutputStream from = platform::OutputStream::kOutput;
  const std::ptrdiff_t count =
      pipe_->Read({output_.lines.room(), output_.lines.roomSize()},
                  {errors_.lines.room(), errors_.lines.roomSize()}, timeoutMs, from);
  // A negative count is the pipe's end, zero a wait in which nothing came; both return 0, which
  // stops Finish.
  if (count < 0) ended_ = true;
  if (count <= 0) return 0;
  Stream& stream = from == platform::OutputStream::kError ? errors_ : output_;
  const std::uint32_t now = clock_.TickCount();
  const std::string_view bytes = stream.lines.Arrived(static_cast<std::size_t>(count), now);
  std::vector<dumps::RecognisedDump> ended = dumps::FeedOutput(stream.recogniser, bytes, now);
  // The bytes go out before anything the watchdog prints about them.
  stream.lines.Pass(now);
  keeper_.Took(ended, collecting(), now);
  return static_cast<std::size_t>(count);
}

void Relay::TakeTime(std::uint32_t nowMs) {
  for (Stream* stream : {&output_, &errors_}) {
    stream->lines.Pass(nowMs);
    keeper_.Took(stream->recogniser.Tick(nowMs), collecting(), nowMs);
  }
}

void Relay::BreakSent(const dumps::BreakCause& cause) {
  if (cause.asked) {
    keeper_.RequestSent(cause, clock_.TickCount());
    return;
  }
  keeper_.BreakSent(cause, clock_.TickCount());
}

void Relay::Finish() {
  std::size_t read = 0;
  const std::uint32_t start = clock_.TickCount();
  while (read < kMostReadAtTheEnd) {
    // A process the JVM started may hold the pipe open and go on writing
    // now and then: the end comes within a bound all the same.
    const std::uint32_t spent = clock_.TickCount() - start;
    // Leaving here also keeps the subtraction below from wrapping. With 1800 ms spent, the next
    // wait is 200 ms, not 500.
    if (spent >= kMostTimeAtTheEndMs) break;
    // Nothing within the time, or the pipe's end.
    const std::size_t count = ReadOnce(std::min(kQuietAtTheEndMs, kMostTimeAtTheEndMs - spent));
    if (count == 0) break;
    read += count;
  }
  for (Stream* stream : {&output_, &errors_}) {
    stream->lines.PassAll();
    keeper_.Took(stream->recogniser.Finish(), false, clock_.TickCount());
  }
}
