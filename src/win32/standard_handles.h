// The standard handles as the watchdog finds them at its start.
#pragma once

namespace platform {

// Clears each standard handle whose value names nothing open in this process
// (a parent passed one this process did not inherit, or closed it): Windows
// gives a value that is free to the next handle opened, so the watchdog's
// words would go into that (config.dat), and the JVM would inherit it as its
// own standard input or error. A missing standard handle (none, or
// INVALID_HANDLE_VALUE) is left as it is: nothing is written to it and the
// JVM does not inherit it.
void ClearStaleStandardHandles();

// Whether the standard output and error are one file: the same handle, the
// same console, or the same file of the same volume.
bool StandardHandlesOneFile();

}  // namespace platform
