// The monitor: every 200 ms the machine-wide CPU usage is printed, and when it
// has stayed at or above the threshold for the time window, the target's
// process group is sent the break.
#pragma once

#include <cstdint>
#include <optional>

#include "cpu/thread_scope.h"
#include "dumps/dump_file_header.h"
#include "platform/platform.h"
#include "target/target.h"
#include "watchdog/busy_threads.h"
#include "watchdog/dump_asker.h"
#include "watchdog/listener_start.h"
#include "watchdog/metrics_text.h"
#include "watchdog/no_break_reason.h"
#include "watchdog/profile_taker.h"
#include "watchdog/settings.h"

// Time between two samples, in milliseconds.
constexpr std::uint32_t kSamplePeriodMs = 200;

// Counts consecutive samples at or above the threshold and says when a run of
// `samplesNeeded` is complete. With `samplesNeeded` of 0 or less no run ever
// completes.
class TriggerRule {
 public:
  TriggerRule(std::int32_t samplesNeeded, std::int32_t threshold, std::int32_t count = 0)
      : samplesNeeded_(samplesNeeded), threshold_(threshold), count_(count) {}

  // Takes one sample; true when it completes a run (the count then starts
  // again from 0).
  bool Feed(std::int32_t usage);
  // SCOPE thread: a high sample extends the run only when `thread`, the
  // busiest thread of its measurement, is the run's thread; another thread
  // starts a new run, and a high sample that names no thread is part of no
  // run.
  bool Feed(std::int32_t usage, const std::optional<cpu::ThreadKey>& thread);
  std::int32_t count() const { return count_; }

 private:
  std::int32_t samplesNeeded_;
  std::int32_t threshold_;
  std::int32_t count_;
  std::optional<cpu::ThreadKey> runThread_;
};

// WARMUP: no break while the JVM is younger than `warmupMs` (0 or less:
// none). Times are tick counts in milliseconds (they may wrap); once over,
// the warm-up stays over.
class WarmUpRule {
 public:
  // The JVM started `ageMs` before the tick `now`.
  WarmUpRule(std::int32_t warmupMs, std::uint64_t ageMs, std::uint32_t now);
  bool Over(std::uint32_t now);

 private:
  bool over_ = true;
  std::uint32_t endsAt_ = 0;
};

// PAUSE: after a break, the breaks that come due within `pauseMs` are not
// sent. Times are tick counts in milliseconds (they may wrap).
class PauseRule {
 public:
  explicit PauseRule(std::int32_t pauseMs) : pauseMs_(pauseMs) {}
  // A break came due at `tick`: true when it is to be sent.
  bool MaySend(std::uint32_t tick) const;
  // A break went out at `tick`: a pause starts.
  void Sent(std::uint32_t tick) { lastSent_ = tick; }

 private:
  std::int32_t pauseMs_;
  std::optional<std::uint32_t> lastSent_;
};

// What is left of a sample's period after `spentMs` of it.
std::uint32_t PeriodLeft(std::uint32_t spentMs);

// Samples needed for a time window: whole 200 ms periods, truncated toward
// zero.
std::int32_t SamplesInWindow(std::int32_t timeWindowMs);

// One sample's work after its usage is known: the line, the rule and, when
// due, the list of the target's busiest threads (when asked for) and the
// break to the target's group (neither when no target was started).
class Monitor {
 public:
  // With `watched`, the target is that running process, and its breaks go
  // to it alone. With `asker` (BREAK attach) the dumps are asked through the
  // JVM's attach socket while it is asking(), and a break that comes due
  // while a request is on its way is not sent. With SCOPE thread,
  // `threadScope` names each figure's thread. A WARMUP counts from now, as
  // from the JVM's launch, until StartedAgo says otherwise.
  Monitor(platform::Console& console, platform::Processes& processes, platform::Clock& clock,
          const WatchdogSettings& settings, std::optional<TargetProcess> target,
          platform::WatchedProcess* watched = nullptr, DumpAsker* asker = nullptr,
          const cpu::ThreadScope* threadScope = nullptr);
  // The target started `ageMs` ago (a watched process): its warm-up counts
  // from then.
  void StartedAgo(std::uint64_t ageMs);
  // --all: the sample lines name the JVM, "CPU 12918 app.jar: 97% ", and go
  // to `console` (not through one that names the JVM again).
  void NameInSampleLines(platform::Console& console, std::string label);
  // What led to the break when one went out (`asked` when it went out as a
  // request through the attach socket). `answerAwaited`: the last break
  // that went out is not answered yet (with DUMPS, no dump has begun after
  // it); a break that comes due then is not sent, as within the pause.
  std::optional<dumps::BreakCause> Sample(std::int32_t usage, bool answerAwaited = false);
  // BREAK attach, at the start of each period: advances the requests on
  // their way (DumpAsker::Advance, at most `mostMs`: with 0 each takes one
  // step that does not wait), and sends the break where one is to go out in
  // place of a request. The milliseconds that took (0, and nothing done,
  // when no request is on its way).
  std::uint32_t AdvanceRequests(std::uint32_t mostMs = DumpAsker::kAdvanceMs);
  // The breaks that came due and were not held back, by what became of
  // them (an asked one as its request's).
  const BreakCounts& breaks() const { return breakCounts_; }
  // PROFILE: each break that goes out begins a profile of `profile`'s, whose
  // next dumps' breaks Sample sends when due (returning their causes as a
  // break's); a break that comes due meanwhile is held back as within the
  // pause, which counts from the profile's last break.
  void TakeProfiles(ProfileTaker& profile) { profile_ = &profile; }

