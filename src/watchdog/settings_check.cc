#include "watchdog/settings_check.h"

#include <algorithm>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "cpu/scope.h"
#include "cpu/scope_source.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/usage.h"
#include "platform/watching.h"
#include "watchdog/all_jvms.h"
#include "watchdog/config_keys.h"
#include "watchdog/metrics_export.h"
#include "watchdog/reachable_threshold.h"
#include "watchdog/settings.h"
#include "watchdog/watched_monitor.h"

namespace {

// The lines of a report, without their line feeds; none when it is empty.
std::vector<std::string> ReportLines(const std::string& report) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < report.size()) {
    const std::size_t end = std::min(report.find('\n', at), report.size());
    if (end > at) lines.push_back(report.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

void CheckLauncher(const CheckRoles& roles, const WatchdogSettings& settings,
                   std::vector<std::string>& reasons) {
  if (!roles.files.GetEnv("JAVA_HOME")) {
    reasons.emplace_back("JAVA_HOME is not set, so the launcher " + settings.commandPath +
                         " cannot be found");
    return;
  }
  if (std::string whyNot; !roles.files.CanRun(settings.commandPath, whyNot))
    reasons.push_back("the launcher cannot be run: " + whyNot);
}

void CheckWatched(const CheckRoles& roles, const WatchdogSettings& settings,
                  std::vector<std::string>& reasons) {
  platform::WatchedProcess& watched = *roles.watched;
  const std::string process = "process " + std::to_string(watched.processId());
  if (settings.breakRoute == BreakRoute::kAttach) {
    // The dumps come through the attach socket, whatever the output is; a
    // JVM whose socket is up needs no SIGQUIT (-Xrs).
    std::string report;
    const bool works = watched.CheckAttach(report);
    for (const std::string& line : ReportLines(report)) {
      if (works) {
        roles.console.Warn("BREAK attach: " + line);
      } else {
        reasons.push_back("BREAK attach: " + line);
      }
    }
    if (!works && report.empty())
      reasons.push_back("BREAK attach: " + process + " cannot be asked");
    return;
  }
  if (!watched.CatchesBreak()) {
    reasons.push_back(watched.HasEnded() ? process + " has ended"
                                         : process +
                                               " does not catch SIGQUIT now, which "
                                               "would end it: no break would be sent");
  }
  if (!settings.dumpsGiven) return;
  std::string where;
  if (!watched.OpenOutputFile(where))
    reasons.push_back(DumpsNotSavedReason(watched.processId(), where));
}

// Whether a missing folder whose folder above is `above` can be made by this
// user, looked at without making it: the nearest folder above it that
// stands must let this user make folders and files in it (those made below
// it are then this user's own). `whyNot` says why not.
bool CanBeMade(platform::Folders& folders, std::string above, std::string& whyNot) {
  while (!above.empty()) {
    std::string next;
    switch (folders.LookAtFolder(above, next, whyNot)) {
      case platform::PathState::kFolder:
        return true;
      case platform::PathState::kClosedFolder:
      case platform::PathState::kNotFolder:
        return false;
      case platform::PathState::kMissing:
        break;
    }
    // Each step names a shorter path, so the walk ends.
    if (next.size() >= above.size()) break;
    above = std::move(next);
  }
  // Nothing above it stands (a drive that is not there): `whyNot` is of
  // the last path looked at.
  return false;
}

// Whether `folder` takes a file: it is held as a run holds it (not made),
// and one is written there under a temporary name, renamed and removed. A
// warning its holding gives is told, prefixed with `key`.
bool TakesFiles(const CheckRoles& roles, std::string_view key, const std::string& folder,
                std::string& whyNot) {
  std::string warning;
  const std::shared_ptr<platform::HeldFolder> held =
      roles.folders.HoldFolder(folder, false, warning, whyNot);
  if (!warning.empty()) roles.console.Warn(std::string(key) + ": " + warning);
  return held && held->WriteFileWhole(kFolderProbeName, "", whyNot) &&
         held->RemoveFile(kFolderProbeName, whyNot);
}

void CheckDumpsFolder(const CheckRoles& roles, const WatchdogSettings& settings,
                      std::vector<std::string>& reasons) {
  if (!settings.dumpsGiven) return;
  std::string whyNot;
  if (settings.dumpsFolder.empty()) {
    reasons.emplace_back("the DUMPS folder cannot be written: no folder is named");
    return;
  }
  // A missing folder is not made: a check changes nothing, and the
  // settings may yet prove not ready.
  std::string above;
  switch (roles.folders.LookAtFolder(settings.dumpsFolder, above, whyNot)) {
    case platform::PathState::kMissing:
      if (!CanBeMade(roles.folders, above, whyNot))
        reasons.push_back("the DUMPS folder is missing and cannot be made: " + whyNot);
      return;
    case platform::PathState::kNotFolder:
      reasons.push_back("the DUMPS folder cannot be written: " + whyNot);
      return;
    case platform::PathState::kFolder:
    case platform::PathState::kClosedFolder:
      break;
  }
  // One that stands is asked to take a file, as a dump is saved.
  if (!TakesFiles(roles, "DUMPS", settings.dumpsFolder, whyNot))
    reasons.push_back("the DUMPS folder cannot be written: " + whyNot);
}

// METRICS: the file's folder must stand (it is not made) and take a file,
// written as the metrics are.
void CheckMetricsFile(const CheckRoles& roles, const WatchdogSettings& settings,
                      std::vector<std::string>& reasons) {
  if (!settings.metricsGiven || settings.metricsFile.empty()) return;
  const FolderAndName where = SplitFilePath(settings.metricsFile, roles.folders.PathSeparators());
  if (where.name.empty()) {
    reasons.push_back("METRICS " + settings.metricsFile + " names a folder, not a file");
    return;
  }
  std::string above;
  std::string whyNot;
  if (roles.folders.LookAtFolder(where.folder, above, whyNot) == platform::PathState::kMissing) {
    reasons.push_back("the METRICS file's folder is missing (it is not made): " + whyNot);
    return;
  }
  if (!TakesFiles(roles, "METRICS", where.folder, whyNot))
    reasons.push_back("the METRICS file cannot be written: " + whyNot);
}

// A CPU the figure can never reach (SCOPE thread where the JVM may use
// less than a processor) is told. The JVM's limits are a watched process's,
// or the watchdog's own, which the JVM it starts inherits.
void CheckThresholdReachable(const CheckRoles& roles, const WatchdogSettings& settings) {
  const std::uint32_t of = roles.watched != nullptr ? roles.watched->processId() : 0;
  if (const std::string warning =
          UnreachableThresholdWarning(roles.usage, of, settings.scope, settings.cpuThreshold);
      !warning.empty())
    roles.console.Warn(warning);
}

void CheckScope(const CheckRoles& roles, const WatchdogSettings& settings,
                std::vector<std::string>& reasons) {
  switch (settings.scope) {
    case cpu::Scope::kMachine: {
      const std::unique_ptr<platform::SystemTimesSource> source = roles.usage.OpenSystemTimes();
      platform::CpuTimes times;
      if (!source) {
        reasons.emplace_back("SCOPE machine: the machine's processor times cannot be read");
      } else if (!source->Read(times)) {
        reasons.push_back("SCOPE machine: " + source->Failure());
      }
      break;
    }
    case cpu::Scope::kContainer: {
      // A watched process's group, or the watchdog's own (0).
      const std::uint32_t of = roles.watched != nullptr ? roles.watched->processId() : 0;
      const std::string where =
          of != 0 ? " for process " + std::to_string(of) + ": " : std::string(" here: ");
      std::string whyNot;
      const std::unique_ptr<platform::UsageSource> source =
          roles.usage.OpenControlGroupUsage(of, whyNot);
      platform::UsageReading reading;
      if (!source) {
        reasons.push_back("SCOPE container cannot be measured" + where + whyNot);
      } else if (!source->Read(reading)) {
        reasons.push_back("SCOPE container cannot be measured" + where + source->Failure());
      } else if (source->IsWholeHierarchy()) {
        // Measurable, but the machine: told as a run would tell it.
        roles.console.Warn(cpu::WholeHierarchyWarning(of));
      }
      break;
    }
    case cpu::Scope::kProcess:
    case cpu::Scope::kThread: {
      // The JVM's processor time: there is none before it runs.
      if (roles.watched == nullptr) break;
      platform::ProcessInformation process;
      process.processId = roles.watched->processId();
      const std::unique_ptr<platform::UsageSource> source = roles.usage.OpenProcessUsage(process);
      platform::UsageReading reading;
      if (!source || !source->Read(reading))
        reasons.push_back(std::string("SCOPE ") + cpu::ScopeName(settings.scope) +
                          ": the processor time of process " + std::to_string(process.processId) +
                          " cannot be read");
      break;
    }
  }
}

}  // namespace

int CheckSettings(const CheckRoles& roles, const std::string& path,
                  const WatchdogSettings& settings, std::size_t warned) {
  std::vector<std::string> reasons;
  if (warned > 0) {
    reasons.push_back(path + ": " + std::to_string(warned) +
                      (warned == 1 ? " warning" : " warnings") +
                      " above, of settings that do not do what they seem to");
  }
  if (roles.watched != nullptr) {
    CheckWatched(roles, settings, reasons);
  } else if (!settings.allJvms) {
    CheckLauncher(roles, settings, reasons);
  }
  CheckDumpsFolder(roles, settings, reasons);
  CheckMetricsFile(roles, settings, reasons);
  if (!settings.allJvms) {
    CheckScope(roles, settings, reasons);
    CheckThresholdReachable(roles, settings);
  } else if (const std::string refusal = AllJvmsRefusal(settings); !refusal.empty()) {
    reasons.push_back(refusal);
  } else if (roles.search != nullptr && roles.watching != nullptr) {
    if (const std::string pause = AllJvmsPauseLine(settings); !pause.empty())
      roles.console.Warn("--all: " + pause);
    // Each JVM's scope is its own: what each would be measured by.
    for (const std::string& line :
         DescribeJvms(*roles.search, *roles.watching, roles.folders, roles.usage, settings))
      roles.console.Warn("--all: " + line);
  }
  // The sample lines keep their label, which does not say it.
  if (settings.scope == cpu::Scope::kThread)
    roles.console.Warn("SCOPE thread: the figure (the sample lines' CPU System) is " +
                       std::string(cpu::kThreadFigure));
  for (const std::string& reason : reasons) roles.console.Warn("not ready: " + reason);
  // The bound on the folder's bytes, which applies without its key too.
  if (settings.dumpsGiven && KeepBytesInForce(settings) > 0) {
    roles.console.Print("DUMPS: the dump files are kept within " +
                        BytesText(KeepBytesInForce(settings)) +
                        " (KEEPBYTES), the oldest breaks removed first\n");
  }
  roles.console.Print(
      path + (reasons.empty() ? ": the settings are ready\n" : ": the settings are not ready\n"));
  return reasons.empty() ? 0 : 1;
}
