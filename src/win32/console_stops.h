// The console's Ctrl+C and Ctrl+Break where the watchdog lives with its JVM
// (DUMPS, LIFETIME jvm): the rule of the first and the second of a kind.
// Plain code: the console's handler calls it from a thread of the system's
// while the monitor asks for what is to be told.
#pragma once

#include <atomic>
#include <optional>

#include "platform/lifetime.h"

namespace platform {

// What the handler does with a stop that arrived.
enum class ConsoleStopAction {
  kGoOn,  // the first of its kind: the watchdog goes on, and it is told
  kEnd,   // a second of the same kind: the JVM, then the watchdog, end at once
};

class ConsoleStops {
 public:
  ConsoleStopAction Arrived(ConsoleStop stop);
  // The next stop that went on and is not yet told, once each; Ctrl+C first.
  std::optional<ConsoleStop> Untold();

 private:
  std::atomic<unsigned> arrivedCtrlC_ = 0;
  std::atomic<unsigned> arrivedCtrlBreak_ = 0;
  // One bit a kind: arrived and not yet told.
  std::atomic<unsigned> untold_ = 0;
};

}  // namespace platform
