// The names of the files dumps are saved in, and which of them KEEP removes.
//
//   threaddump-20261215-121516.123-31275.txt        a dump (time, JVM's pid)
//   threaddump-20261215-121516.123-31275_2.txt      the next in the same ms
//   .threaddump-20261215-121516.123-31275.txt.Ab3dE9.tmp   the first while
//                                                   written (a random part)
//
// A profile (PROFILE) names its dumps with the time and pid of its first, the
// later ones with the sequences after it, and its three files alike:
//
//   threaddump-20261215-121516.123-31275.txt          its first dump
//   threaddump-20261215-121516.123-31275_2.txt        its second, and so on
//   threaddump-20261215-121516.123-31275.folded       the folded stacks
//   threaddump-20261215-121516.123-31275.svg          the flame graph
//   threaddump-20261215-121516.123-31275.profile.txt  the summary
//
// Only characters every file system takes (no ':'); the time's digits sort
// as the times do, and a name with "_<n>" sorts after the one without (as
// '_' sorts after '.'; KEEP reads n as a number, also past 9). The time is
// local, for a person to read: KEEP orders the files by when they were
// written (their modification time), which a change of the time zone or a
// daylight-saving fall-back does not turn back, and by the name only where
// those times are the same.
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

// "threaddump-<yyyymmdd-hhmmss.mmm>-<pid>.txt", and for the `sequence`th dump
// of the same millisecond from 2 on "threaddump-<...>-<pid>_<sequence>.txt",
// so that no dump takes the place of another. A field out of its range is
// written as the nearest value in it (a year as four digits, 0 to 9999; a
// sequence of 0 as 1).
std::string DumpFileName(const LocalTime& time, std::uint32_t processId,
                         std::uint32_t sequence = 1);

// What a dump's name says; none for a name DumpFileName does not make (the
// name must be exactly what it makes of the time and pid read from it).
struct DumpFileNameParts {
  LocalTime time;
  std::uint32_t processId = 0;
  std::uint32_t sequence = 1;
};
std::optional<DumpFileNameParts> ParseDumpFileName(std::string_view name);
// Whether `name` is a dump's temporary name (a file left behind by a
// watchdog that ended while writing it): platform::TemporaryFileName of a
// dump's name, or the ".<name>.tmp" earlier versions wrote under.
bool IsTemporaryDumpFileName(std::string_view name);

// The three files of a profile.
enum class ProfileFile { kFolded, kFlameGraph, kSummary };
// The name of a profile's file whose first dump is DumpFileName(time,
// processId, sequence): that name with ".folded", ".svg" or ".profile.txt" in
// place of ".txt".
std::string ProfileFileName(const LocalTime& time, std::uint32_t processId, std::uint32_t sequence,
                            ProfileFile file);
// What the name of a profile's file says (the parts of its first dump's
// name); none for a name ProfileFileName does not make.
std::optional<DumpFileNameParts> ParseProfileFileName(std::string_view name);
// Whether `name` is a profile's file's temporary name ("." before, ".tmp"
// after).
bool IsTemporaryProfileFileName(std::string_view name);

// A file of the folder and when it was last written, in the unit of
// Clock::SystemTime (100 ns since 1601, UTC).
struct DumpFile {
  std::string name;
  std::uint64_t modified = 0;
  // Its size (KEEPBYTES).
  std::uint64_t bytes = 0;
};

// Of the files in a folder, the dumps to remove so that `keep` are left: the
// oldest by when they were written, then by the time in their names, then by
// the pid, then by the sequence, oldest first; `justWritten` counts as the
// newest whatever its time says (a clock set back), so that the save that
// wrote it never removes it. Names that are not dumps' are never among
// them. `keep` of 0 or less keeps all.
//
// A profile counts as one, its dumps and its files kept or removed together:
// the files of ProfileFileName and the dumps with the same time and pid in
// their names, written when the last of them was. `profileTaken`, the name
// of the first dump of a profile being taken (whose files are not written
// yet), makes its dumps one too, and the newest.
std::vector<std::string> DumpFilesToRemove(const std::vector<DumpFile>& files, std::int32_t keep,
                                           std::string_view justWritten = {},
                                           std::string_view profileTaken = {});

// --all, where the dumps of many JVMs share the folder: `keepEach` of each
// process's dumps (by the pid in their names; a later JVM that got the id of
// one that ended counts with it), and of what that leaves `keepAll` in all,
// the oldest removed first as above (a profile with its dumps counted as
// one, with the process of its names; the dumps of one time and pid count as
// one too, as another JVM's profile may be on its way). 0 or less for either:
// no such bound.
std::vector<std::string> DumpFilesToRemove(const std::vector<DumpFile>& files,
                                           std::int32_t keepEach, std::int32_t keepAll,
                                           std::string_view justWritten,
                                           std::string_view profileTaken = {});

// KEEPBYTES: of the files left after KEEP, the breaks to remove so that the
// files of all weigh `bytes` or less: a break's files (its dump, or a
// profile with its dumps and files, counted as one as above) removed
// together, the oldest break first; the break of `justWritten` and of
// `profileTaken` never (the folder may pass the bound by the newest break
// alone). `byProcess` (--all): the dumps of one time and pid count as one,
// as another JVM's profile may be on its way. `bytes` of 0: no bound.
std::vector<std::string> DumpBytesToRemove(const std::vector<DumpFile>& files, std::uint64_t bytes,
                                           bool byProcess, std::string_view justWritten,
                                           std::string_view profileTaken = {});

// The processes (by the pid in the names) whose newest break among `files`
// is wholly among `removed`.
std::vector<std::uint32_t> NewestBreaksRemoved(const std::vector<DumpFile>& files,
                                               const std::vector<std::string>& removed,
                                               bool byProcess);

}  // namespace dumps
