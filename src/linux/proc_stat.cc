/*
 * Turns the totals line of /proc/stat into 100 ns times: up to eight tick counts are read in their
 * fixed order, summed by group, and each sum is converted. `times` is written only once the line
 * is accepted.
 */
#include "linux/proc_stat.h"

#include <array>

#include "linux/clock_ticks.h"
#include "platform/digits.h"

namespace platform {

bool ParseProcStatCpuLine(std::string_view text, std::uint64_t ticksPerSecond, CpuTimes& times) {
  // The blank is part of the label and keeps out the "cpu0" line of a single processor.
  constexpr std::string_view kLabel = "cpu ";
  if (ticksPerSecond == 0 || text.substr(0, kLabel.size()) != kLabel) return false;
  enum { kUser, kNice, kSystem, kIdle, kIowait, kIrq, kSoftirq, kSteal, kFields };
  std::array<std::uint64_t, kFields> field{};
  std::size_t pos = kLabel.size();
  int parsed = 0;
  for (; parsed < kFields; ++parsed) {
    while (pos < text.size() && text[pos] == ' ') ++pos;
    // A count past 64 bits wraps around.
    const DecimalDigits digits = ReadDecimalDigits(text.substr(pos), Overflow::kWrap);
    if (digits.length == 0) break;
    field[static_cast<std::size_t>(parsed)] = digits.value;
    pos += digits.length;
  }
  // kIowait is 4, so user to idle must be there; later fields keep their initial 0.
  if (parsed < kIowait) return false;

  const std::uint64_t idle = field[kIdle] + field[kIowait];
  times.idle = TicksTo100ns(idle, ticksPerSecond);
  times.kernel = TicksTo100ns(field[kSystem] + field[kIrq] + field[kSoftirq] + field[kSteal] + idle,
                              ticksPerSecond);
  times.user = TicksTo100ns(field[kUser] + field[kNice], ticksPerSecond);
  return true;
}

}  // namespace platform
