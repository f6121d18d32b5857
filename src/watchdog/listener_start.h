// A plain break (SIGQUIT) that HotSpot took to start its attach listener.
// While a JVM's listener is down, a SIGQUIT that finds a trigger file
// `.attach_pid<id>` (written by jcmd, jstack or another watchdog's BREAK
// attach) starts the listener and prints no dump, and one that comes while
// the listener starts is dropped. A break that meets that moment would
// await its dump for ever, and hold every later break back. So when the
// listener was down at the break, no dump has begun 1 s after it and the
// listener is up now, the break is sent once more: its SIGQUIT now prints
// the dump. Until 10 s after the break (kNoDumpMs); later, a JVM slow to
// print is waited for as before.
#pragma once

#include <cstdint>
#include <optional>

// How long after a plain break its dump may take to begin before the
// listener is looked at.
constexpr std::uint32_t kListenerLookAfterMs = 1000;

// Told on the standard error stream when a break is sent again.
extern const char* const kListenerStartedNote;

class ListenerStartRule {
 public:
  // A plain break went out at `nowMs`; `listenerUp`: the JVM's listener was
  // up just before.
  void BreakSent(std::uint32_t nowMs, bool listenerUp);
  // Whether to look at the listener at `nowMs`, `awaited` telling that the
  // break's dump has not begun yet.
  bool LookDue(std::uint32_t nowMs, bool awaited) const;

 private:
  // When the last plain break went out, where the listener was down then.
  std::optional<std::uint32_t> sentWhileDownMs_;
};
