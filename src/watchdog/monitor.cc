#include "watchdog/monitor.h"

#include <cstdio>
#include <limits>
#include <string>

#include "cpu/cpu_sampler.h"
#include "cpu/scope_source.h"
#include "platform/platform.h"
#include "watchdog/jvm_watch.h"
#include "watchdog/metrics_export.h"
#include "watchdog/relay.h"
#include "watchdog/watch_loop.h"

bool TriggerRule::Feed(std::int32_t usage) {
  if (usage < threshold_) {
    count_ = 0;
    return false;
  }
  // The count can only keep rising when no run ever completes; it stops at
  // the largest value.
  if (count_ < std::numeric_limits<std::int32_t>::max()) ++count_;
  if (count_ != samplesNeeded_) return false;
  count_ = 0;
  return true;
}

bool TriggerRule::Feed(std::int32_t usage, const std::optional<cpu::ThreadKey>& thread) {
  if (usage >= threshold_) {
    if (!thread) {
      count_ = 0;
      runThread_.reset();
      return false;
    }
    if (thread != runThread_) count_ = 0;
    runThread_ = thread;
  }
  return Feed(usage);
}

WarmUpRule::WarmUpRule(std::int32_t warmupMs, std::uint64_t ageMs, std::uint32_t now) {
  if (warmupMs <= 0 || ageMs >= static_cast<std::uint64_t>(warmupMs)) return;
  over_ = false;
  endsAt_ = now + static_cast<std::uint32_t>(static_cast<std::uint64_t>(warmupMs) - ageMs);
}

bool WarmUpRule::Over(std::uint32_t now) {
  // The difference read as signed: at most 2^31 ms (24 days) of warm-up.
  if (!over_ && static_cast<std::int32_t>(now - endsAt_) >= 0) over_ = true;
  return over_;
}

bool PauseRule::MaySend(std::uint32_t tick) const {
  return pauseMs_ <= 0 || !lastSent_ || tick - *lastSent_ >= static_cast<std::uint32_t>(pauseMs_);
}

bool KeepsStopSignals(const WatchdogSettings& settings) {
  return settings.allJvms || settings.breakRoute == BreakRoute::kAttach ||
         (settings.metricsGiven && !settings.metricsFile.empty());
}

bool LivesWithTarget(bool init, const WatchdogSettings& settings) {
  // A process watched by its id has a life of its own: the watchdog ends
  // when it ends, and passes nothing on to it. With --all it started none.
  return init || (!settings.watchedProcess && !settings.allJvms &&
                  (settings.dumpsGiven || settings.lifetimeJvm));
}

void Monitor::NameInSampleLines(platform::Console& console, std::string label) {
  sampleConsole_ = &console;
  sampleLabel_ = std::move(label);
}

void Monitor::StartedAgo(std::uint64_t ageMs) {
  warmup_ = WarmUpRule(warmupMs_, ageMs, clock_.TickCount());
}

std::int32_t SamplesInWindow(std::int32_t timeWindowMs) {
  return timeWindowMs / static_cast<std::int32_t>(kSamplePeriodMs);
}

Monitor::Monitor(platform::Console& console, platform::Processes& processes, platform::Clock& clock,
                 const WatchdogSettings& settings, std::optional<TargetProcess> target,
                 platform::WatchedProcess* watched, DumpAsker* asker,
                 const cpu::ThreadScope* threadScope)
    : console_(console),
      processes_(processes),
      rule_(SamplesInWindow(settings.timeWindowMs), settings.cpuThreshold),
      target_(target),
      watched_(watched),
      asker_(asker),
      threads_(console, processes, clock, settings.threads, SamplesInWindow(settings.timeWindowMs)),
      clock_(clock),
      lines_(settings.samples),
      pause_(settings.pauseMs),
      noBreak_(SamplesInWindow(settings.timeWindowMs), settings.cpuThreshold,
               settings.timeWindowMs),
      threadScope_(threadScope),
      warmupMs_(settings.warmupMs),
      warmup_(settings.warmupMs, 0, settings.warmupMs > 0 ? clock.TickCount() : 0) {
  cause_.threshold = settings.cpuThreshold;
  cause_.windowMs = settings.timeWindowMs;
  cause_.scope = settings.scope;
}

