/*
 * Picks where the CPU figures come from for each scope and turns usage readings into the idle,
 * kernel and user counters the sampler takes differences of. The two open functions try to open
 * the usage of a control group or process and wrap it in a source; where that fails they warn and
 * fall back to another measurement or to constant zero readings. Each later read of a share source
 * passes one usage reading through its own running counters, so successive reads depend on the
 * ones before.
 */
#include "cpu/scope_source.h"

#include <string>

#include "cpu/allowed_processors.h"

namespace cpu {
namespace {

// Nothing to measure: every reading is the same, so every figure is 0.
class NothingSource : public platform::SystemTimesSource {
 public:
  // Succeeds with the same times each time instead of failing, so that having no target is not
  // counted as readings that keep failing and the user gets no warning about it.
  bool Read(platform::CpuTimes& times) override {
    times = platform::CpuTimes{};
    return true;
  }
  std::string Failure() const override { return {}; }
};

}  // namespace

const char* const kWholeHierarchyWarning =
    "SCOPE container measures the root control group of its hierarchy, which holds every "
    "process of the machine: the watchdog runs in no container's group of its own, so the "
    "figures are the whole machine's";

std::string WholeHierarchyWarning(std::uint32_t processId) {
  if (processId == 0) return kWholeHierarchyWarning;
  return "SCOPE container measures the root control group of its hierarchy, which holds every "
         "process of the machine: process " +
         std::to_string(processId) +
         " runs in no container's group of its own, so the figures are the whole machine's";
}

// The match is exact and case-sensitive: "thread" gives kThread, "Thread" gives none.
std::optional<Scope> ScopeNamed(std::string_view word) {
  if (word == "machine") return Scope::kMachine;
  if (word == "container") return Scope::kContainer;
  if (word == "process") return Scope::kProcess;
  if (word == "thread") return Scope::kThread;
  return std::nullopt;
}

const char* ScopeName(Scope scope) {
  switch (scope) {
    case Scope::kContainer:
      return "container";
    case Scope::kProcess:
      return "process";
    case Scope::kThread:
      return "thread";
    case Scope::kMachine:
      break;
  }
  return "machine";
}

std::string_view ScopeFigure(Scope scope) {
  if (scope == Scope::kThread) return kThreadFigure;
  if (scope == Scope::kProcess) return kProcessFigure;
  return {};
}

// For example, 2,000,000 units passed with 500 thousandths of a processor allow 1,000,000; if
// 500,000 were used, idle and user each grow by 500,000, which is 50%.
platform::CpuTimes ShareCounters::Next(const platform::UsageReading& reading) {
  if (started_) {
    // Differences wrap modulo 2^64, as the sampler's do.
    const std::uint64_t mayUse = (reading.now - lastNow_) * reading.processorsThousandths / 1000u;
    // A used time that falls from 1000 to 900 wraps to 2^64 - 100, which is -100 when read as
    // signed; without the signed test below it would be cut to mayUse and show as fully busy.
    std::uint64_t used = reading.used - lastUsed_;
    // Only a time that went forward is cut; one that went back gives what
    // the formula gives, as before.
    if (capped_ && static_cast<std::int64_t>(used) > 0 && used > mayUse) used = mayUse;
    capacity_ += mayUse;
    counted_ += used;
  } else {
    // The first reading only sets the starting point. Capacity is still 0, so idle wraps below
    // zero, which is harmless because only differences between two results are used.
    counted_ = reading.used;
  }
  started_ = true;
  lastNow_ = reading.now;
  lastUsed_ = reading.used;
  const std::uint64_t idle = capacity_ - counted_;
  return platform::CpuTimes{idle, idle, counted_};
}

bool ShareTimesSource::Read(platform::CpuTimes& times) {
  platform::UsageReading reading;
  // A failed reading leaves the counters untouched, so the next good one covers the whole time
  // since the last good one.
  if (!usage_->Read(reading)) return false;
  times = counters_.Next(reading);
  return true;
}

std::string ShareTimesSource::Failure() const { return usage_->Failure(); }

std::unique_ptr<platform::SystemTimesSource> OpenScopeSource(
    platform::UsageSources& sources, platform::Console& console, Scope scope,
    const std::optional<platform::ProcessInformation>& target, bool watched, ThreadScope* threads) {
  switch (scope) {
    case Scope::kMachine:
      break;
    case Scope::kContainer: {
      // The watched process's group; the watchdog's own (0) otherwise.
      const std::uint32_t processId = watched && target ? target->processId : 0;
      std::string whyNot;
      // A null usage means the group could not be opened, and whyNot then holds the reason for the
      // warning below.
      if (auto usage = sources.OpenControlGroupUsage(processId, whyNot)) {
        if (usage->IsWholeHierarchy()) console.Warn(WholeHierarchyWarning(processId));
        return std::make_unique<ShareTimesSource>(std::move(usage));
      }
      console.Warn((processId == 0 ? std::string("SCOPE container cannot be measured here (")
                                   : "SCOPE container cannot be measured for process " +
                                         std::to_string(processId) + " (") +
                   whyNot + "): the whole machine's usage is shown instead");
      // Leaves the switch for the machine's counters at the end, unlike process and thread, which
      // return zero readings rather than show the machine's load as the JVM's.
      break;
    }
    case Scope::kProcess: {
      if (!target) return std::make_unique<NothingSource>();
      // Its share of what it may use: its affinity mask, its quota; never
      // above the whole, where it uses more than that reckons.
      if (auto usage = sources.OpenProcessUsage(*target))
        return std::make_unique<ShareTimesSource>(
            std::make_unique<LimitedProcessUsage>(std::move(usage), sources, *target),
            /*capped=*/true);
      console.Warn("SCOPE process: the JVM's processor time cannot be read; its figures are 0");
      return std::make_unique<NothingSource>();
    }
    case Scope::kThread: {
      if (!target || threads == nullptr) return std::make_unique<NothingSource>();
      if (auto usage = sources.OpenProcessUsage(*target))
        return std::make_unique<ThreadScopeSource>(std::move(usage), *threads);
      console.Warn("SCOPE thread: the JVM's processor time cannot be read; its figures are 0");
      return std::make_unique<NothingSource>();
    }
  }
  return sources.OpenSystemTimes();
}

std::unique_ptr<platform::SystemTimesSource> OpenJvmScopeSource(
    platform::UsageSources& sources, platform::Console& console, Scope scope,
    const platform::ProcessInformation& jvm, ThreadScope* threads) {
  if (scope == Scope::kContainer) {
    const std::string process = "process " + std::to_string(jvm.processId);
    std::string whyNot;
    if (auto usage = sources.OpenControlGroupUsage(jvm.processId, whyNot)) {
      if (!usage->IsWholeHierarchy()) return std::make_unique<ShareTimesSource>(std::move(usage));
      console.Warn("SCOPE container: " + process +
                   " runs in the root control group of its hierarchy, which holds every process "
                   "of the machine, not in a container's group of its own: it is measured by "
                   "SCOPE process instead");
    } else {
      console.Warn("SCOPE container cannot be measured for " + process + " (" + whyNot +
                   "): it is measured by SCOPE process instead");
    }
  }
  // Container has become process by here, so the fallback to the whole machine in OpenScopeSource
  // cannot be reached: a JVM whose time cannot be read shows 0.
  return OpenScopeSource(sources, console,
                         scope == Scope::kThread ? Scope::kThread : Scope::kProcess, jvm, true,
                         threads);
}

}  // namespace cpu
