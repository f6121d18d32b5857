// --all: every JVM the watchdog can see is watched, each with its own rule
// from the same settings (its own readings, average, count, pause, warm-up
// from its own start, busiest threads, breaks and dump files), in the one
// loop (watch_loop.h) with a JvmWatch for each. The JVMs are searched for at
// the start and again every 10 s; each is held as --pid holds its process,
// named in every line about it, and dropped, with one line, when it ends.
#pragma once

#include <cstdint>
#include <string>

#include "watchdog/monitor.h"
#include "watchdog/settings.h"

// The periods between two searches for the JVMs: 10 s.
constexpr std::int64_t kSearchPeriods = 50;

// Told where the system has no search for the JVMs (Windows); the watchdog
// ends with the status of a usage error.
extern const char* const kAllNotAvailable;

// The lines on the standard error stream as JVMs come and go (`label`:
// target::IdentityLabel):
//   watching 12918 app.jar in pod shop/cart-7d9f8-x2x4z, container 0123456789ab
//   12918 app.jar has ended: it is no longer watched
//   process 12918 cannot be watched (it cannot be signalled: ...): it is left alone while it runs
//   12918 app.jar is not watched: JVMS shop/* does not match it
std::string WatchingLine(const std::string& label);
std::string EndedLine(const std::string& label);
std::string RefusedLine(std::uint32_t processId, const std::string& why);
std::string NotMatchedLine(const std::string& label, const std::string& pattern);

// Watches every JVM: for ever when `cycles` is negative, otherwise that many
// periods, then returns 0. A process the search finds is held (Watching);
// one that cannot be held is told once and left alone while it is found
// (the watchdog itself and one that has ended, silently); one that the JVMS
// pattern does not match (`settings.jvmsGiven`) is told once and left alone
// likewise. A stop signal ends the watchdog with 128 + its number, the
// requests on their way given up and the metrics file removed first; as a
// namespace's first process it reaps the orphans it adopts. Where the system
// has no search, kAllNotAvailable is told and 2 returned.
int RunAllMonitor(const MonitorRoles& roles, const WatchdogSettings& settings,
                  std::int64_t cycles = -1);
