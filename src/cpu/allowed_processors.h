// SCOPE process: what a JVM may use of the machine, as the figure's whole.
// A JVM pinned to some processors (an affinity mask, a cpuset) or limited by
// a quota of its control group cannot use all of the machine; its figure is
// its share of what it may use, so that a JVM busy on all of it reads 100.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/processes.h"
#include "platform/usage.h"

namespace cpu {

// How long what a process may use is taken as read, in 100 ns: 10 s.
constexpr std::uint64_t kLimitsRereadInterval = 100'000'000;

// What a process may use, in thousandths of a processor: the smallest of the
// machine's processors (`machineThousandths`), its affinity mask's count and
// its quota, the quota not rounded (half a processor is 500); never 0.
std::uint32_t AllowedThousandths(std::uint32_t machineThousandths,
                                 const platform::ProcessLimits& limits);

// The highest figure SCOPE thread can give for a process that may use
// `allowedThousandths`: a thread runs on one processor at a time, so 100,
// less where the process may use less than one processor.
std::int32_t HighestThreadFigure(std::uint32_t allowedThousandths);

// A process's usage whose readings say what it may use: the machine's
// processors as the process's source gives them, bounded by the process's
// limits, read at the first reading and again once 10 s have passed since
// (in the readings' clock). Limits that cannot be read leave the last ones
// read in force (none at first: the machine).
class LimitedProcessUsage : public platform::UsageSource {
 public:
  LimitedProcessUsage(std::unique_ptr<platform::UsageSource> usage, platform::UsageSources& sources,
                      const platform::ProcessInformation& process)
      : usage_(std::move(usage)), sources_(sources), process_(process) {}
  bool Read(platform::UsageReading& reading) override;
  std::string Failure() const override { return usage_->Failure(); }

 private:
  std::unique_ptr<platform::UsageSource> usage_;
  platform::UsageSources& sources_;
  platform::ProcessInformation process_;
  platform::ProcessLimits limits_;
  std::optional<std::uint64_t> limitsReadAt_;
};

}  // namespace cpu
