// Which process group ids a signal may be sent to.
#pragma once

#include <cstdint>
#include <limits>

namespace platform {

// Whether `id` names one process group that a signal can be sent to: not 0
// or 1, which kill() takes for the sender's own group and for every process,
// and within the range of a pid_t.
constexpr bool NamesOneProcessGroup(std::uint32_t id) {
  return id > 1 && id <= static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max());
}

}  // namespace platform
