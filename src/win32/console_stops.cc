/*
 * Atomics alone carry each stop from the handler's thread to the monitor's, so neither waits on a
 * lock.
 */
#include "win32/console_stops.h"

#include <initializer_list>

namespace platform {
namespace {

unsigned Bit(ConsoleStop stop) { return stop == ConsoleStop::kCtrlC ? 1u : 2u; }

}  // namespace

ConsoleStopAction ConsoleStops::Arrived(ConsoleStop stop) {
  std::atomic<unsigned>& arrived = stop == ConsoleStop::kCtrlC ? arrivedCtrlC_ : arrivedCtrlBreak_;
  if (arrived.fetch_add(1) > 0) return ConsoleStopAction::kEnd;
  untold_.fetch_or(Bit(stop));
  return ConsoleStopAction::kGoOn;
}

std::optional<ConsoleStop> ConsoleStops::Untold() {
  for (const ConsoleStop stop : {ConsoleStop::kCtrlC, ConsoleStop::kCtrlBreak}) {
    // Clears the bit and reads its old value in one step, so two callers never get the same stop.
    if ((untold_.fetch_and(~Bit(stop)) & Bit(stop)) != 0) return stop;
  }
  return std::nullopt;
}

}  // namespace platform
