// The names of the files dumps are saved in, and which of them KEEP removes.
//
//   threaddump-20261215-121516.123-31275.txt        a dump (time, JVM's pid)
//   .threaddump-20261215-121516.123-31275.txt.tmp   the same while written
//
// Only characters every file system takes (no ':'); the time's digits sort
// as the times do.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"

namespace dumps {

// A local time, broken down by the platform.
using LocalTime = platform::LocalTime;

// "threaddump-<yyyymmdd-hhmmss.mmm>-<pid>.txt". A field out of its range is
// written as the nearest value in it (a year as four digits, 0 to 9999).
std::string DumpFileName(const LocalTime& time, std::uint32_t processId);
// The name the file has while it is written: "." before and ".tmp" after the
// dump's name, so that it is hidden and never taken for a saved dump.
std::string TemporaryDumpFileName(const LocalTime& time, std::uint32_t processId);

// What a dump's name says; none for a name DumpFileName does not make (the
// name must be exactly what it makes of the time and pid read from it).
struct DumpFileNameParts {
  LocalTime time;
  std::uint32_t processId = 0;
};
std::optional<DumpFileNameParts> ParseDumpFileName(std::string_view name);
// Whether `name` is one TemporaryDumpFileName makes (a file left behind by a
// watchdog that ended while writing it).
bool IsTemporaryDumpFileName(std::string_view name);

// Of the names in a folder, the dumps to remove so that `keep` are left: the
// oldest by the time in their names, then by the pid, oldest first. Names
// that are not dumps' are never among them. `keep` of 0 or less keeps all.
std::vector<std::string> DumpFilesToRemove(const std::vector<std::string>& names,
                                           std::int32_t keep);

}  // namespace dumps
