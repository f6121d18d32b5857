/*
 * Carries the dump that a break brings from a growing file to the keeper. BeforeBreak must come
 * ahead of the break and BreakSent after it: the first notes the file's size, the second makes it
 * the reading offset and sets following_, without which no bytes are read. Each period then feeds
 * the bytes gained to the recogniser and hands the keeper what ended. A failed read or the
 * process's end flushes the recogniser and clears following_.
 */
#include "watchdog/dump_follower.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "dumps/feed_output.h"
#include "watchdog/relay.h"

const char* const kOutputFileUnreadable =
    "the watched process's standard output could not be read for its thread dumps; it is read "
    "again from the next break. Said again only after it could be read.";

DumpFollower::DumpFollower(platform::Console& console, platform::Clock& clock,
                           platform::Folders& folders, const WatchdogSettings& settings,
                           dumps::DumpOrigin origin, std::unique_ptr<platform::OutputFile> file)
    : console_(console),
      clock_(clock),
      file_(std::move(file)),
      keeper_(console, folders, clock, settings.dumpsFolder, settings.keep, std::move(origin)),
      buffer_(kReadSize) {
  keeper_.BoundBytes(KeepBytesInForce(settings));
}

void DumpFollower::BeforeBreak() {
  if (following_) return;
  sizeBeforeBreak_ = file_->Size();
}

void DumpFollower::BreakSent(const dumps::BreakCause& cause) {
  if (cause.asked) {
    keeper_.RequestSent(cause, clock_.TickCount());
  } else {
    keeper_.BreakSent(cause, clock_.TickCount());
  }
  // Emptied even when reading goes on already, so that a size serves one break and a later one
  // cannot start from a stale offset.
  const std::optional<std::int64_t> sizeBefore = std::exchange(sizeBeforeBreak_, std::nullopt);
  if (following_) return;
  // A size that failed in BeforeBreak is negative too, and ends in Failed below.
  const std::int64_t start = sizeBefore ? *sizeBefore : file_->Size();
  if (start < 0) {
    Failed();
    return;
  }
  // What was read before, up to an earlier dump's end, is no part of this.
  recogniser_ = dumps::DumpRecogniser();
  offset_ = start;
  following_ = true;
}

void DumpFollower::RunFor(std::uint32_t milliseconds) {
  clock_.Sleep(milliseconds);
  TakeWhatCame();
}

void DumpFollower::TakeWhatCame() {
  if (!following_ || !ReadWhatCame(kMostReadInAPeriod)) return;
  const std::uint32_t now = clock_.TickCount();
  // Done even when no bytes came, since the keeper also needs the passing time.
  keeper_.Took(recogniser_.Tick(now), recogniser_.collecting(), now);
  StopWhenDone();
}

void DumpFollower::Finish() {
  if (!following_) return;
  if (!ReadWhatCame(Relay::kMostReadAtTheEnd)) return;
  keeper_.Took(recogniser_.Finish(), false, clock_.TickCount());
  following_ = false;
}

bool DumpFollower::ReadWhatCame(std::size_t most) {
  const std::int64_t size = file_->Size();
  if (size < 0) {
    Failed();
    return false;
  }
  if (size < offset_) {
    // Cut: what it holds now was written after the cut.
    offset_ = 0;
    // A dump half collected keeps its recogniser, so its lines so far are not lost.
    if (!recogniser_.collecting()) recogniser_ = dumps::DumpRecogniser();
  }
  std::size_t read = 0;
  while (offset_ < size && read < most) {
    // With 70000 bytes gained, the first read wants 65536 and the second 4464.
    const std::size_t want =
        std::min({buffer_.size(), static_cast<std::size_t>(size - offset_), most - read});
    const std::ptrdiff_t count = file_->ReadAt(offset_, buffer_.data(), want);
    if (count < 0) {
      Failed();
      return false;
    }
    // Shorter than it was a moment ago: the next period sees why.
    if (count == 0) break;
    toldUnreadable_ = false;
    offset_ += count;
    read += static_cast<std::size_t>(count);
    const std::uint32_t now = clock_.TickCount();
    const std::vector<dumps::RecognisedDump> ended = dumps::FeedOutput(
        recogniser_, std::string_view(buffer_.data(), static_cast<std::size_t>(count)), now);
    keeper_.Took(ended, recogniser_.collecting(), now);
  }
  return true;
}

void DumpFollower::Failed() {
  if (!toldUnreadable_) console_.Warn(kOutputFileUnreadable);
  toldUnreadable_ = true;
  following_ = false;
  keeper_.Took(recogniser_.Finish(), false, clock_.TickCount());
}

void DumpFollower::StopWhenDone() {
  // Both are asked: a dump that has begun is no longer awaited, yet its end is still to be read.
  if (!keeper_.awaitingDump() && !recogniser_.collecting()) following_ = false;
}
