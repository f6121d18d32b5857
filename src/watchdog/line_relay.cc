/*
 * Buffers one stream's bytes and passes them on in whole lines. A read lands after the bytes held,
 * Arrived counts it in, and Pass sends what is complete or overdue. Each send records whether the
 * stream now stands at a line's start, which PrintOwn and WarnOwn check before the watchdog's own
 * text goes out.
 */
#include "watchdog/line_relay.h"

#include <algorithm>
#include <cstring>
#include <string>

std::string_view LineRelay::Arrived(std::size_t count, std::uint32_t nowMs) {
  if (filled_ == 0) heldSince_ = nowMs;
  const std::string_view bytes(buffer_.data() + filled_, count);
  filled_ += count;
  return bytes;
}

void LineRelay::Pass(std::uint32_t nowMs) {
  // Only the bytes that came last can hold a line feed: those before it
  // would have been passed on.
  const char* const start = buffer_.data();
  const auto unscanned = std::string_view(start + scanned_, filled_ - scanned_);
  const std::size_t lineFeed = unscanned.rfind('\n');
  if (lineFeed != std::string_view::npos) {
    PassOn(scanned_ + lineFeed + 1);
    // The rest came with the last bytes.
    heldSince_ = nowMs;
  }
  scanned_ = filled_;
  // Fewer than kLongestHeld bytes remain after this, so the next read has kReadSize of room. The
  // unsigned difference stays right when the clock wraps.
  if (filled_ >= kLongestHeld || (filled_ > 0 && nowMs - heldSince_ >= kHoldMs)) PassAll();
}

void LineRelay::PassAll() {
  // PassOn looks at the byte at count - 1, so it must not be called with 0.
  if (filled_ > 0) PassOn(filled_);
}

std::optional<std::uint32_t> LineRelay::DueIn(std::uint32_t nowMs) const {
  if (filled_ == 0) return std::nullopt;
  const std::uint32_t waited = nowMs - heldSince_;
  return waited >= kHoldMs ? 0 : kHoldMs - waited;
}

void LineRelay::PrintOwn(std::string_view text) {
  if (text.empty()) return;
  std::string own;
  // After an incomplete "> " was passed on, "x\n" goes out as "\nx\n".
  if (!start_->at) {
    own = "\n";
    own += text;
    text = own;
  }
  if (stream_ == platform::OutputStream::kOutput) {
    console_.Print(text);
  } else {
    console_.PrintError(text);
  }
  start_->at = text.back() == '\n';
}

void LineRelay::WarnOwn(std::string_view text) {
  if (!start_->at) console_.PrintError("\n");
  console_.Warn(text);
  start_->at = true;
}

void LineRelay::PassOn(std::size_t count) {
  const std::string_view bytes(buffer_.data(), count);
  if (stream_ == platform::OutputStream::kOutput) {
    console_.PassOn(bytes);
  } else {
    console_.PassOnError(bytes);
  }
  start_->at = buffer_[count - 1] == '\n';
  // What is left moves to the start.
  std::memmove(buffer_.data(), buffer_.data() + count, filled_ - count);
  filled_ -= count;
  scanned_ = std::min(scanned_, filled_);
}
