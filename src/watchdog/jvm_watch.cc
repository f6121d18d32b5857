#include "watchdog/jvm_watch.h"

#include <limits>
#include <utility>

#include "cpu/scope_source.h"
#include "watchdog/watched_monitor.h"

std::unique_ptr<JvmWatch> JvmWatch::ForStartedJvm(const MonitorRoles& roles,
                                                  const WatchdogSettings& settings,
                                                  std::optional<TargetProcess> started,
                                                  std::unique_ptr<platform::OutputPipe> output) {
  const TargetProcess target = started ? *started : TargetProcess{};
  std::unique_ptr<JvmWatch> jvm(new JvmWatch(roles.console, target.processId));
  if (output) {
    // The dumps' headers name the command line the JVM was started with.
    jvm->relay_.emplace(roles.console, roles.clock, roles.folders, settings,
                        dumps::DumpOrigin{roles.processes.HostName(), target.processId,
                                          LaunchedCommandLine(settings.parameters)},
                        std::move(output), roles.processes.StandardStreamsAreOneFile());
    // The watchdog's own lines go through the relay, between the JVM's lines.
    jvm->console_ = &jvm->relay_->console();
  }
  platform::Console& console = *jvm->console_;
  // BREAK attach: the requests on their way are given up (destroyed) when
  // the watch ends.
  if (settings.breakRoute == BreakRoute::kAttach) {
    jvm->asker_.emplace(console, roles.clock, jvm->relay_ ? &jvm->relay_->keeper() : nullptr,
                        jvm->relay_.has_value());
  }
  jvm->threadScope_.emplace(roles.processes, target.processId, settings.cpuThreshold);
  const bool byThread = settings.scope == cpu::Scope::kThread && started;
  jvm->monitor_.emplace(console, roles.processes, roles.clock, settings, started, nullptr,
                        jvm->asker_ ? &*jvm->asker_ : nullptr,
                        byThread ? &*jvm->threadScope_ : nullptr);
  if (started && jvm->relay_) jvm->TakeProfiles(roles, settings, &jvm->relay_->keeper());
  jvm->sampler_.emplace(roles.clock, console,
                        cpu::OpenScopeSource(roles.usage, console, settings.scope, started, false,
                                             &*jvm->threadScope_));
  return jvm;
}

std::unique_ptr<JvmWatch> JvmWatch::ForWatchedProcess(const MonitorRoles& roles,
                                                      const WatchdogSettings& settings,
                                                      platform::WatchedProcess& watched) {
  std::unique_ptr<JvmWatch> jvm(new JvmWatch(roles.console, watched.processId()));
  jvm->watched_ = &watched;
  // The dumps' headers name its command line as it is at the start.
  dumps::DumpOrigin origin;
  if (settings.dumpsGiven)
    origin = {roles.processes.HostName(), watched.processId(), watched.CommandLine()};
  jvm->WatchRunning(roles, settings, std::move(origin), 0);
  TargetProcess target;
  target.processId = watched.processId();
  jvm->sampler_.emplace(roles.clock, roles.console,
                        cpu::OpenScopeSource(roles.usage, roles.console, settings.scope, target,
                                             true, &*jvm->threadScope_));
  return jvm;
}

std::unique_ptr<JvmWatch> JvmWatch::ForEachJvm(const MonitorRoles& roles,
                                               const WatchdogSettings& settings,
                                               std::unique_ptr<platform::WatchedProcess> watched,
                                               const target::JvmIdentity& identity,
                                               const std::string& commandLine) {
  std::unique_ptr<JvmWatch> jvm(new JvmWatch(roles.console, watched->processId()));
  jvm->owned_ = std::move(watched);
  jvm->watched_ = jvm->owned_.get();
  jvm->named_.emplace(roles.console, target::IdentityLabel(identity));
  jvm->console_ = &*jvm->named_;
  jvm->recordOnly_ = true;
  // The dumps' headers name it, and its command line as it was when found.
  dumps::DumpOrigin origin;
  if (settings.dumpsGiven) {
    origin = {roles.processes.HostName(), jvm->processId_, commandLine};
    origin.identity = identity;
  }
  // KEEP of each JVM's files, and a bound for the folder, which keeps the
  // dumps of JVMs that have ended from piling up.
  const std::int32_t folderMost =
      settings.keep <= 0 ? 0
      : settings.keep > std::numeric_limits<std::int32_t>::max() / kFolderKeepsPerKeep
          ? std::numeric_limits<std::int32_t>::max()
          : settings.keep * kFolderKeepsPerKeep;
  jvm->WatchRunning(roles, settings, std::move(origin), folderMost);
  // The sample lines name the JVM in their own form.
  jvm->monitor_->NameInSampleLines(roles.console, jvm->named_->label());
  TargetProcess target;
  target.processId = jvm->processId_;
  jvm->sampler_.emplace(roles.clock, *jvm->console_,
                        cpu::OpenJvmScopeSource(roles.usage, *jvm->console_, settings.scope, target,
                                                &*jvm->threadScope_),
                        CSystemCpuSampler::OwnReadings{});
  return jvm;
}

