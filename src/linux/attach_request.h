// A thread dump asked of a JVM through its attach socket on Linux (BREAK
// attach): the request as it runs a little each period (LinuxDumpRequest,
// in attach_request.cc), and what --check says of the way.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "linux/file_descriptor.h"
#include "linux/proc_read.h"
#include "platform/dump_request.h"
#include "platform/platform.h"

namespace platform {

// Asks process `processId` for a thread dump: held by `pidfd` where that is
// open, else known by its start time `startTime` (read again before a
// signal). kSent with `request` made (whose first Advance may already say
// kNotThisWay: attach disabled in its command line or environment, a user
// the watchdog may not act as); kNoReceiver, and no request, when its
// socket is not there and it does not catch SIGQUIT now; kGone when it has
// ended.
BreakOutcome AskLinuxJvm(std::uint32_t processId, FileDescriptor pidfd, std::uint64_t startTime,
                         ProcFileReader& files, std::unique_ptr<DumpRequest>& request);

// Whether process `processId` maps HotSpot's library (libjvm.so); none when
// its mappings cannot be read.
std::optional<bool> MapsJvmLibrary(std::uint32_t processId);

// --check with BREAK attach: whether process `processId` (held by `pidfd`)
// can be asked, `report` saying what was found, a line each.
bool CheckLinuxAttach(std::uint32_t processId, int pidfd, ProcFileReader& files,
                      std::string& report);

// Whether the attach listener of process `processId` is up: its socket
// stands in its /tmp, its user's. False where that cannot be told.
bool AttachListenerUp(std::uint32_t processId, ProcFileReader& files);

}  // namespace platform
