/*
 * Warns when the processor limit of a process's control group keeps any single thread below the
 * configured threshold, and returns an empty string otherwise.
 */
#include "watchdog/reachable_threshold.h"

#include "cpu/allowed_processors.h"
#include "platform/usage.h"

namespace {

// Thousandths of a processor as a decimal number, without trailing zeros:
// 250 as "0.25", 500 as "0.5", 2000 as "2".
std::string ProcessorsText(std::uint64_t thousandths) {
  std::string text = std::to_string(thousandths / 1000);
  const std::uint64_t rest = thousandths % 1000;
  if (rest == 0) return text;
  // Adding 1000 keeps the leading zeros that to_string would drop: a rest of 50 becomes "1050",
  // then "050", then "05". The rest is not zero here, so the loop stops at a nonzero digit before
  // the string runs empty.
  std::string digits = std::to_string(1000 + rest).substr(1);
  while (digits.back() == '0') digits.pop_back();
  return text + "." + digits;
}

}  // namespace

std::string UnreachableThresholdWarning(platform::UsageSources& usage, std::uint32_t processId,
                                        cpu::Scope scope, std::int32_t threshold) {
  if (scope != cpu::Scope::kThread || threshold <= 0) return "";
  platform::ProcessInformation process;
  process.processId = processId;
  platform::ProcessLimits limits;
  if (!usage.ReadProcessLimits(process, limits)) return "";
  // A thread's share is of one processor, whatever the machine has.
  const std::uint32_t allowed = cpu::AllowedThousandths(0xFFFFFFFFu, limits);
  const std::int32_t highest = cpu::HighestThreadFigure(allowed);
  // Equality can still be reached: 500 thousandths give 50, so 50 passes and 51 warns.
  if (threshold <= highest) return "";
  return "SCOPE thread with CPU " + std::to_string(threshold) + ": the control group of " +
         (processId != 0 ? "process " + std::to_string(processId) : std::string("the watchdog")) +
         " may use " + ProcessorsText(allowed) +
         " processors, so no thread of it reads more than " + std::to_string(highest) +
         ": the rule can never fire; set CPU below that";
}
