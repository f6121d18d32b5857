// One JVM the watchdog watches, with everything its rule needs: its scope's
// sampler, the monitor (the rule, the pause, the warm-up, the busiest
// threads, the break's route), SCOPE thread's two stages, the requests
// through its attach socket on their way, what becomes of its dumps (the
// relay of a started JVM's output, the follower of a watched process's
// output file, or a keeper of its own) and its figures in the metrics file.
// The loop (watch_loop.h) drives any number of them, a period at a time; a
// started JVM and --pid are the one-JVM cases, --all has one for each JVM.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "cpu/cpu_sampler.h"
#include "cpu/thread_scope.h"
#include "platform/watching.h"
#include "target/jvm_identity.h"
#include "watchdog/dump_asker.h"
#include "watchdog/dump_follower.h"
#include "watchdog/dump_keeper.h"
#include "watchdog/followed_process.h"
#include "watchdog/jvm_console.h"
#include "watchdog/metrics_export.h"
#include "watchdog/monitor.h"
#include "watchdog/profile_taker.h"
#include "watchdog/relay.h"
#include "watchdog/settings.h"

class JvmWatch {
 public:
  // The JVM the watchdog started (`started`; none when it could not be
  // started), with DUMPS `output`, its standard output and error (Relay).
  static std::unique_ptr<JvmWatch> ForStartedJvm(const MonitorRoles& roles,
                                                 const WatchdogSettings& settings,
                                                 std::optional<TargetProcess> started,
                                                 std::unique_ptr<platform::OutputPipe> output);
  // A running process watched by its id (--pid), held by the caller.
  static std::unique_ptr<JvmWatch> ForWatchedProcess(const MonitorRoles& roles,
                                                     const WatchdogSettings& settings,
                                                     platform::WatchedProcess& watched);
  // One of every JVM (--all), held from now on by the watch: every line
  // about it names it (`identity`, NamedJvmConsole), its sampler keeps
  // readings of its own, SCOPE container measures its own control group
  // (cpu::OpenJvmScopeSource), its dump files' headers name it, and KEEP
  // counts its own dump files in a folder that the dumps of every JVM share
  // (at most KEEP × kFolderKeepsPerKeep files in all).
  static std::unique_ptr<JvmWatch> ForEachJvm(const MonitorRoles& roles,
                                              const WatchdogSettings& settings,
                                              std::unique_ptr<platform::WatchedProcess> watched,
                                              const target::JvmIdentity& identity,
                                              const std::string& commandLine);

  ~JvmWatch();
  JvmWatch(const JvmWatch&) = delete;
  JvmWatch& operator=(const JvmWatch&) = delete;

  std::uint32_t processId() const { return processId_; }
  // --all: the JVM as its lines name it (target::IdentityLabel); else
  // empty.
  std::string label() const { return named_ ? named_->label() : std::string(); }
  // The console its lines go through (the relay's, between the JVM's lines;
  // one that names the JVM with --all).
  platform::Console& console() { return *console_; }
  // The relay of a started JVM's output (DUMPS), or null.
  Relay* relay() { return relay_ ? &*relay_ : nullptr; }
  // The process watched by its id (--pid, --all), or null.
  platform::WatchedProcess* watched() { return watched_; }

  // At the start of a period: the requests on their way advanced
  // (Monitor::AdvanceRequests, within `mostMs`); the milliseconds that
  // took.
  std::uint32_t AdvanceRequests(std::uint32_t mostMs) { return monitor_->AdvanceRequests(mostMs); }
  // Whether it can take the place of the period's wait: it has a relay or
  // a follower.
  bool CanWait() const { return relay_.has_value() || follower_.has_value(); }
  // The period's wait, `milliseconds`, spent on its relay or its follower.
  void WaitFor(std::uint32_t milliseconds);
  // Where several share one wait: what its follower has to read is read,
  // without waiting.
  void TakeWhatCame();
  // The sample: its usage, its rule (Monitor::Sample), the relay or the
  // follower told of a break that went out, its figures to `metrics`.
  void Sample(MetricsExport* metrics);
  // The JVM has ended: what is left of its output is read (Relay::Finish,
  // DumpFollower::Finish).
  void FinishOutput();
  // The watchdog ends, or the JVM has: the requests on their way are given
  // up.
  void GiveUpRequests();

  // --all: the bound of the folder's dump files, in KEEPs.
  static constexpr std::int32_t kFolderKeepsPerKeep = 10;

 private:
  JvmWatch(platform::Console& console, std::uint32_t processId)
      : console_(&console), processId_(processId) {}

  // What ForWatchedProcess and ForEachJvm share: the dumps, the requests,
  // the monitor, the warm-up from its start. `origin` names it in its dump
  // files; `folderMost` (above 0) counts KEEP per process, with that bound
  // for the folder.
  void WatchRunning(const MonitorRoles& roles, const WatchdogSettings& settings,
                    dumps::DumpOrigin origin, std::int32_t folderMost);
  // PROFILE: the profiles of the dumps `saver` saves (none without one).
  void TakeProfiles(const MonitorRoles& roles, const WatchdogSettings& settings, DumpKeeper* saver);

  // Held by the watch (--all); else by the caller.
  std::unique_ptr<platform::WatchedProcess> owned_;
  platform::WatchedProcess* watched_ = nullptr;
  std::optional<NamedJvmConsole> named_;
  platform::Console* console_;
  std::uint32_t processId_;
  // With --all its figures are only recorded: the loop writes the file once
  // every JVM's sample is in.
  bool recordOnly_ = false;
  // Made in this order and ended in the other: the requests (which save in
  // the keepers) before the keepers, everything before the console. The
  // profiles outlive whatever saves the dumps they are made of.
  std::optional<ProfileTaker> profile_;
  std::optional<Relay> relay_;
  std::optional<DumpFollower> follower_;
  std::optional<FollowedProcess> followed_;
  std::optional<DumpKeeper> keeper_;
  std::optional<DumpAsker> asker_;
  std::optional<cpu::ThreadScope> threadScope_;
  std::optional<Monitor> monitor_;
  std::optional<CSystemCpuSampler> sampler_;
};
