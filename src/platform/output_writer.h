// The one owner of the process's standard output and error streams.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

namespace platform {

enum class Stream { kOutput, kError };

// Every write to the standard streams goes through one object of this kind,
// one call at a time, so that two threads never split each other's lines.
// Each call reaches the stream before it returns: with one write of the
// system's where the stream takes it all, else with several and nothing of
// another call between them.
class OutputWriter {
 public:
  // Writes all of `bytes` to `stream`, waiting while the stream takes
  // nothing for now (Linux: at most a few seconds once the watchdog is
  // ending); a closed or failing stream loses them.
  using Sink = void (*)(Stream stream, std::string_view bytes);
  // How the system wants the watchdog's own text written (Windows: each line
  // feed as CR LF); null where it is written as it is.
  using Translation = std::string (*)(std::string_view text);

  explicit OutputWriter(Sink sink, Translation ownText = nullptr)
      : sink_(sink), ownText_(ownText) {}

  // The watchdog's own text: its lines, warnings and messages.
  void Own(Stream stream, std::string_view text);
  // Bytes that are not the watchdog's own, passed on exactly as they are.
  void Raw(Stream stream, std::string_view bytes);
  // Words for a person: the line "<title>: <text>" on the error stream.
  void Warning(std::string_view title, std::string_view text);

 private:
  std::mutex mutex_;
  Sink sink_;
  Translation ownText_;
};

}  // namespace platform
