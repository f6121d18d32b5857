// --check: whether the figure can ever reach CPU. SCOPE process and
// container read a share of what the JVM or its group may use (100 when all
// of it is used), and the machine's figure counts every program's time, so
// each can reach any CPU up to 100. SCOPE thread reads one thread's share of
// one processor: where the JVM's control group may use less than one
// processor, no thread of it reads more than that share.
#pragma once

#include <cstdint>
#include <string>

#include "cpu/scope.h"

namespace platform {
class UsageSources;
}  // namespace platform

// The warning that CPU `threshold` can never be reached under `scope` by
// process `processId` (0: the watchdog, whose limits a JVM it starts
// inherits); empty when it can, or when what the process may use cannot be
// read.
std::string UnreachableThresholdWarning(platform::UsageSources& usage, std::uint32_t processId,
                                        cpu::Scope scope, std::int32_t threshold);
