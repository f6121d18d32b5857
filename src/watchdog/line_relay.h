// The JVM's standard output and error passed on to the watchdog's (DUMPS):
// every byte unchanged and in order, whole lines at a time, so that the
// watchdog's own lines go out between the JVM's lines, never inside one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/console.h"
#include "platform/processes.h"

// Whether a stream of the watchdog's stands at the start of a line: one for
// each stream, or one for both where they are one file (their lines then
// share a line of that file).
struct LineStart {
  bool at = true;
};

// Takes the bytes of one of the JVM's streams as they are read and passes
// them on to the same stream of the watchdog's up to the last
// line feed among them. The bytes after it (a line not yet complete) are
// held until its line feed comes, or until it has been incomplete for
// kHoldMs (a prompt, a progress bar) or reaches kLongestHeld bytes; then they
// are passed on as they are, and the watchdog's next own line begins with a
// line feed of its own, so that it still starts a line.
class LineRelay {
 public:
  static constexpr std::uint32_t kHoldMs = 250;
  static constexpr std::size_t kLongestHeld = std::size_t{64} * 1024;
  // Room for a read of at least this many bytes is always there.
  static constexpr std::size_t kReadSize = std::size_t{256} * 1024;

  // Passes on to `stream`, whose start of a line is `lineStart` (which must
  // outlive the relay).
  LineRelay(platform::Console& console, platform::OutputStream stream, LineStart& lineStart)
      : console_(console), stream_(stream), start_(&lineStart), buffer_(kLongestHeld + kReadSize) {}
  // Passes on to the standard output, with a start of a line of its own.
  explicit LineRelay(platform::Console& console)
      : LineRelay(console, platform::OutputStream::kOutput, ownStart_) {}
  LineRelay(const LineRelay&) = delete;
  LineRelay& operator=(const LineRelay&) = delete;

  // Where the next bytes read go, and how many fit there (kReadSize or more).
  char* room() { return buffer_.data() + filled_; }
  std::size_t roomSize() const { return buffer_.size() - filled_; }
  // `count` bytes were read into room() at `nowMs`; returns them, valid until
  // Pass, which must come next.
  std::string_view Arrived(std::size_t count, std::uint32_t nowMs);
  // Passes on every line completed so far, and the line held when it is due.
  void Pass(std::uint32_t nowMs);
  // Passes on all that is held: the output has ended.
  void PassAll();
  // Milliseconds until the line held is due to be passed on as it is; none
  // when nothing is held.
  std::optional<std::uint32_t> DueIn(std::uint32_t nowMs) const;

  // Prints the watchdog's own text on the relay's stream: on a line of its
  // own when the stream stands inside a line passed on incomplete.
  void PrintOwn(std::string_view text);
  // The watchdog's warning (a line of its own, on the standard error
  // stream), likewise.
  void WarnOwn(std::string_view text);

 private:
  void PassOn(std::size_t count);

  platform::Console& console_;
  platform::OutputStream stream_;
  LineStart ownStart_;
  LineStart* start_;
  std::vector<char> buffer_;
  // Bytes at the buffer's start that are not passed on yet; the first
  // `scanned_` of them hold no line feed.
  std::size_t filled_ = 0;
  std::size_t scanned_ = 0;
  // When the first of the bytes held came.
  std::uint32_t heldSince_ = 0;
};

// The console that the watchdog's parts print through while the JVM's output
// and error are relayed: their lines on each stream go through that stream's
// relay. (A message, on Windows a box, is only shown before the JVM runs.)
class RelayConsole : public platform::Console {
 public:
  RelayConsole(platform::Console& console, LineRelay& output, LineRelay& errors)
      : console_(console), output_(output), errors_(errors) {}
  void Print(std::string_view text) override { output_.PrintOwn(text); }
  void PassOn(std::string_view bytes) override { console_.PassOn(bytes); }
  void PassOnError(std::string_view bytes) override { console_.PassOnError(bytes); }
  void PrintError(std::string_view text) override { errors_.PrintOwn(text); }
  void Warn(std::string_view text) override { errors_.WarnOwn(text); }
  void ShowMessage(std::string_view text) override { console_.ShowMessage(text); }

 private:
  platform::Console& console_;
  LineRelay& output_;
  LineRelay& errors_;
};
