// The console: the watchdog's lines, its warnings and its messages, and the
// JVM's output passed on.
#pragma once

#include <string_view>

namespace platform {

class Console {
 public:
  virtual ~Console() = default;
  // Writes `text` to the standard output; it reaches the output before the
  // call returns, whatever the output is. Failures are ignored.
  virtual void Print(std::string_view text) = 0;
  // Writes bytes that are not the watchdog's own (the JVM's output, passed
  // on) to the standard output exactly as they are, with no translation on
  // any platform; like Print otherwise.
  virtual void PassOn(std::string_view bytes) = 0;
  // Writes bytes that are not the watchdog's own (the JVM's standard error,
  // passed on) to the standard error stream exactly as they are; like
  // PassOn otherwise.
  virtual void PassOnError(std::string_view bytes) = 0;
  // Writes `text` to the standard error stream, likewise.
  virtual void PrintError(std::string_view text) = 0;
  // Words for a person that need no answer: a line "<title>: <text>" on the
  // standard error stream, on every platform.
  virtual void Warn(std::string_view text) = 0;
  // Tells the user `text`: a modal box with one OK button on Windows, a line
  // "<title>: <text>" on the standard error stream elsewhere.
  virtual void ShowMessage(std::string_view text) = 0;
};

}  // namespace platform
