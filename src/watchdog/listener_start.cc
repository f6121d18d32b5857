/*
 * Remembers the tick of a break sent while the listener was down, and from it tells whether a
 * later tick is a time to look at the listener.
 */
#include "watchdog/listener_start.h"

#include "watchdog/dump_keeper.h"

const char* const kListenerStartedNote =
    "the JVM's attach listener started as a break went out (another process, such as jcmd or "
    "a watchdog with BREAK attach, asked for it): the JVM takes that SIGQUIT to start it and "
    "prints no thread dump, so the break was sent again.";

void ListenerStartRule::BreakSent(std::uint32_t nowMs, bool listenerUp) {
  sentWhileDownMs_.reset();
  if (!listenerUp) sentWhileDownMs_ = nowMs;
}

bool ListenerStartRule::LookDue(std::uint32_t nowMs, bool awaited) const {
  if (!awaited || !sentWhileDownMs_) return false;
  // A difference of times on a clock that wraps.
  const std::uint32_t since = nowMs - *sentWhileDownMs_;
  // Sent at 0xFFFFFF00 and asked at 944, `since` is 1200: due.
  return since >= kListenerLookAfterMs && since < kNoDumpMs;
}
