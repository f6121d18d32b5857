#include "watchdog/watch_loop.h"

int RunWatchLoop(platform::Clock& clock, WatchRoster& roster, std::int64_t cycles) {
  for (std::int64_t cycle = 0; cycles < 0 || cycle < cycles; ++cycle) {
    std::vector<std::unique_ptr<JvmWatch>>& jvms = roster.jvms();
    // The requests of every JVM share one budget a period, so that many
    // JVMs waiting for answers do not stretch the period (and with it every
    // JVM's TIME): what one leaves, the next may wait; one given nothing
    // still takes a step that does not wait.
    std::uint32_t spent = 0;
    for (const std::unique_ptr<JvmWatch>& jvm : jvms) {
      spent +=
          jvm->AdvanceRequests(spent < DumpAsker::kAdvanceMs ? DumpAsker::kAdvanceMs - spent : 0);
    }
    const std::uint32_t rest = PeriodLeft(spent);
    if (jvms.size() == 1 && jvms.front()->CanWait()) {
      jvms.front()->WaitFor(rest);
    } else {
      if (rest > 0) clock.Sleep(rest);
      for (const std::unique_ptr<JvmWatch>& jvm : jvms) jvm->TakeWhatCame();
    }
    if (const std::optional<int> status = roster.AfterWait(cycle)) return *status;
    for (const std::unique_ptr<JvmWatch>& jvm : jvms) jvm->Sample(roster.metrics());
    roster.AfterSamples(cycle);
  }
  return 0;
}

std::optional<int> EndAtKeptStop(platform::Lifetime& lifetime, WatchRoster& roster) {
  const std::optional<int> signal = lifetime.StopSignalReceived();
  if (!signal) return std::nullopt;
  for (const std::unique_ptr<JvmWatch>& jvm : roster.jvms()) jvm->GiveUpRequests();
  if (MetricsExport* const metrics = roster.metrics()) metrics->Finish();
  lifetime.ReleaseStopSignals();
  return 128 + *signal;
}
