/*
 * Runs a table of flags, rates and processor counts through JobCapThousandths and compares each
 * result, nullopt included, with the cap expected in thousandths of a processor.
 */
#include "win32/job_cpu_rate.h"

#include <gtest/gtest.h>

namespace {

using platform::JobCapThousandths;
using platform::kJobCpuRateEnable;
using platform::kJobCpuRateHardCap;
using platform::kJobCpuRateMinMaxRate;

// MinRate and MaxRate as the union holds them.
constexpr std::uint32_t MinMax(std::uint32_t minRate, std::uint32_t maxRate) {
  // The shift binds tighter than the or: MinMax(1000, 5000) is 5000 * 65536 + 1000 = 327,681,000.
  // A minRate above 16 bits would spill into MaxRate.
  return minRate | maxRate << 16;
}

TEST(JobCapThousandthsTest, TheHardCapOrTheMaxRateOfEveryProcessor) {
  struct Case {
    const char* what;
    std::uint32_t flags;
    std::uint32_t rate;
    std::uint32_t processors;
    std::optional<std::uint32_t> cap;
  };
  // The first row works out as 2500 * 8 / 10 = 2000, two whole processors; the rates 10000 and
  // 10001 stand on either side of the upper bound.
  const Case cases[] = {
      {"a hard cap of 25 % of 8 processors", kJobCpuRateEnable | kJobCpuRateHardCap, 2500, 8, 2000},
      {"6.25 % of 8: half a processor", kJobCpuRateEnable | kJobCpuRateHardCap, 625, 8, 500},
      {"all of it", kJobCpuRateEnable | kJobCpuRateHardCap, 10000, 4, 4000},
      {"MaxRate 50 % of 4, MinRate 10 %", kJobCpuRateEnable | kJobCpuRateMinMaxRate,
       MinMax(1000, 5000), 4, 2000},
      {"MaxRate 50 % of 4, no MinRate", kJobCpuRateEnable | kJobCpuRateMinMaxRate, MinMax(0, 5000),
       4, 2000},
      {"MinRate alone bounds nothing", kJobCpuRateEnable | kJobCpuRateMinMaxRate, MinMax(5000, 0),
       4, std::nullopt},
      {"not enabled", kJobCpuRateHardCap, 2500, 8, std::nullopt},
      {"weight-based", kJobCpuRateEnable | 0x2, 5, 8, std::nullopt},
      {"a rate of 0", kJobCpuRateEnable | kJobCpuRateHardCap, 0, 8, std::nullopt},
      {"a rate above the whole", kJobCpuRateEnable | kJobCpuRateHardCap, 10001, 8, std::nullopt},
      {"no processor counted: one", kJobCpuRateEnable | kJobCpuRateHardCap, 5000, 0, 500},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, so `what` tells which rows failed.
  for (const Case& c : cases)
    EXPECT_EQ(JobCapThousandths(c.flags, c.rate, c.processors), c.cap) << c.what;
}

}  // namespace
