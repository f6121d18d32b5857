// The watchdog from start to end: the application layer, the settings and
// their echo, then the monitor.
#pragma once

#include <cstdint>

#include "watchdog/settings.h"

namespace platform {
class Console;
class Platform;
}  // namespace platform

struct CommandLineOptions;
struct WatchdogSettings;

// Exit status after a usage error on the command line.
constexpr int kUsageError = 2;

// Exit status when the process given by --pid cannot be watched.
constexpr int kNotWatchable = 3;

// Prints the four settings lines, and those of the settings beyond them that
// config.dat gives.
void EchoSettings(platform::Console& console, const WatchdogSettings& settings);

// Runs the watchdog and returns its exit status: 1 when the application layer
// cannot be brought up or config.dat cannot be opened. Otherwise the
// monitor runs `cycles` samples (for ever when negative) and its status is
// returned: 0, or where the watchdog lives with its target (as a container's
// first process, with DUMPS, with LIFETIME jvm) the target's (or 128 + the
// number of a stop signal that came before the target was started). The stop
// signals are caught from the start (until the settings have been read whole
// one ends the watchdog at once: the platform's part), and given back their
// actions once the settings show that the watchdog will not live with its
// target.
int RunWatchdog(platform::Platform& platform, std::int64_t cycles = -1);

// As above, with the options of the command line: a usage error is told with
// the short usage (kUsageError); with an option the settings file is opened
// for reading only, and when it cannot be read that is told and 1 returned;
// with --check the settings are echoed, checked and nothing is started
// (CheckSettings). With --pid the process is held before the settings are
// read (kNotWatchable when it cannot be; kUsageError where the system has no
// way to watch one), and watched instead of a JVM started
// (RunWatchedMonitor).
int RunWatchdog(platform::Platform& platform, const CommandLineOptions& options,
                std::int64_t cycles = -1);
