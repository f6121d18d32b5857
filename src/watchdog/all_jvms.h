// --all: what the settings come to when every JVM the watchdog can see is
// watched, and what --check tells of those JVMs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "watchdog/settings.h"

namespace platform {
class Folders;
class JvmSearch;
class UsageSources;
class Watching;
}  // namespace platform

// With --all (settings.allJvms), each of SCOPE, BREAK, SAMPLES and PAUSE that
// is not given takes the default of a node's agent: SCOPE process (a JVM's
// share of the processors it may use), BREAK attach (with the signal, the dump lands in
// a pod's log, where it cannot be saved), SAMPLES high (a quiet node prints
// nothing), PAUSE 60000 (one JVM kept busy would otherwise have a dump
// asked, saved and profiled every window). Without --all nothing changes.
// Set once, where the settings are finished; the echo stays as it is (it
// shows the keys given).
void ApplyAllJvmsDefaults(WatchdogSettings& settings);

// The pause between two breaks of a JVM under --all where PAUSE is not given.
constexpr std::int32_t kAllJvmsPauseMs = 60'000;

// --check --all: the line that tells the pause in force where PAUSE is not
// given (the echo shows only the keys given); empty otherwise.
std::string AllJvmsPauseLine(const WatchdogSettings& settings);

// Why the settings cannot be used with --all: SCOPE machine would break
// every JVM whenever the machine is busy. Empty when they can (and without
// --all).
std::string AllJvmsRefusal(const WatchdogSettings& settings);

// What is told when JVMS is given without --all.
extern const char* const kJvmsWithoutAll;

// --check --all: the JVMs the search finds now, each a line: the ones that
// would be watched with what each would be measured by (its scope; SCOPE
// container: whether its own control group can be measured, else process),
// the ones that cannot be watched and why, and the ones JVMS leaves out.
// Nothing is kept: every one is let go again.
std::vector<std::string> DescribeJvms(platform::JvmSearch& search, platform::Watching& watching,
                                      platform::Folders& folders, platform::UsageSources& usage,
                                      const WatchdogSettings& settings);
