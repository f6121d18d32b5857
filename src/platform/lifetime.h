// Signals and children: the duties of a watchdog that lives as long as its
// JVM, as the first process of a PID namespace (a container's entrypoint).
#pragma once

#include <cstdint>
#include <optional>

namespace platform {

// A stop from the console that the watchdog cannot pass on to its JVM
// (Windows: a process group of its own gets no Ctrl+C from another, and a
// JVM takes Ctrl+Break as a request for its threads).
enum class ConsoleStop { kCtrlC, kCtrlBreak };

class Lifetime {
 public:
  virtual ~Lifetime() = default;
  // Whether the watchdog is the first process of its PID namespace (a
  // container's entrypoint, its init). Never on Windows.
  virtual bool IsInit() = 0;
  // The stop signals are SIGTERM, SIGINT, SIGHUP, SIGUSR1 and SIGUSR2 (none
  // on Windows, where these three do nothing and nothing is ever received).
  // From now on they are caught instead of acted on. Until KeepStopSignals,
  // one ends the watchdog at once, whatever it is doing (reading a FIFO with
  // no writer, a huge file): by that signal, or with 128 + its number as a
  // namespace's first process. A second stop of the same kind, in any state,
  // ends it at once: once they are forwarded, after SIGKILL to the group
  // they go to, with 128 + 9. From the first stop on, the watchdog's output
  // waits at most a few seconds for a stream that takes nothing.
  virtual void CatchStopSignals() = 0;
  // The settings have been read whole: from now on the first stop signal
  // that arrives before they are forwarded is kept for StopSignalReceived.
  virtual void KeepStopSignals() = 0;
  // Gives the stop signals back the actions they had before CatchStopSignals,
  // for a watchdog that will not live with its JVM; each that was caught
  // meanwhile is then raised again, so that it acts as it would have (by
  // default, it ends the watchdog).
  virtual void ReleaseStopSignals() = 0;
  // From now on a stop signal that arrives waits, neither kept nor acted on,
  // until ForwardStopSignals: called before the JVM is started, so that one
  // that comes while it starts reaches it.
  virtual void HoldStopSignals() = 0;
  // The number of the first stop signal caught before they were forwarded,
  // or nothing.
  virtual std::optional<int> StopSignalReceived() = 0;
  // From now on the stop signals sent to the watchdog go on to the process
  // group `processGroupId`, those held since HoldStopSignals first. The
  // started process gets none of this: it starts with no signal held and
  // every stop signal at its default action.
  virtual void ForwardStopSignals(std::uint32_t processGroupId) = 0;
  // Windows, once HoldStopSignals was called: the first Ctrl+C and the first
  // Ctrl+Break no longer end the watchdog, and each is returned here once
  // (the user is to be told what runs and how to stop it); a second of the
  // same kind ends the JVM and then the watchdog at once, with the status
  // STATUS_CONTROL_C_EXIT that Ctrl+C would have given it. Nothing on Linux,
  // where every stop signal is passed on.
  virtual std::optional<ConsoleStop> StopNotPassedOn() = 0;
  // Reaps the children of the watchdog that have ended, other than the
  // target `processId`: the orphans of the target's processes, which the
  // watchdog adopts (POSIX). The target is left unreaped, so that its id
  // stays taken. Next to nothing when no child has ended since the last call.
  virtual void ReapOrphans(std::uint32_t processId) = 0;
  // The exit status of the target `processId` once it has ended (128 + the
  // signal's number when a signal ended it), or nothing while it runs. It is
  // not reaped: its id stays taken.
  virtual std::optional<int> EndedStatus(std::uint32_t processId) = 0;
  // Reaps every child that has ended. The exit status of `processId` once it
  // has ended (128 + the signal's number when a signal ended it); the
  // watchdog then ends with it, and its output waits at most a few seconds
  // for a stream that takes nothing, as after a stop.
  virtual std::optional<int> ReapChildren(std::uint32_t processId) = 0;
};

}  // namespace platform
