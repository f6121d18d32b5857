#include "watchdog/all_monitor.h"

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "target/jvm_pattern.h"
#include "watchdog/identify_jvm.h"
#include "watchdog/jvm_watch.h"
#include "watchdog/metrics_export.h"
#include "watchdog/watch_loop.h"

const char* const kAllNotAvailable =
    "--all is not available on this system: it has no way to find the JVMs that run on it";

std::string WatchingLine(const std::string& label) { return "watching " + label; }

std::string EndedLine(const std::string& label) {
  return label + " has ended: it is no longer watched";
}

std::string RefusedLine(std::uint32_t processId, const std::string& why) {
  return "process " + std::to_string(processId) + " cannot be watched (" + why +
         "): it is left alone while it runs";
}

std::string NotMatchedLine(const std::string& label, const std::string& pattern) {
  return label + " is not watched: JVMS " + pattern + " does not match it";
}

namespace {

// The status of a usage error (startup.h's kUsageError).
constexpr int kNotAvailableStatus = 2;

// The roster of every JVM: the search, the JVMs watched, those left alone.
class AllJvmsRoster : public WatchRoster {
 public:
  AllJvmsRoster(const MonitorRoles& roles, const WatchdogSettings& settings,
                std::unique_ptr<platform::JvmSearch> search)
      : roles_(roles),
        settings_(settings),
        search_(std::move(search)),
        init_(roles.lifetime.IsInit()) {
    // METRICS: the file is removed on every way out of the loop.
    if (settings.metricsGiven && !settings.metricsFile.empty()) {
      metrics_.emplace(roles.console, roles.folders, roles.clock, settings.metricsFile,
                       settings.cpuThreshold);
    }
  }

  std::vector<std::unique_ptr<JvmWatch>>& jvms() override { return jvms_; }
  MetricsExport* metrics() override { return metrics_ ? &*metrics_ : nullptr; }

  std::optional<int> AfterWait(std::int64_t /*cycle*/) override {
    if (const std::optional<int> status = Stopped()) return status;
    if (init_) roles_.lifetime.ReapOrphans(0);
    std::erase_if(jvms_, [this](const std::unique_ptr<JvmWatch>& jvm) { return Ended(*jvm); });
    return std::nullopt;
  }

  void AfterSamples(std::int64_t cycle) override {
    // Once every JVM's sample is in.
    if (metrics_) metrics_->WriteWhenDue();
    if (cycle % kSearchPeriods == kSearchPeriods - 1) Search();
  }

  // A stop signal: the status to end with. As a namespace's first process
  // the watchdog keeps them for ever and simply ends (its parts clean up as
  // they end); otherwise EndAtKeptStop.
  std::optional<int> Stopped() {
    if (!init_) return EndAtKeptStop(roles_.lifetime, *this);
    if (const std::optional<int> signal = roles_.lifetime.StopSignalReceived())
      return 128 + *signal;
    return std::nullopt;
  }

  // Takes on each JVM the search finds that is not known yet.
  void Search() {
    const std::vector<std::uint32_t> found = search_->Scan();
    // A process left alone is known by its id and start time until the
    // search no longer finds it: the id may name another process since
    // (one that ended between two searches, its id taken again).
    std::erase_if(left_, [this, &found](const auto& left) {
      return std::find(found.begin(), found.end(), left.first) == found.end() ||
             search_->StartTime(left.first) != left.second;
    });
    for (const std::uint32_t processId : found) {
      if (left_.contains(processId) || Watched(processId)) continue;
      TakeOn(processId);
    }
  }

 private:
  bool Watched(std::uint32_t processId) const {
    return std::any_of(jvms_.begin(), jvms_.end(),
                       [processId](const auto& jvm) { return jvm->processId() == processId; });
  }

  void TakeOn(std::uint32_t processId) {
    platform::WatchRefusal refusal = platform::WatchRefusal::kNone;
    std::string why;
    std::unique_ptr<platform::WatchedProcess> process =
        roles_.watching.Watch(processId, refusal, why);
    if (!process) {
      switch (refusal) {
        case platform::WatchRefusal::kNoSuchProcess:
        case platform::WatchRefusal::kEnded:
          // Gone since the search found it.
          return;
        case platform::WatchRefusal::kOwn:
          break;
        default:
          roles_.console.Warn(RefusedLine(processId, why));
          break;
      }
      LeaveAlone(processId);
      return;
    }
    std::string commandLine;
    const target::JvmIdentity identity = IdentifyJvm(*process, roles_.folders, commandLine);
    const std::string label = target::IdentityLabel(identity);
    if (settings_.jvmsGiven && !target::JvmMatches(settings_.jvmsPattern, identity, commandLine)) {
      roles_.console.Warn(NotMatchedLine(label, settings_.jvmsPattern));
      LeaveAlone(processId);
      return;
    }
    roles_.console.Warn(WatchingLine(label));
    jvms_.push_back(
        JvmWatch::ForEachJvm(roles_, settings_, std::move(process), identity, commandLine));
    if (metrics_) metrics_->Watch(processId, target::ContainerIdText(identity.container));
  }

  void LeaveAlone(std::uint32_t processId) {
    left_.emplace(processId, search_->StartTime(processId));
  }

  // Whether `jvm` has ended: then what is left of its output is read, its
  // requests are given up, its figures leave the metrics file, and that is
  // told.
  bool Ended(JvmWatch& jvm) {
    if (!jvm.watched()->HasEnded()) return false;
    jvm.FinishOutput();
    jvm.GiveUpRequests();
    if (metrics_) metrics_->Drop(jvm.processId());
    roles_.console.Warn(EndedLine(jvm.label()));
    return true;
  }

  const MonitorRoles& roles_;
  const WatchdogSettings& settings_;
  std::unique_ptr<platform::JvmSearch> search_;
  bool init_;
  // The processes left alone (refused, the watchdog itself, not matched):
  // their ids and start times.
  std::map<std::uint32_t, std::uint64_t> left_;
  // The metrics file is removed before the JVMs' parts end.
  std::vector<std::unique_ptr<JvmWatch>> jvms_;
  std::optional<MetricsExport> metrics_;
};

}  // namespace

int RunAllMonitor(const MonitorRoles& roles, const WatchdogSettings& settings,
                  std::int64_t cycles) {
  std::unique_ptr<platform::JvmSearch> search = roles.watching.SearchJvms();
  if (!search) {
    roles.console.Warn(kAllNotAvailable);
    return kNotAvailableStatus;
  }
  AllJvmsRoster roster(roles, settings, std::move(search));
  // A stop that came already acts before anything is watched.
  if (const std::optional<int> status = roster.Stopped()) return *status;
  roster.Search();
  return RunWatchLoop(roles.clock, roster, cycles);
}
