// Reading Linux's per-process and per-thread files: /proc/PID/stat (also
// /proc/PID/task/TID/stat) and /proc/PID/status.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace platform {

// The fields of a stat line that the watchdog uses.
struct PidStat {
  std::string_view name;  // the command name, without its parentheses
  char state = '?';
  std::int64_t parent = 0;
  std::int64_t processGroup = 0;
  std::uint64_t userTicks = 0;    // utime, in clock ticks
  std::uint64_t systemTicks = 0;  // stime, in clock ticks
  std::uint64_t threads = 0;      // num_threads
  std::uint64_t startTime = 0;    // when it started, in clock ticks since boot
};

// Parses "pid (name) state ppid pgrp session tty tpgid flags minflt cminflt
// majflt cmajflt utime stime cutime cstime priority nice num_threads
// itrealvalue starttime ...". The name may hold blanks and parentheses, so it
// ends at the last ')'. False when the text is not such a line.
bool ParsePidStat(std::string_view text, PidStat& stat);

// Appends the process ids of a children file ("4250 4251 ") to `ids`. False
// when something else stands in it (`ids` then holds those before it).
bool ParseIdList(std::string_view text, std::vector<int>& ids);

// Whether a status text's "SigCgt:" mask (hexadecimal, bit N-1 for signal N)
// says that `signal` is caught. False when there is no such line.
bool SignalCaught(std::string_view statusText, int signal);

// A status text's "NSpid:" line holds the id of the process (or thread) in
// each PID namespace from the one /proc belongs to down to its own, so the
// last one is the id it sees itself (and a JVM prints as a thread's nid).
// How many ids the line holds: 1 in the namespace of /proc, more in a nested
// one (a container's, seen from its node); 0 when there is no such line
// (kernels before 4.1) or it holds something else than ids.
std::size_t NamespaceIdCount(std::string_view statusText);
// The last id of that line; none when NamespaceIdCount is 0.
std::optional<std::uint32_t> LastNamespaceId(std::string_view statusText);

// The "Tgid:" line of a status text: the process the thread belongs to (the
// thread's own id for a process's main thread). None when there is no such
// line or it holds no id.
std::optional<std::uint32_t> ThreadGroupId(std::string_view statusText);

}  // namespace platform
