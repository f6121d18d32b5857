// A running process that the watchdog did not start (--pid): held from the
// start, so that its id, taken again by another process after its end, never
// receives a break; its breaks go to it alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/processes.h"

namespace platform {

// Why a process cannot be watched.
enum class WatchRefusal {
  kNone,
  kNoSuchProcess,  // no process has that id (a thread's id included)
  kEnded,          // it has ended, and only its parent's wait is left of it (a zombie)
  kOwn,            // it is the watchdog itself
  kNotAllowed,     // this user may not signal it
  kNotAvailable,   // this system has no way to send it the break
  kFailed,         // the system failed otherwise
};

// The standard output of a watched process where it is a regular file (a
// service's console log, nohup.out): read, never written.
class OutputFile {
 public:
  virtual ~OutputFile() = default;
  // The file's size now; -1 when it cannot be told.
  virtual std::int64_t Size() = 0;
  // Reads up to `size` bytes from `offset`: the count read, 0 at the file's
  // end, -1 on an error.
  virtual std::ptrdiff_t ReadAt(std::int64_t offset, char* buffer, std::size_t size) = 0;
};

class WatchedProcess {
 public:
  virtual ~WatchedProcess() = default;
  virtual std::uint32_t processId() const = 0;
  // Sends SIGQUIT to this one process, never to its group, when it catches
  // it at this moment: kNoReceiver when it does not (nothing is sent), kGone
  // when it has ended.
  virtual BreakResult SendBreak() = 0;
  // Whether it catches the break at this moment; nothing is sent.
  virtual bool CatchesBreak() = 0;
  // BREAK attach: asks it for a thread dump through its attach socket
  // (`request`), as Processes::AskForDumps asks a JVM it started. kSent with
  // the request on its way; kNoReceiver when its socket is not up and it
  // does not catch SIGQUIT now; kGone when it has ended.
  virtual BreakResult AskForDump(std::unique_ptr<DumpRequest>& request) = 0;
  // --check with BREAK attach: whether its socket or its trigger's folder
  // can be reached, and whether the watchdog runs as a user that may
  // connect; `report` says what was found, a line each.
  virtual bool CheckAttach(std::string& report) = 0;
  // How long ago it started, in milliseconds (Linux: its start time against
  // CLOCK_BOOTTIME, never the wall clock); none when that cannot be told.
  virtual std::optional<std::uint64_t> AgeMs() = 0;
  // Whether it has ended (a zombie has). Once it has, the watchdog ends, and
  // its output waits at most a few seconds for a stream that takes nothing.
  virtual bool HasEnded() = 0;
  // Its standard output when that is a regular file; otherwise null, and
  // `where` says what it is ("a pipe", "a socket", "the terminal /dev/pts/0",
  // "/dev/null") or why that cannot be told.
  virtual std::unique_ptr<OutputFile> OpenOutputFile(std::string& where) = 0;
  // Its command line: its words, each ended by a zero byte, as it holds
  // them now (Linux: /proc/PID/cmdline); empty when it cannot be read or
  // the process has ended.
  virtual std::string CommandLine() = 0;
  // Its control groups as /proc/PID/cgroup lists them (which container it
  // runs in); empty when they cannot be read or the process has ended.
  virtual std::string ControlGroups() = 0;
};

// --all: the search for every JVM the watchdog can see. It remembers what it
// has read: a process is known by its id and start time, and only processes
// not known yet are read (one is read again while it is young, or when its
// program has changed: a launcher before it loads the JVM, an `exec java`).
class JvmSearch {
 public:
  virtual ~JvmSearch() = default;
  // The ids of every process that maps a libjvm.so now, the watchdog itself
  // left out, in increasing order.
  virtual std::vector<std::uint32_t> Scan() = 0;
  // The start time the last scan read of process `processId`, in the
  // system's own count (Linux: clock ticks since its boot): with the id, it
  // tells a process from one that took its id later. 0 where the last scan
  // did not find it.
  virtual std::uint64_t StartTime(std::uint32_t processId) const = 0;
};

class Watching {
 public:
  virtual ~Watching() = default;
  // --all: a search for the JVMs; null where the system has none (Windows).
  virtual std::unique_ptr<JvmSearch> SearchJvms() = 0;
  // Holds the running process `processId`; null when it cannot be watched,
  // with `refusal` and `why` (the system's words) saying why.
  virtual std::unique_ptr<WatchedProcess> Watch(std::uint32_t processId, WatchRefusal& refusal,
                                                std::string& why) = 0;
};

}  // namespace platform