std::optional<dumps::BreakCause> Monitor::Sample(std::int32_t usage, bool answerAwaited) {
  if (lines_ == SampleLines::kEvery ||
      (lines_ == SampleLines::kHigh && usage >= cause_.threshold)) {
    if (sampleConsole_ != nullptr) {
      sampleConsole_->Print("CPU " + sampleLabel_ + ": " + std::to_string(usage) + "% \n");
    } else {
      char line[48];
      const int length = std::snprintf(line, sizeof line, "CPU System  : %d%% \n", usage);
      console_.Print(std::string_view(line, static_cast<std::size_t>(length)));
    }
  }
  std::optional<cpu::ScopeThread> thread;
  // The threads as SCOPE thread read them at this sample's measurement: the
  // list takes them rather than reading them again.
  const std::vector<platform::ThreadTimes>* threadsRead = nullptr;
  if (threadScope_ != nullptr) {
    thread = threadScope_->thread();
    if (threadScope_->measurements() != measurementsSeen_) {
      measurementsSeen_ = threadScope_->measurements();
      threadsRead = threadScope_->threadsRead();
    }
  }
  // During the warm-up the samples are printed and averaged, but no run
  // starts: the rule, the list's span and the pause begin after it.
  const bool warmingUp = warmupMs_ > 0 && !warmup_.Over(clock_.TickCount());
  const bool due =
      !warmingUp && (threadScope_ != nullptr
                         ? rule_.Feed(usage, thread ? std::optional(thread->key) : std::nullopt)
                         : rule_.Feed(usage));
  if (!target_) return std::nullopt;
  // A figure high for the window that the rule counted no run of: why, once.
  if (const std::optional<std::string> why =
          noBreak_.Sample(usage, warmingUp, threadScope_ != nullptr, thread, due))
    console_.Warn(*why);
  if (warmingUp) return std::nullopt;
  const std::uint32_t now = clock_.TickCount();
  // The last plain break's dump has not begun: where its SIGQUIT started the
  // attach listener, it goes out again (not a break of its own).
  if (listenerStart_.LookDue(now, answerAwaited) && processes_.AttachListenerUp(JvmId()) &&
      SendBreak() == platform::BreakOutcome::kSent) {
    console_.Warn(kListenerStartedNote);
  }
  if (asker_ != nullptr && asker_->awaiting()) answerAwaited = true;
  // PROFILE: while a profile is taken, its dumps rather than a break.
  if (profile_ != nullptr && profile_->taking())
    return ProfileSample(due, now, answerAwaited, threadsRead);
  if (profile_ != nullptr) profile_->AfterSample(rule_.count(), due, threadsRead);
  if (due && (answerAwaited || !pause_.MaySend(now))) {
    // Within the pause, or while the JVM has not answered the last break (a
    // JVM slow to reach a safepoint would only queue more dumps): no list
    // and no break, but the next run starts from here as it would after a
    // break.
    threads_.AfterSkippedBreak(target_->processId, threadsRead);
    return std::nullopt;
  }
  // The list before the break, so that it never mixes with the dump. A dump
  // asked through the attach socket comes back before anything shows it:
  // there the list waits for it (DumpAsker), to name the threads as it does.
  const bool listWaits = asker_ != nullptr && asker_->asking();
  std::optional<BusiestList> list =
      threads_.AfterSample(target_->processId, rule_.count(), due, threadsRead, !listWaits);
  if (!due) return std::nullopt;
  dumps::BreakCause cause = cause_;
  cause.usage = usage;
  cause.busiest = std::move(list);
  if (thread) cause.thread = ThreadUse{thread->key.id, thread->name, 0};
  // With the list on the standard output, else a line for a person.
  if (!listWaits) TellListed(console_, cause, true);
  std::vector<std::unique_ptr<platform::DumpRequest>> requests;
  const platform::BreakOutcome outcome = GoOut(requests);
  // The list waits for no request where none went out.
  if (listWaits && (outcome != platform::BreakOutcome::kSent || requests.empty()))
    TellListed(console_, cause);
  switch (outcome) {
    case platform::BreakOutcome::kSent:
      ++breakCounts_.sent;
      break;
    case platform::BreakOutcome::kNoReceiver:
    case platform::BreakOutcome::kGone:
      ++breakCounts_.noReceiver;
      break;
    case platform::BreakOutcome::kFailed:
      ++breakCounts_.failed;
      break;
  }
  if (outcome != platform::BreakOutcome::kSent) return std::nullopt;
  // Only a break that went out starts a pause.
  pause_.Sent(now);
  cause.ordinal = ++breaksSent_;
  // PROFILE: the break's dump is the profile's first.
  if (profile_ != nullptr) profile_->Begin(cause, now);
  if (!requests.empty() && asker_ != nullptr) {
    cause.asked = true;
    asker_->Sent(std::move(requests), cause, listWaits);
  }
  return cause;
}

