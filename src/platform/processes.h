// The target process: starting it, the break on which it prints its threads,
// and its threads' processor times.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/dump_request.h"

namespace platform {

// What the platform reports about a started process: the process and its
// primary thread. No platform keeps a handle of the thread: `threadHandle`
// is always 0.
struct ProcessInformation {
  std::uintptr_t processHandle = 0;
  std::uintptr_t threadHandle = 0;
  std::uint32_t processId = 0;
  std::uint32_t threadId = 0;
};

// One thread of a process: its id as the process itself sees it (the id a
// JVM prints as the thread's nid, also where the process runs in another PID
// namespace than the watchdog), the processor time it has used (user and
// kernel, in 100 ns), and when it started, in the clock of
// Processes::ThreadStartClock (an id taken again by a new thread comes with
// another start time). Its name is read apart (Processes::ThreadName), for
// the few threads that are shown.
struct ThreadTimes {
  std::uint32_t id = 0;
  std::uint64_t cpuTime = 0;
  std::uint64_t startTime = 0;
};

// What became of a break.
enum class BreakOutcome {
  kSent,        // it went out to at least one process
  kNoReceiver,  // no process of the group would survive it now; nothing was sent
  kGone,        // the target has ended; there is nobody to send it to
  kFailed,      // the platform could not send it
};

// A break's outcome and, when it failed, why: the call that failed with the
// system's error number and text.
struct BreakResult {
  BreakResult(BreakOutcome what = BreakOutcome::kFailed, std::string why = {})  // NOLINT
      : outcome(what), failure(std::move(why)) {}
  BreakOutcome outcome;
  std::string failure;
};

// Which of a started process's streams bytes came from.
enum class OutputStream { kOutput, kError };

// Where the bytes of one stream go in a read, and how many fit there.
struct ReadRoom {
  char* data = nullptr;
  std::size_t size = 0;
};

// The watchdog's ends of the two pipes that a started process has as its
// standard output and error. The process's ends are not the watchdog's: once
// the process and every process it passed them on to have closed one, that
// pipe ends.
class OutputPipe {
 public:
  virtual ~OutputPipe() = default;
  // Waits up to `timeoutMs` for bytes on either pipe (0: not at all), then
  // reads what has come on one of them, up to its room's size, without
  // waiting for more: the count read, and in `from` the stream it came from
  // (neither is left waiting while the other has bytes); 0 when nothing came
  // within the time; -1 once both pipes have ended (or failed), after which
  // nothing more comes. A pipe that ends alone is no longer waited on.
  virtual std::ptrdiff_t Read(ReadRoom output, ReadRoom error, std::uint32_t timeoutMs,
                              OutputStream& from) = 0;
};

class Processes {
 public:
  virtual ~Processes() = default;
  // Starts `commandPath` with `parameters` as its command line, as the root
  // of a new process group on this console. False when it cannot be run;
  // `whyNot` then says why where the platform tells the user (POSIX: the path
  // and the system's reason) and stays empty where it does not (Windows,
  // whose message box keeps its text).
  virtual bool LaunchProcessGroup(const std::string& commandPath, const std::string& parameters,
                                  ProcessInformation& process, std::string& whyNot) = 0;
  // Starts the process as LaunchProcessGroup does, with a pipe as its
  // standard output and another as its standard error (its standard input is
  // the watchdog's); the watchdog's ends of them, or null when it cannot be
  // run (`whyNot` as there; on Windows it also says why where a pipe's
  // reading thread failed, in which case no process is left running).
  virtual std::unique_ptr<OutputPipe> LaunchProcessGroupWithOutput(const std::string& commandPath,
                                                                   const std::string& parameters,
                                                                   ProcessInformation& process,
                                                                   std::string& whyNot) = 0;
  // Sends the break on which a JVM prints its threads to the process group
  // that the started process `target` heads (its id is the group's). Windows:
  // the console break, to the whole group. POSIX: SIGQUIT to each member that
  // catches it at this moment and to no other, since it ends the others;
  // where the members cannot be told, to the head alone. kGone when the
  // target has ended and nothing could be sent.
  virtual BreakResult SendBreak(const ProcessInformation& target) = 0;
  // Whether thread dumps can be asked for through a JVM's attach socket on
  // this system (Linux); when not, `whyNot` says why (Windows: it would mean
  // injecting a thread into the JVM), and the break is used.
  virtual bool AttachAvailable(std::string& whyNot) = 0;
  // Whether the attach listener of JVM `processId` is up (Linux: its socket
  // stands in the JVM's /tmp; elsewhere false). While it is down, a SIGQUIT
  // that finds another process's trigger file (a jcmd, another watchdog's
  // request) starts it and prints no dump, and one that comes while it
  // starts is dropped.
  virtual bool AttachListenerUp(std::uint32_t processId) = 0;
  // BREAK attach: asks each JVM of the process group that the started
  // process `target` heads (each member that maps the JVM's library) for a
  // thread dump through its attach socket, one request each in `requests`,
  // and sends the break, as SendBreak does, to the group's other members
  // that catch it. kSent when a request or a break went out; kNoReceiver
  // when no member can be asked (a JVM whose socket is not up and that does
  // not catch SIGQUIT now cannot be asked to start it); kGone when the
  // target has ended.
  virtual BreakResult AskForDumps(const ProcessInformation& target,
                                  std::vector<std::unique_ptr<DumpRequest>>& requests) = 0;
  // Fills `threads` with the threads of process `processId` as they are now,
  // each with its id as the process sees it: on Linux, where the process
  // runs in a PID namespace below the watchdog's (a container's JVM watched
  // from its node), the id in the process's namespace, not the watchdog's.
  // Threads that end while they are read are left out. False when the
  // process's threads cannot be read at all.
  virtual bool ReadThreadTimes(std::uint32_t processId, std::vector<ThreadTimes>& threads) = 0;
  // The name of thread `threadId` (an id as ReadThreadTimes gives it, of a
  // thread its last reading of `processId` found) where the platform keeps
  // one: on Linux the name HotSpot gives it (the Java thread's, cut to 15
  // characters), on Windows its description. Empty when it has none or
  // cannot be read.
  virtual std::string ThreadName(std::uint32_t processId, std::uint32_t threadId) = 0;
  // The present time in the clock of ThreadTimes::startTime, in 100 ns:
  // Linux the time since the boot (CLOCK_BOOTTIME, which a thread's start
  // time counts in clock ticks), Windows the system time (a thread's
  // creation time).
  virtual std::uint64_t ThreadStartClock() = 0;
  // Whether the watchdog's standard output and error are one file (the same
  // device and file, as with `2>&1` or one terminal; on Windows the same
  // console or file): the order of lines between them then shows.
  virtual bool StandardStreamsAreOneFile() = 0;
  // The name of the machine the watchdog runs on (Linux: its UTS
  // namespace's, a container's own unless it shares the host's; Windows:
  // the computer's DNS host name), for the dump files' headers; empty when
  // it cannot be told.
  virtual std::string HostName() = 0;
};

}  // namespace platform
