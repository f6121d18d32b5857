// The console's control events where the watchdog lives with its JVM (DUMPS,
// LIFETIME jvm): without them Ctrl+C would end the watchdog at once and leave
// the JVM, in a process group of its own, writing into a pipe nobody reads.
#pragma once

#include <windows.h>

#include <optional>

#include "platform/lifetime.h"

namespace platform {

// From now on the console's first Ctrl+C and first Ctrl+Break no longer end
// the watchdog: each is kept for UntoldConsoleStop. A second of the same kind
// ends the JVM given to EndOnSecondStop, then the watchdog, with the status
// STATUS_CONTROL_C_EXIT. Closing the console leaves the watchdog the few
// seconds Windows gives it to pass on what the JVM (which is told too) writes
// until it ends.
void HandleConsoleStops();
// The JVM a second stop ends: its handle, held for the watchdog's life.
void EndOnSecondStop(HANDLE process);
// The next stop that went on and is not yet told, once each.
std::optional<ConsoleStop> UntoldConsoleStop();

}  // namespace platform
