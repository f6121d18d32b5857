// The one loop of the watchdog: every 200 ms period it advances each
// watched JVM's requests through the attach socket, waits what is left of
// the period (on the one JVM's relay or follower where it watches one JVM
// that has one; else a sleep, after which each follower reads what came),
// lets the roster see to the stop signals and the ends, and takes each
// JVM's sample. What differs between a started JVM, --pid and --all (the
// launch, living with the JVM, the reaping, the end, the search for JVMs)
// is the roster's.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/clock.h"
#include "platform/lifetime.h"
#include "watchdog/jvm_watch.h"
#include "watchdog/metrics_export.h"

class WatchRoster {
 public:
  virtual ~WatchRoster() = default;
  // The JVMs watched now, in the order of their samples.
  virtual std::vector<std::unique_ptr<JvmWatch>>& jvms() = 0;
  // The metrics file (METRICS), or null.
  virtual MetricsExport* metrics() = 0;
  // After the period's wait, before the samples: the stop signals, the
  // JVMs' ends, the reaping. The watchdog's exit status when it ends now.
  virtual std::optional<int> AfterWait(std::int64_t cycle) = 0;
  // After the samples (--all: the search for JVMs, the metrics file).
  virtual void AfterSamples(std::int64_t /*cycle*/) {}
};

// Runs the periods: for ever when `cycles` is negative, otherwise that many.
// The roster's status when it ends the watchdog, else 0 after the cycles.
int RunWatchLoop(platform::Clock& clock, WatchRoster& roster, std::int64_t cycles);

// With BREAK attach, METRICS and --all a watchdog that does not live with
// its JVM keeps the stop signals, so that no request's trigger and no
// metrics file is left behind: at a stop the requests are given up and the
// file removed first, then the stop acts as it would have. 128 + its number
// when one came.
std::optional<int> EndAtKeptStop(platform::Lifetime& lifetime, WatchRoster& roster);
