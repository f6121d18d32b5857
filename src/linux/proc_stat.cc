#include "linux/proc_stat.h"

#include <array>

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

  // Clock ticks to 100 ns units; exact for every tick rate that divides 10^7.
  const std::uint64_t unit = 10'000'000 / ticksPerSecond;
  const std::uint64_t idle = field[kIdle] + field[kIowait];
  times.idle = idle * unit;
  times.kernel = (field[kSystem] + field[kIrq] + field[kSoftirq] + field[kSteal] + idle) * unit;
  times.user = (field[kUser] + field[kNice]) * unit;
  return true;
}

}  // namespace platform
