// The console: the watchdog's lines, its warnings and its messages.
#pragma once

#include <string_view>

namespace platform {

class Console {
 public:
  virtual ~Console() = default;
  // Writes `text` to the standard output; it reaches the output before the
  // call returns, whatever the output is. Failures are ignored.
  virtual void Print(std::string_view text) = 0;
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
