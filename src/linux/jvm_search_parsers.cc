/*
 * Turns text and bytes from /proc into process ids, working only on what the caller passes in and
 * keeping nothing between calls. ReadIdEntries fills the vector whose neighbouring entries
 * IdPositionOffset compares, while UnlistedIds samples a stretch of ids, such as the one between
 * two LastGivenId readings, with GivenBetween deciding what lies in it.
 */
#include "linux/jvm_search_parsers.h"

#include <algorithm>
#include <cstring>

#include "platform/digits.h"

namespace platform {

std::optional<std::uint32_t> LastGivenId(std::string_view loadavgText) {
  // Five fields: three averages, running/total, the last id.
  std::size_t at = 0;
  std::string_view field;
  for (int i = 0; i < 5; ++i) {
    while (at < loadavgText.size() && loadavgText[at] == ' ') ++at;
    const std::size_t end = std::min(loadavgText.find_first_of(" \n", at), loadavgText.size());
    // A newline is not skipped, so a line of four fields ends here, as does text that runs out.
    if (end == at) return std::nullopt;
    field = loadavgText.substr(at, end - at);
    at = end;
  }
  const DecimalDigits digits = ReadDecimalDigits(field, Overflow::kFail, 0xffffffffu);
  // The digits must cover the whole field: "12x" is refused, not read as 12.
  if (digits.length != field.size() || digits.pastLimit) return std::nullopt;
  return static_cast<std::uint32_t>(digits.value);
}

bool ReadIdEntries(std::string_view bytes, std::vector<IdEntry>& ids) {
  constexpr std::size_t kNameAt = 19;  // inode 8, position 8, length 2, type 1
  std::size_t at = 0;
  while (at < bytes.size()) {
    if (bytes.size() - at < kNameAt) return false;
    std::int64_t next = 0;
    std::uint16_t length = 0;
    std::memcpy(&next, bytes.data() + at + 8, sizeof next);
    std::memcpy(&length, bytes.data() + at + 16, sizeof length);
    // A length of zero would keep the loop at the same record for ever.
    if (length <= kNameAt || length > bytes.size() - at) return false;
    const std::string_view record = bytes.substr(at + kNameAt, length - kNameAt);
    const std::string_view name = record.substr(0, std::min(record.find('\0'), record.size()));
    at += length;
    if (name.empty() || name[0] == '0') continue;
    const DecimalDigits id = ReadDecimalDigits(name, Overflow::kFail, 0xffffffffu);
    if (id.length == name.size() && !id.pastLimit)
      ids.push_back({static_cast<std::uint32_t>(id.value), next});
  }
  return true;
}

std::optional<std::int64_t> IdPositionOffset(const std::vector<IdEntry>& ids) {
  std::optional<std::int64_t> offset;
  for (std::size_t i = 0; i + 1 < ids.size(); ++i) {
    // With {1, 260} followed by {2, 270} this is 260 - 2 = 258; the last entry's `next` has no
    // partner and goes unused.
    const std::int64_t shown = ids[i].next - static_cast<std::int64_t>(ids[i + 1].id);
    if (offset && *offset != shown) return std::nullopt;
    offset = shown;
  }
  return offset;
}

std::vector<std::uint32_t> UnlistedIds(std::uint32_t from, std::uint32_t to, std::uint32_t highest,
                                       const std::vector<std::uint32_t>& listed, std::size_t most) {
  std::vector<std::uint32_t> picked;
  if (from == to || most == 0 || from > highest || to > highest) return picked;
  // The ids of the stretch as places 1..length after `from`, going round.
  const std::uint64_t length =
      from < to ? std::uint64_t{to} - from : std::uint64_t{highest} - from + to;
  // From 32765 with highest 32767, id 32767 is place 2 and id 1 is place 3.
  const auto placeOf = [&](std::uint32_t id) -> std::uint64_t {
    return id > from ? std::uint64_t{id} - from : std::uint64_t{highest} - from + id;
  };
  const auto idAt = [&](std::uint64_t place) -> std::uint32_t {
    const std::uint64_t id = std::uint64_t{from} + place;
    return static_cast<std::uint32_t>(id <= highest ? id : id - highest);
  };
  std::vector<std::uint64_t> taken;
  for (const std::uint32_t id : listed) {
    // When the stretch goes round, id 0 would get the same place as `highest` and hide it.
    if (id != 0 && GivenBetween(id, from, to)) taken.push_back(placeOf(id));
  }
  // Going round breaks the increasing order of `listed`, and a duplicate would make `count` too
  // small.
  std::sort(taken.begin(), taken.end());
  taken.erase(std::unique(taken.begin(), taken.end()), taken.end());
  const std::uint64_t count = length - taken.size();
  if (count == 0) return picked;
  // Rounded up so that the picks reach the far end within `most`: 6 unlisted ids and 3 wanted give
  // stride 2, indexes 0, 2 and 4.
  const std::uint64_t stride = (count + most - 1) / most;
  // Walks the gaps between the places taken; `index` counts the unlisted
  // places passed, and every stride-th is picked.
  std::uint64_t index = 0;
  std::uint64_t gapStart = 1;
  const auto pickGap = [&](std::uint64_t end) {  // places [gapStart, end)
    if (end <= gapStart) return;
    const std::uint64_t size = end - gapStart;
    // The first index in this gap that is a multiple of the stride.
    std::uint64_t first = (index + stride - 1) / stride * stride;
    for (std::uint64_t i = first; i < index + size && picked.size() < most; i += stride)
      picked.push_back(idAt(gapStart + (i - index)));
    index += size;
  };
  for (const std::uint64_t place : taken) {
    pickGap(place);
    gapStart = place + 1;
  }
  pickGap(length + 1);
  return picked;
}

}  // namespace platform
