// The machine-wide CPU usage: the share of all processors' time spent busy, in
// whole percent, averaged over the last five measurements. A measurement is
// taken only when more than 200 ms have passed since the previous one ended;
// other calls give the last average again. Readings that keep failing are
// told on the standard error stream (see failed_readings.h).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "cpu/cpu_arithmetic.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/usage.h"

// A sampler's measurements and the source they are read from.
struct CpuSamplerState;

class CSystemCpuSampler {
 public:
  // Asks for a sampler that keeps its readings apart from every other's.
  struct OwnReadings {};

  // Reads the machine's counters, opened from `sources` by the program's
  // first sampler.
  CSystemCpuSampler(platform::Clock& clock, platform::Console& console,
                    platform::UsageSources& sources);
  // Takes its readings from `source` (that of the configured scope; none
  // when it could not be opened) when it is the first sampler of the program.
  CSystemCpuSampler(platform::Clock& clock, platform::Console& console,
                    std::unique_ptr<platform::SystemTimesSource> source);
  // --all: one sampler for each JVM, each with its own source, baseline,
  // average and failed readings; the program's shared ones are not touched.
  CSystemCpuSampler(platform::Clock& clock, platform::Console& console,
                    std::unique_ptr<platform::SystemTimesSource> source, OwnReadings own);
  ~CSystemCpuSampler();
  CSystemCpuSampler(const CSystemCpuSampler&) = delete;
  CSystemCpuSampler& operator=(const CSystemCpuSampler&) = delete;

  // The smoothed usage in percent; 0 until a baseline and one more
  // measurement exist.
  std::int32_t GetUsage();

  // The measurements are kept once for the whole program, shared by every
  // sampler; this starts them afresh. Only while no sampler exists.
  static void ResetSharedState();

 private:
  platform::Clock& clock_;
  platform::Console& console_;
  // Its own measurements (OwnReadings); null: the program's shared ones.
  std::unique_ptr<CpuSamplerState> own_;
  // Guards the shared measurements for this object's callers.
  std::mutex lock_;
};
