// --all: the console of one JVM's parts, so that every line the watchdog
// prints about a JVM names it, whichever part prints it. Each line of the
// watchdog's own text begins with the JVM's label and ": " (on the standard
// output and error alike, so that each line stands on its own in a log that
// many JVMs share); a warning says it after the program's name:
//
//   12918 app.jar in pod shop/cart-7d9f8-x2x4z, container 0123456789ab: Busiest threads of ...
//   jvm-watchdog: 12918 app.jar: the JVM printed no thread dump within 10 s of a break. ...
//
// A dump passed on (BREAK attach without DUMPS, its control bytes already
// made visible by DumpAsker) is left as it is, after a line that names its
// JVM.
#pragma once

#include <string>
#include <string_view>

#include "platform/console.h"

class NamedJvmConsole : public platform::Console {
 public:
  NamedJvmConsole(platform::Console& console, std::string label)
      : console_(console), label_(std::move(label)) {}

  const std::string& label() const { return label_; }

  void Print(std::string_view text) override;
  void PassOn(std::string_view bytes) override;
  void PassOnError(std::string_view bytes) override;
  void PrintError(std::string_view text) override;
  void Warn(std::string_view text) override;
  void ShowMessage(std::string_view text) override;

 private:
  // `text` with the label before each of its lines.
  std::string Named(std::string_view text) const;

  platform::Console& console_;
  std::string label_;
};

// The line before a dump passed on as the JVM gave it.
std::string PassedOnDumpLine(const std::string& label);
