/*
 * Makes and reads the names of saved dumps and profile files, and works out from a folder's
 * listing which files have to go to stay within a limit. Names carry time, process id and
 * sequence, so the listing alone is enough to group files. UnitsOf gathers them into units, oldest
 * first; the limits by count and by bytes then take units from the front, and a unit goes whole or
 * stays whole. Nothing is deleted here: the functions return names and the caller acts on them.
 * Files whose names neither parser accepts are never counted or returned.
 */
#include "dumps/dump_file_name.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <utility>

#include "platform/temporary_name.h"

namespace dumps {
namespace {

// A dump's name, and the parts the name is read by.
constexpr const char* kNameFormat = "threaddump-%04d%02d%02d-%02d%02d%02d.%03d-%u";
// Neither a digit nor part of the suffix, so it can only stand between the process id and the
// sequence.
constexpr std::string_view kSequenceMark = "_";
constexpr std::string_view kPrefix = "threaddump-";
constexpr std::string_view kSuffix = ".txt";

// Keeps a field within its printed width. The parser reads fields at fixed places, and a month of
// 123 would shift all that follows.
int Clamp(int value, int low, int high) { return std::min(std::max(value, low), high); }

// Reads `count` digits at `at` of `text`.
std::optional<int> Digits(std::string_view text, std::size_t at, std::size_t count) {
  // Empty when the text is too short or holds something other than a digit. The value is an int,
  // so `count` must stay small; the callers here ask for at most 4.
  if (at + count > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// Orders names by time, then process id, then sequence, each compared as a number: sequence 10
// comes after 2, which a comparison of the texts would get wrong.
auto Key(const DumpFileNameParts& parts) {
  const LocalTime& t = parts.time;
  return std::tuple(t.year, t.month, t.day, t.hour, t.minute, t.second, t.millisecond,
                    parts.processId, parts.sequence);
}

// Reads a number of up to ten digits with no leading zero that fits 32 bits.
std::optional<std::uint32_t> Number(std::string_view digits) {
  // Ten digits at most keep the 64-bit sum below from overflowing, and the check at the end
  // refuses what 32 bits cannot hold: 4294967295 passes, 4294967296 does not. "0" is accepted,
  // "07" is not, so a number has one spelling only.
  if (digits.empty() || digits.size() > 10 || (digits.size() > 1 && digits[0] == '0'))
    return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (value > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

}  // namespace

std::string DumpFileName(const LocalTime& time, std::uint32_t processId, std::uint32_t sequence) {
  // The longest text is 11 bytes of prefix, 20 of time and 10 of process id, 41 in all, so
  // snprintf never cuts it and `length` is the true length.
  char name[80];
  const int length = std::snprintf(
      name, sizeof name, kNameFormat, Clamp(time.year, 0, 9999), Clamp(time.month, 1, 12),
      Clamp(time.day, 1, 31), Clamp(time.hour, 0, 23), Clamp(time.minute, 0, 59),
      Clamp(time.second, 0, 60), Clamp(time.millisecond, 0, 999), processId);
  std::string text(name, static_cast<std::size_t>(length));
  // Sequences 0 and 1 both give the plain name; the second dump of the same time and process ends
  // in "_2.txt".
  if (sequence > 1) {
    text += kSequenceMark;
    text += std::to_string(sequence);
  }
  text += kSuffix;
  return text;
}

// Accepts exactly the names DumpFileName can make. After reading the parts it builds the name
// again and compares: month 13 would come back as 12, and "_1" without its mark, so both are
// refused. Fields are checked one by one, not as a date: 31 February passes.
std::optional<DumpFileNameParts> ParseDumpFileName(std::string_view name) {
  // threaddump-yyyymmdd-hhmmss.mmm-<pid>[_<sequence>].txt
  constexpr std::size_t kTimeAt = kPrefix.size();
  constexpr std::size_t kPidAt = kTimeAt + std::string_view("yyyymmdd-hhmmss.mmm-").size();
  // The length check leaves at least one character for the process id and makes the fixed places
  // below safe to index: the id starts at 31 and the suffix has 4 bytes, so a name needs 36 or
  // more.
  if (name.substr(0, kPrefix.size()) != kPrefix || name.size() <= kPidAt + kSuffix.size() ||
      name.substr(name.size() - kSuffix.size()) != kSuffix) {
    return std::nullopt;
  }
  const std::string_view form = "dddddddd-dddddd.ddd-";
  // Once this loop has passed, the places marked "d" are known to be digits, so the Digits calls
  // below cannot come back empty and may be dereferenced unchecked.
  for (std::size_t i = 0; i < form.size(); ++i) {
    const char c = name[kTimeAt + i];
    if (form[i] == 'd' ? c < '0' || c > '9' : c != form[i]) return std::nullopt;
  }
  DumpFileNameParts parts;
  LocalTime& t = parts.time;
  t.year = *Digits(name, kTimeAt, 4);
  t.month = *Digits(name, kTimeAt + 4, 2);
  t.day = *Digits(name, kTimeAt + 6, 2);
  t.hour = *Digits(name, kTimeAt + 9, 2);
  t.minute = *Digits(name, kTimeAt + 11, 2);
  t.second = *Digits(name, kTimeAt + 13, 2);
  t.millisecond = *Digits(name, kTimeAt + 16, 3);
  std::string_view pid = name.substr(kPidAt, name.size() - kSuffix.size() - kPidAt);
  // Splits at the first mark. A second one, as in "5_2_3", stays in the sequence's text, and
  // Number refuses it.
  if (const std::size_t mark = pid.find(kSequenceMark); mark != std::string_view::npos) {
    const std::optional<std::uint32_t> sequence = Number(pid.substr(mark + kSequenceMark.size()));
    if (!sequence) return std::nullopt;
    parts.sequence = *sequence;
    pid = pid.substr(0, mark);
  }
  const std::optional<std::uint32_t> processId = Number(pid);
  if (!processId) return std::nullopt;
  parts.processId = *processId;
  // Only what DumpFileName makes: fields in range, no sequence below 2.
  if (DumpFileName(t, parts.processId, parts.sequence) != name) return std::nullopt;
  return parts;
}

bool IsTemporaryDumpFileName(std::string_view name) {
  return platform::IsTemporaryNameOf(
      name, [](std::string_view inside) { return ParseDumpFileName(inside).has_value(); });
}

bool IsTemporaryProfileFileName(std::string_view name) {
  return platform::IsTemporaryNameOf(
      name, [](std::string_view inside) { return ParseProfileFileName(inside).has_value(); });
}

namespace {

// ProfileFileName indexes this by the value of ProfileFile, so the order must match that enum's.
constexpr std::array<std::string_view, 3> kProfileSuffixes = {".folded", ".svg", ".profile.txt"};

// The time and pid of a name's parts: a profile's files and dumps share them.
auto GroupKey(const DumpFileNameParts& parts) {
  // The sequence is left out on purpose: "...-12918.txt" and "...-12918_2.txt" get the same key
  // and can fall into one unit.
  const LocalTime& t = parts.time;
  return std::tuple(t.year, t.month, t.day, t.hour, t.minute, t.second, t.millisecond,
                    parts.processId);
}

}  // namespace

std::string ProfileFileName(const LocalTime& time, std::uint32_t processId, std::uint32_t sequence,
                            ProfileFile file) {
  std::string name = DumpFileName(time, processId, sequence);
  // Cuts off ".txt" but keeps a sequence, so a profile's file is named like the dump it goes with.
  name.resize(name.size() - kSuffix.size());
  name += kProfileSuffixes.at(static_cast<std::size_t>(file));
  return name;
}

std::optional<DumpFileNameParts> ParseProfileFileName(std::string_view name) {
  for (const std::string_view suffix : kProfileSuffixes) {
    if (name.size() <= suffix.size() || name.substr(name.size() - suffix.size()) != suffix)
      continue;
    // Puts the dump's suffix in place of the profile's and leaves all checks to ParseDumpFileName,
    // so both kinds of name follow the same rules.
    std::string dump(name.substr(0, name.size() - suffix.size()));
    dump += kSuffix;
    // ".profile.txt" is no dump's name, as a pid holds no ".".
    return ParseDumpFileName(dump);
  }
  return std::nullopt;
}

namespace {

// What KEEP counts and KEEPBYTES weighs: a break's files, a dump alone or a
// profile with its dumps.
struct Unit {
  // The smallest by Key among the unit's files, whatever order they were listed in.
  DumpFileNameParts parts;
  // The newest time of its files, so a unit is as old as the file written to it last.
  std::uint64_t modified = 0;
  std::uint64_t bytes = 0;
  // Sorts the unit behind all others, and makes the limit by bytes pass over it.
  bool last = false;
  std::string firstName;
  std::vector<std::string> names;
};

// The files' units, oldest first (the one of `justWritten` and of
// `profileTaken` last); with `byName` the dumps of one time and pid count as
// one even where no profile's file names them yet (a profile still being
// taken by another JVM's keeper).
std::vector<Unit> UnitsOf(const std::vector<DumpFile>& files, std::string_view justWritten,
                          std::string_view profileTaken, bool byName) {
  using Group = decltype(GroupKey(DumpFileNameParts{}));
  // Dumps wait here until all files have been seen: a profile's file may be listed after its
  // dumps, and only then is it known which dumps belong to a profile. The pointers lead into
  // `files`, which must not change meanwhile.
  std::vector<std::pair<DumpFileNameParts, const DumpFile*>> dumps;
  std::map<Group, Unit> profiles;
  const auto addTo = [&](Unit& unit, const DumpFileNameParts& parts, const DumpFile& file) {
    // No names yet means this is the unit's first file, whose values are taken as they are. The
    // name must therefore be added last.
    if (unit.names.empty() || Key(parts) < Key(unit.parts)) unit.parts = parts;
    if (unit.names.empty() || file.name < unit.firstName) unit.firstName = file.name;
    unit.modified = std::max(unit.modified, file.modified);
    unit.bytes += file.bytes;
    unit.last = unit.last || file.name == justWritten;
    unit.names.push_back(file.name);
  };
  if (const std::optional<DumpFileNameParts> taken = ParseDumpFileName(profileTaken)) {
    // Opens the group before any profile file exists, so the dumps of a profile still being taken
    // count as one unit even without `byName`.
    profiles[GroupKey(*taken)].last = true;
  }
  for (const DumpFile& file : files) {
    if (const std::optional<DumpFileNameParts> parts = ParseProfileFileName(file.name)) {
      addTo(profiles[GroupKey(*parts)], *parts, file);
    } else if (const std::optional<DumpFileNameParts> dump = ParseDumpFileName(file.name)) {
      dumps.emplace_back(*dump, &file);
    }
  }
  std::vector<Unit> units;
  for (const auto& [parts, file] : dumps) {
    // With `byName` a missing group is created, and one that exists is left as it is; without it,
    // a dump with no group becomes a unit of its own.
    const auto profile =
        byName ? profiles.try_emplace(GroupKey(parts)).first : profiles.find(GroupKey(parts));
    if (profile != profiles.end()) {
      addTo(profile->second, parts, *file);
      continue;
    }
    Unit unit;
    addTo(unit, parts, *file);
    units.push_back(std::move(unit));
  }
  for (auto& [key, unit] : profiles) {
    // A group opened for `profileTaken` may have found no file; counted, it would use up a place
    // of KEEP.
    if (!unit.names.empty()) units.push_back(std::move(unit));
  }
  // Units marked last go to the end, the others by age. Key and the first name settle equal times,
  // so the result does not depend on the order of the listing.
  std::sort(units.begin(), units.end(), [](const Unit& a, const Unit& b) {
    if (a.last != b.last) return b.last;
    if (a.modified != b.modified) return a.modified < b.modified;
    return Key(a.parts) != Key(b.parts) ? Key(a.parts) < Key(b.parts) : a.firstName < b.firstName;
  });
  return units;
}

// Moves the names out, so the unit must not be used for its names afterwards.
void RemoveUnit(Unit& unit, std::vector<std::string>& remove) {
  std::sort(unit.names.begin(), unit.names.end());
  for (std::string& name : unit.names) remove.push_back(std::move(name));
}

// DumpFilesToRemove's rule.
std::vector<std::string> FilesToRemove(const std::vector<DumpFile>& files, std::int32_t keep,
                                       std::string_view justWritten, std::string_view profileTaken,
                                       bool byName) {
  // Zero or less sets no limit.
  if (keep <= 0) return {};
  std::vector<Unit> units = UnitsOf(files, justWritten, profileTaken, byName);
  const auto kept = static_cast<std::size_t>(keep);
  if (units.size() <= kept) return {};
  std::vector<std::string> remove;
  // With 5 units and `keep` 3, i runs over 0 and 1, the two at the front.
  for (std::size_t i = 0; i + kept < units.size(); ++i) RemoveUnit(units[i], remove);
  return remove;
}

}  // namespace

std::vector<std::string> DumpFilesToRemove(const std::vector<DumpFile>& files, std::int32_t keep,
                                           std::string_view justWritten,
                                           std::string_view profileTaken) {
  return FilesToRemove(files, keep, justWritten, profileTaken, false);
}

std::vector<std::string> DumpFilesToRemove(const std::vector<DumpFile>& files,
                                           std::int32_t keepEach, std::int32_t keepAll,
                                           std::string_view justWritten,
                                           std::string_view profileTaken) {
  std::vector<std::string> remove;
  // First each process is held to its own limit, then the rest to the common one. With `keepEach`
  // 2 and `keepAll` 3, processes of 3 and 2 units lose one to the first rule, and the oldest of
  // the remaining 4 to the second.
  if (keepEach > 0) {
    std::map<std::uint32_t, std::vector<DumpFile>> byProcess;
    for (const DumpFile& file : files) {
      std::optional<DumpFileNameParts> parts = ParseDumpFileName(file.name);
      if (!parts) parts = ParseProfileFileName(file.name);
      if (parts) byProcess[parts->processId].push_back(file);
    }
    for (const auto& [processId, own] : byProcess) {
      for (std::string& name : FilesToRemove(own, keepEach, justWritten, profileTaken, true))
        remove.push_back(std::move(name));
    }
  }
  // Files already chosen must not reach the second pass, where they would take up places and be
  // returned twice.
  const std::set<std::string> removed(remove.begin(), remove.end());
  std::vector<DumpFile> left;
  for (const DumpFile& file : files) {
    if (!removed.contains(file.name)) left.push_back(file);
  }
  for (std::string& name : FilesToRemove(left, keepAll, justWritten, profileTaken, true))
    remove.push_back(std::move(name));
  return remove;
}

std::vector<std::string> DumpBytesToRemove(const std::vector<DumpFile>& files, std::uint64_t bytes,
                                           bool byProcess, std::string_view justWritten,
                                           std::string_view profileTaken) {
  // Zero sets no limit.
  if (bytes == 0) return {};
  std::vector<Unit> units = UnitsOf(files, justWritten, profileTaken, byProcess);
  std::uint64_t total = 0;
  for (const Unit& unit : units) total += unit.bytes;
  std::vector<std::string> remove;
  // Takes units from the oldest on until the sum fits. With sizes 40, 30 and 50, the 50 marked
  // last, and a limit of 60, the sum falls from 120 to 80 and then 50. A unit marked last stays
  // even if it alone is over the limit.
  for (Unit& unit : units) {
    if (total <= bytes) break;
    if (unit.last) continue;
    total -= unit.bytes;
    RemoveUnit(unit, remove);
  }
  return remove;
}

// `files` has to be the listing from before the removal: a process whose files are missing from it
// cannot be reported.
std::vector<std::uint32_t> NewestBreaksRemoved(const std::vector<DumpFile>& files,
                                               const std::vector<std::string>& removed,
                                               bool byProcess) {
  const std::set<std::string_view> gone(removed.begin(), removed.end());
  // Oldest first: the last unit of a process is its newest.
  std::map<std::uint32_t, const Unit*> newest;
  // No unit is marked last here, so age alone decides which is the newest.
  const std::vector<Unit> units = UnitsOf(files, {}, {}, byProcess);
  for (const Unit& unit : units) newest[unit.parts.processId] = &unit;
  std::vector<std::uint32_t> processes;
  for (const auto& [processId, unit] : newest) {
    // A process counts only if its newest unit goes completely. The ids come out in ascending
    // order, as the map holds them.
    if (std::all_of(unit->names.begin(), unit->names.end(),
                    [&](const std::string& name) { return gone.contains(name); }))
      processes.push_back(processId);
  }
  return processes;
}

}  // namespace dumps