 private:
  // The plain break, to the group or the watched process.
  platform::BreakOutcome SendBreak();
  // The JVM's id, for a look at its attach listener.
  std::uint32_t JvmId() const;
  // The break, or the request through the attach socket while asking.
  platform::BreakOutcome GoOut(std::vector<std::unique_ptr<platform::DumpRequest>>& requests);
  // PROFILE: the sample's work while a profile is taken.
  std::optional<dumps::BreakCause> ProfileSample(bool due, std::uint32_t now, bool answerAwaited,
                                                 const std::vector<platform::ThreadTimes>* read);

  platform::Console& console_;
  platform::Processes& processes_;
  TriggerRule rule_;
  std::optional<TargetProcess> target_;
  platform::WatchedProcess* watched_;
  DumpAsker* asker_;
  BreakSender breaks_;
  BusyThreadsWatch threads_;
  platform::Clock& clock_;
  // The rule, for what led to a break, and the breaks that went out.
  dumps::BreakCause cause_;
  std::uint32_t breaksSent_ = 0;
  BreakCounts breakCounts_;
  SampleLines lines_;
  // --all: where the sample lines go and the JVM they name.
  platform::Console* sampleConsole_ = nullptr;
  std::string sampleLabel_;
  PauseRule pause_;
  NoBreakReason noBreak_;
  const cpu::ThreadScope* threadScope_;
  // The scope's measurements the monitor has seen.
  std::uint64_t measurementsSeen_ = 0;
  std::int32_t warmupMs_;
  WarmUpRule warmup_;
  ProfileTaker* profile_ = nullptr;
  // A plain break whose SIGQUIT the JVM may have taken to start its attach
  // listener.
  ListenerStartRule listenerStart_;
};

// The roles the monitor loops work with; all of them are the platform's.
struct MonitorRoles {
  MonitorRoles(platform::Platform& platform)  // NOLINT: the whole platform serves every role
      : console(platform),
        processes(platform),
        clock(platform),
        usage(platform),
        lifetime(platform),
        folders(platform),
        watching(platform) {}
  platform::Console& console;
  platform::Processes& processes;
  platform::Clock& clock;
  platform::UsageSources& usage;
  platform::Lifetime& lifetime;
  platform::Folders& folders;
  // --all: the search for the JVMs, and holding each.
  platform::Watching& watching;
};

// Whether the watchdog lives as long as its target and ends with it: as the
// first process of a PID namespace, with DUMPS (the target's output depends
// on it), with LIFETIME jvm; never with a process watched by its id, which
// it does not start, nor with --all.
bool LivesWithTarget(bool init, const WatchdogSettings& settings);

// Whether a watchdog that does not live with its target keeps the stop
// signals until it has cleaned up (BREAK attach: the requests on their way;
// METRICS: the file; --all: both), and then lets each act as it would have. `settings`
// with the route the watchdog uses (not attach where the system refuses it).
bool KeepsStopSignals(const WatchdogSettings& settings);

// Exit status of a watchdog that lives with its target (LivesWithTarget)
// whose target could not be started, as a shell's for a command it
// cannot run.
constexpr int kTargetNotStarted = 127;

// Starts the target, then samples every 200 ms: for ever when `cycles` is
// negative, otherwise that many times; then returns 0. As the first process
// of a PID namespace (a container's entrypoint) it also passes the stop
// signals on to the target's group, reaps every child that ends, and returns
// the target's exit status once the target has ended (kTargetNotStarted when
// it could not be started). There, a stop signal caught before the launch
// (the platform's CatchStopSignals) means that the target is not started:
// 128 + the signal's number is returned at once. With DUMPS the target's
// standard output and error pass through the watchdog (Relay), which waits on them
// between samples, and the watchdog lives with its target as the first
// process does; with LIFETIME jvm likewise. Between its looks for the
// target's end it reaps, every cycle, the children that have ended other than
// the target (the orphans it adopted). Where it does not live with its
// target, it says once that the target has ended and that it samples on.
// `settings.pauseMs` keeps a due break from being sent so soon after the last
// one; `settings.samples` says which sample lines are printed.
int RunMonitor(const MonitorRoles& roles, const WatchdogSettings& settings,
               std::int64_t cycles = -1);
