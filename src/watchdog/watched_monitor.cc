#include "watchdog/watched_monitor.h"

#include <optional>

#include "cpu/cpu_sampler.h"
#include "cpu/scope_source.h"
#include "watchdog/dump_asker.h"
#include "watchdog/dump_follower.h"
#include "watchdog/dump_keeper.h"
#include "watchdog/followed_process.h"
#include "watchdog/metrics_export.h"

std::string DumpsNotSavedWarning(std::uint32_t processId, const std::string& where) {
  return "DUMPS: process " + std::to_string(processId) +
         " prints its thread dumps on its standard output, which is " + where +
         ": the watchdog does not hold it, so they cannot be saved; the breaks still go out";
}

std::string DumpsNotSavedReason(std::uint32_t processId, const std::string& where) {
  return "DUMPS: process " + std::to_string(processId) +
         " prints its thread dumps on its standard output, which is " + where +
         ": the watchdog does not hold it, so they cannot be saved; with BREAK attach the JVM "
         "gives them to the watchdog through its attach socket, wherever its output goes";
}

int RunWatchedMonitor(const MonitorRoles& roles, const WatchdogSettings& settings,
                      platform::WatchedProcess& watched, std::int64_t cycles) {
  const std::uint32_t processId = watched.processId();
  const bool init = roles.lifetime.IsInit();
  // With DUMPS, the dumps are read from the process's output file where it
  // has one; its breaks then go out through the follower, which remembers
  // where the file ends just before each.
  std::optional<DumpFollower> follower;
  std::optional<FollowedProcess> followed;
  const bool attach = settings.breakRoute == BreakRoute::kAttach;
  // BREAK attach brings the dumps to the watchdog wherever the process's
  // output goes: they are saved without a follower where it is no file.
  std::optional<DumpKeeper> keeper;
  std::string where;
  if (settings.dumpsGiven) {
    // The dumps' headers name its command line as it is at the start.
    dumps::DumpOrigin origin{roles.processes.HostName(), processId, watched.CommandLine()};
    if (std::unique_ptr<platform::OutputFile> file = watched.OpenOutputFile(where)) {
      follower.emplace(roles.console, roles.clock, roles.folders, settings, std::move(origin),
                       std::move(file));
      followed.emplace(watched, *follower);
    } else if (attach) {
      keeper.emplace(roles.console, roles.folders, roles.clock, settings.dumpsFolder, settings.keep,
                     std::move(origin));
    } else {
      roles.console.Warn(DumpsNotSavedWarning(processId, where));
    }
  }
  // The requests on their way are given up (destroyed) on every way out.
  std::optional<DumpAsker> asker;
  if (attach) {
    asker.emplace(roles.console, roles.clock,
                  follower ? &follower->keeper()
                  : keeper ? &*keeper
                           : nullptr,
                  follower.has_value());
    if (keeper) asker->TellWhenNoLongerAsking(DumpsNotSavedWarning(processId, where));
  }
  TargetProcess target;
  target.processId = processId;
  cpu::ThreadScope threadScope(roles.processes, processId, settings.cpuThreshold);
  Monitor monitor(roles.console, roles.processes, roles.clock, settings, target,
                  followed ? &*followed : &watched, asker ? &*asker : nullptr,
                  settings.scope == cpu::Scope::kThread ? &threadScope : nullptr);
  if (settings.warmupMs > 0) {
    // Its warm-up counts from its start; where that cannot be told, from now.
    if (const std::optional<std::uint64_t> age = watched.AgeMs()) {
      monitor.StartedAgo(*age);
    } else {
      roles.console.Warn("WARMUP: when process " + std::to_string(processId) +
                         " started cannot be told, so its warm-up counts from now");
    }
  }
  // PROFILE: the profiles of the breaks' dumps (profile_taker.h).
  std::optional<ProfileTaker> profile;
  if (DumpKeeper* const saver = follower ? &follower->keeper()
                                : keeper ? &*keeper
                                         : nullptr;
      ProfileTaker::On(settings) && saver != nullptr) {
    monitor.TakeProfiles(profile.emplace(roles.console, roles.processes, roles.clock, roles.folders,
                                         settings, processId));
    saver->TakeProfiles(*profile);
  }
  CSystemCpuSampler sampler(
      roles.clock, roles.console,
      cpu::OpenScopeSource(roles.usage, roles.console, settings.scope, target, true, &threadScope));
  // METRICS: the file is removed on every way out of here.
  std::optional<MetricsExport> metrics;
  if (settings.metricsGiven && !settings.metricsFile.empty()) {
    metrics.emplace(roles.console, roles.folders, roles.clock, settings.metricsFile,
                    settings.cpuThreshold);
    metrics->Watch(processId, "");
  }
  const DumpKeeper* const saving = follower ? &follower->keeper() : keeper ? &*keeper : nullptr;
  for (std::int64_t cycle = 0; cycles < 0 || cycle < cycles; ++cycle) {
    const std::uint32_t rest = PeriodLeft(monitor.AdvanceRequests());
    if (follower) {
      follower->RunFor(rest);
    } else if (rest > 0) {
      roles.clock.Sleep(rest);
    }
    if (watched.HasEnded()) {
      if (follower) follower->Finish();
      roles.console.Warn("process " + std::to_string(processId) + " has ended: the watchdog ends");
      return 0;
    }
    if (init) {
      // The duties of a namespace's first process; a stop ends it, as
      // nothing it started is to be stopped with it.
      if (const std::optional<int> signal = roles.lifetime.StopSignalReceived())
        return 128 + *signal;
      roles.lifetime.ReapOrphans(processId);
    } else if (KeepsStopSignals(settings)) {
      // With BREAK attach and METRICS the stop signals are kept, so that no
      // request's trigger and no metrics file is left behind: given up and
      // removed first, then the stop acts as it would have.
      if (const std::optional<int> signal = roles.lifetime.StopSignalReceived()) {
        if (asker) asker->GiveUp();
        if (metrics) metrics->Finish();
        roles.lifetime.ReleaseStopSignals();
        return 128 + *signal;
      }
    }
    const std::int32_t usage = sampler.GetUsage();
    const std::optional<dumps::BreakCause> cause =
        monitor.Sample(usage, follower && follower->awaitingDump());
    if (follower && cause) follower->BreakSent(*cause);
    if (metrics)
      metrics->Sample(processId, usage, monitor.breaks(), saving ? saving->saved() : SavedDumps{});
  }
  return 0;
}
