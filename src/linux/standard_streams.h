// The system's side of the one OutputWriter on Linux: descriptors 1 and 2,
// written whole whatever kind of file they are, and waited on where they take
// nothing for now; and the three standard descriptors kept taken.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/output_writer.h"

namespace platform {

// Opens each of descriptors 0, 1 and 2 that is closed on /dev/null (the
// usual daemon rule), so that no file the watchdog opens later takes its
// place: config.dat would otherwise be written by the warnings, or become
// the JVM's standard output. Called before any file is opened.
void OpenClosedStandardDescriptors();

// Writes all of `bytes` to the stream. Where the stream takes nothing for
// now (a full pipe, a non-blocking one, a terminal on hold) it waits until it
// takes more: without a time limit until the watchdog is ending
// (OutputEndingFromNow), from then on at most kEndingWaitMs, after which that
// stream is given up: what is left and all that follows for it is counted as
// not delivered. A closed or failing stream loses the bytes, as always.
// Never blocks in a write itself where a stop signal could not end the wait.
void WriteStandardStream(Stream stream, std::string_view bytes);

// The JVM has ended or a stop signal came: from now on the watchdog's output
// waits at most kEndingWaitMs for a stream that takes nothing. Safe in a
// signal handler.
void OutputEndingFromNow();

constexpr int kEndingWaitMs = 5000;

// The watchdog ends with its child `processId` (the JVM, as the stop signals
// are passed on to it): once that has ended, a wait for the output is
// bounded as after OutputEndingFromNow, also when the end comes while the
// output is waited for.
void OutputEndsWithChild(int processId);

// What was not delivered because a stream was given up, for the standard
// error stream: empty when nothing was, or when that stream is the one
// given up.
std::string UndeliveredNote();

// Whether descriptors 1 and 2 are one file (the same device and inode: `2>&1`,
// one terminal); false where either cannot be looked at.
bool StandardStreamsOneFile();

// Writes `text` to the standard error stream only where it takes it at once,
// never waiting: for a signal handler about to end the watchdog.
void WriteErrorIfReady(std::string_view text);

}  // namespace platform
