#include "watchdog/watched_monitor.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "target/jvm_identity.h"
#include "watchdog/jvm_watch.h"
#include "watchdog/metrics_export.h"
#include "watchdog/watch_loop.h"

namespace {

// Where the process's output goes, in the process's own words (a path it
// chose), as one printable line of a bounded length.
constexpr std::size_t kWhereMost = 1000;
std::string WhereText(const std::string& where) {
  return target::CutText(where, kWhereMost, "description");
}

}  // namespace

std::string DumpsNotSavedWarning(std::uint32_t processId, const std::string& where) {
  return "DUMPS: process " + std::to_string(processId) +
         " prints its thread dumps on its standard output, which is " + WhereText(where) +
         ": the watchdog does not hold it, so they cannot be saved; the breaks still go out";
}

std::string DumpsNotSavedReason(std::uint32_t processId, const std::string& where) {
  return "DUMPS: process " + std::to_string(processId) +
         " prints its thread dumps on its standard output, which is " + WhereText(where) +
         ": the watchdog does not hold it, so they cannot be saved; with BREAK attach the JVM "
         "gives them to the watchdog through its attach socket, wherever its output goes";
}

namespace {

// The roster of a process watched by its id: the one process, whose end
// ends the watchdog.
class WatchedProcessRoster : public WatchRoster {
 public:
  WatchedProcessRoster(const MonitorRoles& roles, const WatchdogSettings& settings,
                       platform::WatchedProcess& watched, std::unique_ptr<JvmWatch> jvm)
      : roles_(roles), settings_(settings), watched_(watched), init_(roles.lifetime.IsInit()) {
    jvms_.push_back(std::move(jvm));
    // METRICS: the file is removed on every way out of the loop.
    if (settings.metricsGiven && !settings.metricsFile.empty()) {
      metrics_.emplace(roles.console, roles.folders, roles.clock, settings.metricsFile,
                       settings.cpuThreshold);
      metrics_->Watch(watched.processId(), "");
    }
  }

  std::vector<std::unique_ptr<JvmWatch>>& jvms() override { return jvms_; }
  MetricsExport* metrics() override { return metrics_ ? &*metrics_ : nullptr; }
  std::optional<int> AfterWait(std::int64_t cycle) override;

 private:
  const MonitorRoles& roles_;
  const WatchdogSettings& settings_;
  platform::WatchedProcess& watched_;
  bool init_;
  // The metrics file is removed before the process's parts end.
  std::vector<std::unique_ptr<JvmWatch>> jvms_;
  std::optional<MetricsExport> metrics_;
};

std::optional<int> WatchedProcessRoster::AfterWait(std::int64_t /*cycle*/) {
  const std::uint32_t processId = watched_.processId();
  if (watched_.HasEnded()) {
    jvms_.front()->FinishOutput();
    roles_.console.Warn("process " + std::to_string(processId) + " has ended: the watchdog ends");
    return 0;
  }
  if (init_) {
    // The duties of a namespace's first process; a stop ends it, as
    // nothing it started is to be stopped with it.
    if (const std::optional<int> signal = roles_.lifetime.StopSignalReceived())
      return 128 + *signal;
    roles_.lifetime.ReapOrphans(processId);
  } else if (KeepsStopSignals(settings_)) {
    return EndAtKeptStop(roles_.lifetime, *this);
  }
  return std::nullopt;
}

}  // namespace

int RunWatchedMonitor(const MonitorRoles& roles, const WatchdogSettings& settings,
                      platform::WatchedProcess& watched, std::int64_t cycles) {
  WatchedProcessRoster roster(roles, settings, watched,
                              JvmWatch::ForWatchedProcess(roles, settings, watched));
  return RunWatchLoop(roles.clock, roster, cycles);
}