platform::BreakOutcome Monitor::GoOut(
    std::vector<std::unique_ptr<platform::DumpRequest>>& requests) {
  if (asker_ == nullptr || !asker_->asking()) return SendBreak();
  if (watched_ == nullptr) return breaks_.Ask(console_, processes_, *target_, requests);
  std::unique_ptr<platform::DumpRequest> request;
  const platform::BreakOutcome outcome = breaks_.Ask(console_, *watched_, request);
  if (request) requests.push_back(std::move(request));
  return outcome;
}

std::optional<dumps::BreakCause> Monitor::ProfileSample(
    bool due, std::uint32_t now, bool answerAwaited,
    const std::vector<platform::ThreadTimes>* read) {
  // A break due during a profile is held back as within the pause.
  if (due) threads_.AfterSkippedBreak(target_->processId, read);
  std::optional<dumps::BreakCause> cause = profile_->NextDue(now, answerAwaited);
  if (!cause) return std::nullopt;
  std::vector<std::unique_ptr<platform::DumpRequest>> requests;
  if (GoOut(requests) != platform::BreakOutcome::kSent) {
    profile_->NextFailed();
    return std::nullopt;
  }
  // The pause counts from the profile's last break.
  pause_.Sent(now);
  profile_->NextSent(now);
  if (!requests.empty() && asker_ != nullptr) {
    cause->asked = true;
    asker_->Sent(std::move(requests), *cause);
  }
  return cause;
}

platform::BreakOutcome Monitor::SendBreak() {
  // Looked at before the SIGQUIT, which may start it.
  const bool listenerUp = processes_.AttachListenerUp(JvmId());
  const platform::BreakOutcome outcome = watched_ != nullptr
                                             ? breaks_.Send(console_, *watched_)
                                             : breaks_.Send(console_, processes_, *target_);
  if (outcome == platform::BreakOutcome::kSent)
    listenerStart_.BreakSent(clock_.TickCount(), listenerUp);
  return outcome;
}

std::uint32_t Monitor::JvmId() const {
  return watched_ != nullptr ? watched_->processId() : target_->processId;
}

std::uint32_t PeriodLeft(std::uint32_t spentMs) {
  return spentMs < kSamplePeriodMs ? kSamplePeriodMs - spentMs : 0;
}

std::uint32_t Monitor::AdvanceRequests(std::uint32_t mostMs) {
  if (asker_ == nullptr || !asker_->awaiting()) return 0;
  const std::uint32_t start = clock_.TickCount();
  if (asker_->Advance(mostMs) && SendBreak() == platform::BreakOutcome::kSent)
    asker_->PlainBreakSent();
  return clock_.TickCount() - start;
}