void JvmWatch::WatchRunning(const MonitorRoles& roles, const WatchdogSettings& settings,
                            dumps::DumpOrigin origin, std::int32_t folderMost) {
  platform::WatchedProcess& watched = *watched_;
  platform::Console& console = *console_;
  // With DUMPS, the dumps are read from the process's output file where it
  // has one; its breaks then go out through the follower, which remembers
  // where the file ends just before each.
  const bool attach = settings.breakRoute == BreakRoute::kAttach;
  // BREAK attach brings the dumps to the watchdog wherever the process's
  // output goes: they are saved without a follower where it is no file.
  std::string where;
  if (settings.dumpsGiven) {
    if (std::unique_ptr<platform::OutputFile> file = watched.OpenOutputFile(where)) {
      follower_.emplace(console, roles.clock, roles.folders, settings, std::move(origin),
                        std::move(file));
      followed_.emplace(watched, *follower_);
      if (folderMost > 0) follower_->keeper().CountEachProcess(folderMost);
    } else if (attach) {
      keeper_.emplace(console, roles.folders, roles.clock, settings.dumpsFolder, settings.keep,
                      std::move(origin));
      keeper_->BoundBytes(KeepBytesInForce(settings));
      if (folderMost > 0) keeper_->CountEachProcess(folderMost);
    } else {
      console.Warn(DumpsNotSavedWarning(processId_, where));
    }
  }
  // A dump of a JVM the watchdog did not start reaches its output printable,
  // and with --all not at all where it could not be saved.
  DumpKeeper* const keeper = follower_ ? &follower_->keeper() : keeper_ ? &*keeper_ : nullptr;
  if (keeper != nullptr)
    keeper->WhenNotSaved(settings.allJvms ? UnsavedDump::kNotPrinted : UnsavedDump::kPrintable);
  // The requests on their way are given up (destroyed) when the watch ends.
  if (attach) {
    asker_.emplace(console, roles.clock, keeper, follower_.has_value());
    asker_->PrintDumpsPrintable();
    if (keeper_) asker_->TellWhenNoLongerAsking(DumpsNotSavedWarning(processId_, where));
  }
  TargetProcess target;
  target.processId = processId_;
  threadScope_.emplace(roles.processes, processId_, settings.cpuThreshold);
  monitor_.emplace(console, roles.processes, roles.clock, settings, target,
                   followed_ ? &*followed_ : &watched, asker_ ? &*asker_ : nullptr,
                   settings.scope == cpu::Scope::kThread ? &*threadScope_ : nullptr);
  if (settings.warmupMs > 0) {
    // Its warm-up counts from its start; where that cannot be told, from now.
    if (const std::optional<std::uint64_t> age = watched.AgeMs()) {
      monitor_->StartedAgo(*age);
    } else {
      console.Warn("WARMUP: when process " + std::to_string(processId_) +
                   " started cannot be told, so its warm-up counts from now");
    }
  }
  TakeProfiles(roles, settings, keeper);
}

void JvmWatch::TakeProfiles(const MonitorRoles& roles, const WatchdogSettings& settings,
                            DumpKeeper* saver) {
  // A profile is made of the dumps saved: none without a keeper.
  if (!ProfileTaker::On(settings) || saver == nullptr) return;
  monitor_->TakeProfiles(
      profile_.emplace(*console_, roles.processes, roles.folders, settings, processId_));
  saver->TakeProfiles(*profile_);
}

JvmWatch::~JvmWatch() = default;

void JvmWatch::WaitFor(std::uint32_t milliseconds) {
  if (relay_) {
    relay_->RunFor(milliseconds);
  } else if (follower_) {
    follower_->RunFor(milliseconds);
  }
}

void JvmWatch::TakeWhatCame() {
  if (follower_) follower_->TakeWhatCame();
}

void JvmWatch::Sample(MetricsExport* metrics) {
  const std::int32_t usage = sampler_->GetUsage();
  const bool awaiting = relay_ ? relay_->awaitingDump() : follower_ && follower_->awaitingDump();
  const std::optional<dumps::BreakCause> cause = monitor_->Sample(usage, awaiting);
  if (cause) {
    if (relay_) {
      relay_->BreakSent(*cause);
    } else if (follower_) {
      follower_->BreakSent(*cause);
    }
  }
  if (metrics == nullptr) return;
  const DumpKeeper* const saving = relay_      ? &relay_->keeper()
                                   : follower_ ? &follower_->keeper()
                                   : keeper_   ? &*keeper_
                                               : nullptr;
  const SavedDumps saved = saving ? saving->saved() : SavedDumps{};
  if (recordOnly_) {
    metrics->Record(processId_, usage, monitor_->breaks(), saved);
  } else {
    metrics->Sample(processId_, usage, monitor_->breaks(), saved);
  }
}

void JvmWatch::FinishOutput() {
  if (relay_) relay_->Finish();
  if (follower_) follower_->Finish();
}

void JvmWatch::GiveUpRequests() {
  if (asker_) asker_->GiveUp();
}
