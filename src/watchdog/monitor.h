// The monitor: every 200 ms the machine-wide CPU usage is printed, and when it
// has stayed at or above the threshold for the time window, the target's
// process group is sent the break.
#pragma once

#include <cstdint>
#include <optional>

#include "dumps/dump_file_header.h"
#include "platform/platform.h"
#include "target/target.h"
#include "watchdog/busy_threads.h"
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
  std::int32_t count() const { return count_; }

 private:
  std::int32_t samplesNeeded_;
  std::int32_t threshold_;
  std::int32_t count_;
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

// Samples needed for a time window: whole 200 ms periods, truncated toward
// zero.
std::int32_t SamplesInWindow(std::int32_t timeWindowMs);

// One sample's work after its usage is known: the line, the rule and, when
// due, the list of the target's busiest threads (when asked for) and the
// break to the target's group (neither when no target was started).
class Monitor {
 public:
  // With `watched`, the target is that running process, and its breaks go
  // to it alone.
  Monitor(platform::Console& console, platform::Processes& processes, platform::Clock& clock,
          const WatchdogSettings& settings, std::optional<TargetProcess> target,
          platform::WatchedProcess* watched = nullptr);
  // What led to the break when one went out. `answerAwaited`: the last break
  // that went out is not answered yet (with DUMPS, no dump has begun after
  // it); a break that comes due then is not sent, as within the pause.
  std::optional<dumps::BreakCause> Sample(std::int32_t usage, bool answerAwaited = false);

 private:
  platform::Console& console_;
  platform::Processes& processes_;
  TriggerRule rule_;
  std::optional<TargetProcess> target_;
  platform::WatchedProcess* watched_;
  BreakSender breaks_;
  BusyThreadsWatch threads_;
  platform::Clock& clock_;
  // The rule, for what led to a break, and the breaks that went out.
  dumps::BreakCause cause_;
  std::uint32_t breaksSent_ = 0;
  SampleLines lines_;
  PauseRule pause_;
};

// The roles the monitor loop works with; all of them are the platform's.
struct MonitorRoles {
  MonitorRoles(platform::Platform& platform)  // NOLINT: the whole platform serves every role
      : console(platform),
        processes(platform),
        clock(platform),
        usage(platform),
        lifetime(platform),
        folders(platform) {}
  platform::Console& console;
  platform::Processes& processes;
  platform::Clock& clock;
  platform::UsageSources& usage;
  platform::Lifetime& lifetime;
  platform::Folders& folders;
};

// Whether the watchdog lives as long as its target and ends with it: as the
// first process of a PID namespace, with DUMPS (the target's output depends
// on it), with LIFETIME jvm; never with a process watched by its id, which
// it does not start.
bool LivesWithTarget(bool init, const WatchdogSettings& settings);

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