namespace {

// With DUMPS, and not as a namespace's first process, the cycles between
// two looks for the JVM's end.
constexpr std::int64_t kReapCycles = 5;

// Whether a stop signal came before the JVM was started: then the JVM is not
// started, and the watchdog ends with the status of a process that signal
// ended. From here on a stop waits until it can be passed on to the JVM.
std::optional<int> StoppedBeforeLaunch(platform::Console& console, platform::Lifetime& lifetime) {
  lifetime.HoldStopSignals();
  const std::optional<int> signal = lifetime.StopSignalReceived();
  if (!signal) return std::nullopt;
  const int status = 128 + *signal;
  console.Warn("signal " + std::to_string(*signal) +
               " arrived before the JVM was started: the JVM is not started, and the watchdog "
               "ends with status " +
               std::to_string(status));
  return status;
}

// A Ctrl+C or Ctrl+Break of the console (Windows) that the JVM, in a process
// group of its own, does not get from the watchdog: which JVM runs, and how
// to stop it.
std::string NotPassedOnWarning(platform::ConsoleStop stop, std::uint32_t processId, bool relaying) {
  const std::string key = stop == platform::ConsoleStop::kCtrlC ? "Ctrl+C" : "Ctrl+Break";
  const std::string id = std::to_string(processId);
  return key + ": the JVM (process " + id +
         ") runs on in a process group of its own, and the watchdog " +
         (relaying ? "passes its output on until it ends. " : "goes on until it ends. ") + key +
         " again ends the JVM and the watchdog at once; taskkill /F /PID " + id +
         " ends the JVM alone.";
}

}  // namespace

namespace {

// The roster of a JVM the watchdog started: the one JVM, living with it or
// not, reaping it or the orphans it leaves, its end.
class StartedJvmRoster : public WatchRoster {
 public:
  StartedJvmRoster(const MonitorRoles& roles, const WatchdogSettings& settings, bool init,
                   bool together, std::optional<TargetProcess> started,
                   std::unique_ptr<JvmWatch> jvm)
      : roles_(roles), settings_(settings), init_(init), together_(together), started_(started) {
    jvms_.push_back(std::move(jvm));
    // METRICS: the file is removed on every way out of the loop.
    if (settings.metricsGiven && !settings.metricsFile.empty()) {
      metrics_.emplace(jvms_.front()->console(), roles.folders, roles.clock, settings.metricsFile,
                       settings.cpuThreshold);
      if (started_) metrics_->Watch(started_->processId, "");
    }
  }

  std::vector<std::unique_ptr<JvmWatch>>& jvms() override { return jvms_; }
  MetricsExport* metrics() override { return metrics_ ? &*metrics_ : nullptr; }
  std::optional<int> AfterWait(std::int64_t cycle) override;

