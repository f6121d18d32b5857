#include "linux/proc_stat.h"

#include <array>

#include "linux/clock_ticks.h"

namespace platform {

bool ParseProcStatCpuLine(std::string_view text, std::uint64_t ticksPerSecond, CpuTimes& times) {
  constexpr std::string_view kLabel = "cpu ";
  if (ticksPerSecond == 0 || text.substr(0, kLabel.size()) != kLabel) return false;
  enum { kUser, kNice, kSystem, kIdle, kIowait, kIrq, kSoftirq, kSteal, kFields };
  std::array<std::uint64_t, kFields> field{};
  std::size_t pos = kLabel.size();
  int parsed = 0;
  for (; parsed < kFields; ++parsed) {
    while (pos < text.size() && text[pos] == ' ') ++pos;
    if (pos >= text.size() || text[pos] < '0' || text[pos] > '9') break;
    std::uint64_t value = 0;
    for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos)
      value = value * 10 + static_cast<std::uint64_t>(text[pos] - '0');
    field[static_cast<std::size_t>(parsed)] = value;
  }
  if (parsed < kIowait) return false;

  const std::uint64_t idle = field[kIdle] + field[kIowait];
  times.idle = TicksTo100ns(idle, ticksPerSecond);
  times.kernel = TicksTo100ns(field[kSystem] + field[kIrq] + field[kSoftirq] + field[kSteal] + idle,
                              ticksPerSecond);
  times.user = TicksTo100ns(field[kUser] + field[kNice], ticksPerSecond);
  return true;
}

}  // namespace platform
