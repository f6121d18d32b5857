// The plain reading behind the search for every JVM (--all): the last
// process id the kernel gave out (/proc/loadavg), the entries of a listing of
// /proc as getdents64 returns them, and which new ids a scan looks at.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace platform {

// The last field of /proc/loadavg ("0.20 0.18 0.12 1/131 4821"): the id the
// kernel gave out last, to a process or a thread, in the reader's PID
// namespace. Ids are given out in turn, so every process or thread made
// since an earlier reading has an id after that one's, up to this one
// (wrapping round at the end of the ids). None when the text holds no such
// field.
std::optional<std::uint32_t> LastGivenId(std::string_view loadavgText);

// An entry of a listing of /proc that names a process, and the position
// (getdents64's d_off) the listing goes on from after it.
struct IdEntry {
  std::uint32_t id = 0;
  std::int64_t next = 0;
};

// Appends the entries of `bytes` (what one getdents64 call returned:
// records of an 8-byte inode, an 8-byte position, a 2-byte length, a type
// byte and the name ended by a zero byte) that name a process (a decimal
// number) to `ids`. False when a record's length does not fit (then those
// before it are appended).
bool ReadIdEntries(std::string_view bytes, std::vector<IdEntry>& ids);

// Where a listing of /proc stands before process `id` is the id plus a
// fixed offset (the names before the processes' come first): the offset, as
// each two entries of `ids` that follow each other show it (an entry's
// `next` is where the following one stands). None when fewer than two
// entries show it, or two show different ones: then a listing of a part of
// /proc cannot be started at an id.
std::optional<std::int64_t> IdPositionOffset(const std::vector<IdEntry>& ids);

// Whether `id` was given out after `from` and no later than `to`, going round
// at the end of the ids: (from, to], or, where `to` is below `from`, after
// `from` or up to `to`. Empty when the two are the same.
constexpr bool GivenBetween(std::uint32_t id, std::uint32_t from, std::uint32_t to) {
  if (from <= to) return id > from && id <= to;
  return id > from || id <= to;
}

// The ids in (from, to] (going round as GivenBetween does; `highest` is the
// highest id there can be) that `listed` (increasing) does not hold: threads
// made since, or processes that have ended. At most `most` of them, spread
// evenly, the first one always among them.
std::vector<std::uint32_t> UnlistedIds(std::uint32_t from, std::uint32_t to, std::uint32_t highest,
                                       const std::vector<std::uint32_t>& listed, std::size_t most);

}  // namespace platform