 private:
  const MonitorRoles& roles_;
  const WatchdogSettings& settings_;
  bool init_;
  bool together_;
  std::optional<TargetProcess> started_;
  // Where the watchdog outlives the JVM, its end is told once.
  bool toldEnd_ = false;
  // The metrics file is removed before the JVM's parts end.
  std::vector<std::unique_ptr<JvmWatch>> jvms_;
  std::optional<MetricsExport> metrics_;
};

std::optional<int> StartedJvmRoster::AfterWait(std::int64_t cycle) {
  JvmWatch& jvm = *jvms_.front();
  platform::Console& console = jvm.console();
  Relay* const relay = jvm.relay();
  if (KeepsStopSignals(settings_) && !together_) {
    if (const std::optional<int> status = EndAtKeptStop(roles_.lifetime, *this)) return status;
  }
  if (together_ && started_) {
    if (const std::optional<platform::ConsoleStop> stop = roles_.lifetime.StopNotPassedOn())
      console.Warn(NotPassedOnWarning(*stop, started_->processId, relay != nullptr));
  }
  // With DUMPS alone only the JVM's end is looked for: once a second, and
  // every period once its output has ended.
  const bool reap =
      init_ || (relay != nullptr && (relay->ended() || cycle % kReapCycles == kReapCycles - 1)) ||
      (settings_.lifetimeJvm && relay == nullptr && started_);
  const std::uint32_t processId = started_ ? started_->processId : 0;
  if (reap) {
    if (const std::optional<int> status = roles_.lifetime.ReapChildren(processId)) {
      jvm.FinishOutput();
      // Through the relay: on a line of its own after the JVM's last.
      console.Warn("the JVM has ended with status " + std::to_string(*status) +
                   (init_ ? "; as the first process of its namespace the watchdog ends with it"
                    : settings_.lifetimeJvm
                        ? "; with LIFETIME jvm the watchdog ends with it"
                        : "; with DUMPS the watchdog, which passes its output on, ends with it"));
      return status;
    }
  } else if (started_) {
    // Orphans of the JVM's processes are the watchdog's to reap; the JVM's
    // id stays taken.
    roles_.lifetime.ReapOrphans(processId);
    if (!together_ && !toldEnd_) {
      if (const std::optional<int> status = roles_.lifetime.EndedStatus(processId)) {
        toldEnd_ = true;
        jvm.GiveUpRequests();
        // No longer watched: its figures leave the file.
        if (metrics_) metrics_->Drop(processId);
        roles_.console.Warn("the JVM has ended with status " + std::to_string(*status) +
                            "; the watchdog goes on sampling (with LIFETIME jvm in config.dat "
                            "it would end with the JVM)");
      }
    }
  }
  return std::nullopt;
}

}  // namespace

int RunMonitor(const MonitorRoles& roles, const WatchdogSettings& settings, std::int64_t cycles) {
  const bool init = roles.lifetime.IsInit();
  // With DUMPS the JVM's output depends on the watchdog: the two live
  // together, as they do when the watchdog is a namespace's first process,
  // and as LIFETIME jvm asks.
  const bool together = LivesWithTarget(init, settings);

  if (together) {
    if (const std::optional<int> status = StoppedBeforeLaunch(roles.console, roles.lifetime))
      return *status;
  } else if (KeepsStopSignals(settings)) {
    // The stop signals are kept for the requests' and the metrics file's
    // sake (RunWatchdog): one that came already acts before anything is
    // started, as it would have.
    if (const std::optional<int> signal = roles.lifetime.StopSignalReceived()) {
      roles.lifetime.ReleaseStopSignals();
      return 128 + *signal;
    }
  }
  TargetProcess target;
  std::unique_ptr<platform::OutputPipe> output;
  bool launched = false;
  if (settings.dumpsGiven) {
    output = LaunchTargetWithOutput(roles.console, roles.processes, settings.commandPath,
                                    settings.parameters, target);
    launched = output != nullptr;
  } else {
    launched = LaunchTarget(roles.console, roles.processes, settings.commandPath,
                            settings.parameters, target);
  }
  const std::optional<TargetProcess> started = launched ? std::optional(target) : std::nullopt;
  if (together) {
    if (!started) {
      roles.console.Warn(init ? "as the first process of its namespace the watchdog ends when the "
                                "JVM cannot be started"
                         : settings.lifetimeJvm
                             ? "with LIFETIME jvm the watchdog ends when the JVM cannot be started"
                             : "with DUMPS the watchdog, which passes the JVM's output on, ends "
                               "when the JVM cannot be started");
      return kTargetNotStarted;
    }
    roles.lifetime.ForwardStopSignals(target.processId);
  }
  StartedJvmRoster roster(roles, settings, init, together, started,
                          JvmWatch::ForStartedJvm(roles, settings, started, std::move(output)));
  return RunWatchLoop(roles.clock, roster, cycles);
}
