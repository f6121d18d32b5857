// The monitor of a running process that the watchdog did not start (--pid):
// the same samples, rule and breaks as for a started JVM, the breaks to that
// one process; the watchdog ends when it ends.
#pragma once

#include <cstdint>
#include <string>

#include "platform/watching.h"
#include "watchdog/monitor.h"
#include "watchdog/settings.h"

// Told once with DUMPS when the watched process's standard output is no
// regular file the watchdog can read (`where` says what it is).
std::string DumpsNotSavedWarning(std::uint32_t processId, const std::string& where);
// Why --check finds such settings (BREAK signal) not ready: BREAK attach is
// the way.
std::string DumpsNotSavedReason(std::uint32_t processId, const std::string& where);

// Samples every 200 ms as RunMonitor does, with `watched` as the target:
// for ever when `cycles` is negative, otherwise that many times. Returns 0
// once the process has ended (told on the standard error stream), or after
// the cycles. With DUMPS, where the process's standard output is a regular
// file, the dump each break brings is read from it and saved (DumpFollower);
// elsewhere that is told once, and the breaks still go out. As the first
// process of a PID namespace it reaps the children that end, and ends with
// 128 + the number of a stop signal it receives.
int RunWatchedMonitor(const MonitorRoles& roles, const WatchdogSettings& settings,
                      platform::WatchedProcess& watched, std::int64_t cycles = -1);
