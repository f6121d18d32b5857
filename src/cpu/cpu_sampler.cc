#include "cpu/cpu_sampler.h"

#include <memory>

#include "cpu/failed_readings.h"

// What every sampler of the program shares, or what one with its own
// readings keeps.
struct CpuSamplerState {
  // The processor-time counters; null when the machine has none.
  std::unique_ptr<platform::SystemTimesSource> source;
  // Samplers alive; the counters are released when the last one goes.
  int samplers = 0;
  cpu::Measurements measurements;
  cpu::FailedReadings failures;
};

namespace {

CpuSamplerState& Shared() {
  static CpuSamplerState state;
  return state;
}

}  // namespace

CSystemCpuSampler::CSystemCpuSampler(platform::Clock& clock, platform::Console& console,
                                     platform::UsageSources& sources)
    : clock_(clock), console_(console) {
  CpuSamplerState& shared = Shared();
  if (shared.samplers++ == 0 && !shared.source) shared.source = sources.OpenSystemTimes();
  shared.measurements.tickStamp = clock_.TickCount();
}

CSystemCpuSampler::CSystemCpuSampler(platform::Clock& clock, platform::Console& console,
                                     std::unique_ptr<platform::SystemTimesSource> source)
    : clock_(clock), console_(console) {
  CpuSamplerState& shared = Shared();
  // A source that could not be opened is not asked for again.
  if (shared.samplers++ == 0 && !shared.source) shared.source = std::move(source);
  shared.measurements.tickStamp = clock_.TickCount();
}

CSystemCpuSampler::CSystemCpuSampler(platform::Clock& clock, platform::Console& console,
                                     std::unique_ptr<platform::SystemTimesSource> source,
                                     OwnReadings /*own*/)
    : clock_(clock), console_(console), own_(std::make_unique<CpuSamplerState>()) {
  own_->source = std::move(source);
  own_->samplers = 1;
  own_->measurements.tickStamp = clock_.TickCount();
}

CSystemCpuSampler::~CSystemCpuSampler() {
  if (own_) return;
  CpuSamplerState& shared = Shared();
  if (--shared.samplers == 0) shared.source.reset();
}

void CSystemCpuSampler::ResetSharedState() { Shared() = CpuSamplerState{}; }

std::int32_t CSystemCpuSampler::GetUsage() {
  CpuSamplerState& shared = own_ ? *own_ : Shared();
  cpu::Measurements& state = shared.measurements;
  std::int32_t cached = 0;
  {
    const std::lock_guard<std::mutex> guard(lock_);
    cached = state.cachedUsage;
  }
  if (!cpu::GatePasses(state.tickStamp, clock_.TickCount())) return cached;

  const std::uint64_t now = clock_.SystemTime();
  // Without counters every reading is three zeros.
  platform::CpuTimes reading;
  const bool readingValid = !shared.source || shared.source->Read(reading);

  std::int32_t usage = 0;
  bool tell = false;
  {
    const std::lock_guard<std::mutex> guard(lock_);
    // A failed reading counts as no time passed since the last one.
    if (!readingValid) reading = state.baseline;
    usage = cpu::ApplyMeasurement(state, now, reading);
    tell = shared.failures.Record(readingValid);
  }
  if (tell) console_.Warn(cpu::FailedReadingsWarning(shared.source->Failure()));
  state.tickStamp = clock_.TickCount();
  return usage;
}
