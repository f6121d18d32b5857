// The operations the watchdog needs from the operating system, its console and its
// application layer. One implementation per platform (platform-posix.cc,
// platform-win32.cc) and a fake for the unit tests (fake_platform.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

// Opaque handle of a loaded program module (the watchdog's own, for the
// application layer).
using ModuleHandle = const void*;

// What the platform reports about a started process: the process and its
// primary thread. No platform keeps a handle of the thread: `threadHandle`
// is always 0.
struct ProcessInformation {
  std::uintptr_t processHandle = 0;
  std::uintptr_t threadHandle = 0;
  std::uint32_t processId = 0;
  std::uint32_t threadId = 0;
};

// One reading of the machine's cumulative processor-time counters, summed over
// all processors, in units of 100 ns. `kernel` includes `idle`.
struct CpuTimes {
  std::uint64_t idle = 0;
  std::uint64_t kernel = 0;
  std::uint64_t user = 0;
};

// Where the processor-time counters come from: kernel32's GetSystemTimes on
// Windows, /proc/stat on Linux. Opened once, read many times.
class SystemTimesSource {
 public:
  virtual ~SystemTimesSource() = default;
  // Fills `times`; false when the reading failed (`times` is then unusable).
  virtual bool Read(CpuTimes& times) = 0;
  // After a failed reading: what could not be read, "<file or call>: <why>"
  // (the system's reason where it gave one).
  virtual std::string Failure() const = 0;
};

// One thread of a process: its id, the processor time it has used (user and
// kernel, in 100 ns) and its name where the platform keeps one.
struct ThreadTimes {
  std::uint32_t id = 0;
  std::uint64_t cpuTime = 0;
  std::string name;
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

// One reading of a running total of processor time that one part of the
// machine has used (a control group, a process), with what it may use.
struct UsageReading {
  std::uint64_t used = 0;             // processor time used so far, in 100 ns
  std::uint64_t now = 0;              // when it was read: a steady clock, in 100 ns
  std::uint32_t processorsMilli = 0;  // processors it may use, in thousandths
};

// Where such readings come from: files kept open and read again.
class UsageSource {
 public:
  virtual ~UsageSource() = default;
  // Fills `reading`; false when the reading failed.
  virtual bool Read(UsageReading& reading) = 0;
  // After a failed reading: what could not be read, as SystemTimesSource's.
  virtual std::string Failure() const = 0;
};

// A file opened for update, read from its start as raw bytes.
class InputFile {
 public:
  virtual ~InputFile() = default;
  // Reads up to `size` bytes: the count read, 0 at the end, -1 on an error.
  virtual std::ptrdiff_t Read(char* buffer, std::size_t size) = 0;
};

class Platform {
 public:
  virtual ~Platform() = default;

  // --- Application layer -------------------------------------------------
  // The process's whole command line, as one text.
  virtual std::string CommandLine() = 0;
  // The program's own module.
  virtual ModuleHandle OwnModule() = 0;
  // Records the module, command line and show command in the application
  // object and takes the title from the program file's name. False on
  // failure.
  virtual bool InitApplication(ModuleHandle module, ModuleHandle previous,
                               std::string_view commandLine, int showCommand) = 0;
  // Tells the user `text`: a modal box with one OK button on Windows, a line
  // "<title>: <text>" on the standard error stream elsewhere.
  virtual void ShowMessage(std::string_view text) = 0;
  // Words for a person that need no answer: a line "<title>: <text>" on the
  // standard error stream, on every platform.
  virtual void Warn(std::string_view text) = 0;

  // --- Console -----------------------------------------------------------
  // Writes `text` to the standard output; it reaches the output before the
  // call returns, whatever the output is. Failures are ignored.
  virtual void Print(std::string_view text) = 0;
  // Writes `text` to the standard error stream, likewise.
  virtual void PrintError(std::string_view text) = 0;

  // --- Files and environment ---------------------------------------------
  // Opens an existing regular file for reading and writing, never creating
  // it; null when that is not possible.
  virtual std::unique_ptr<InputFile> OpenForUpdate(const char* path) = 0;
  // The value of an environment variable, or nothing when it is unset.
  virtual std::optional<std::string> GetEnv(const char* name) = 0;
  // What follows JAVA_HOME in the path of the Java launcher.
  virtual const char* JavaLauncherSuffix() = 0;

  // --- Processes ---------------------------------------------------------
  // Starts `commandPath` with `parameters` as its command line, as the root
  // of a new process group on this console. False when it cannot be run;
  // `whyNot` then says why where the platform tells the user (POSIX: the path
  // and the system's reason) and stays empty where it does not (Windows,
  // whose message box keeps its text).
  virtual bool LaunchProcessGroup(const std::string& commandPath, const std::string& parameters,
                                  ProcessInformation& process, std::string& whyNot) = 0;
  // Sends the break on which a JVM prints its threads to the process group
  // that the started process `target` heads (its id is the group's). Windows:
  // the console break, to the whole group. POSIX: SIGQUIT to each member that
  // catches it at this moment and to no other, since it ends the others;
  // where the members cannot be told, to the head alone. kGone when the
  // target has ended and nothing could be sent.
  virtual BreakResult SendBreak(const ProcessInformation& target) = 0;
  // Fills `threads` with the threads of process `processId` as they are now.
  // Threads that end while they are read are left out. False when the
  // process's threads cannot be read at all.
  virtual bool ReadThreadTimes(std::uint32_t processId, std::vector<ThreadTimes>& threads) = 0;

  // --- Time --------------------------------------------------------------
  virtual void Sleep(std::uint32_t milliseconds) = 0;
  // Milliseconds since an arbitrary start, wrapping at 2^32.
  virtual std::uint32_t TickCount() = 0;
  // Current time in 100 ns since 1 January 1601 (UTC); never zero.
  virtual std::uint64_t SystemTime() = 0;
  // Opens the processor-time counters; null when the machine has none.
  virtual std::unique_ptr<SystemTimesSource> OpenSystemTimes() = 0;
  // The processor time of the watchdog's own control group and what the group
  // may use (its CPU quota, else its cpuset, else the online processors).
  // Null when it cannot be read; `whyNot` then says why. Where the group lies
  // outside what is mounted, the mounted group is read and the user is told.
  virtual std::unique_ptr<UsageSource> OpenControlGroupUsage(std::string& whyNot) = 0;
  // The processor time of a started process, all its threads, with all the
  // machine's processors as what it may use. Null when it cannot be read.
  virtual std::unique_ptr<UsageSource> OpenProcessUsage(const ProcessInformation& process) = 0;

  // Reaps the children of the watchdog that have ended, other than the
  // target `processId`: the orphans of the target's processes, which the
  // watchdog adopts (POSIX). The target is left unreaped, so that its id
  // stays taken. Next to nothing when no child has ended since the last call.
  virtual void ReapOrphans(std::uint32_t processId) = 0;

  // --- As a container's first process --------------------------------------
  // Whether the watchdog is the first process of its PID namespace (a
  // container's entrypoint, its init). Never on Windows.
  virtual bool IsInit() = 0;
  // The stop signals are SIGTERM, SIGINT, SIGHUP, SIGUSR1 and SIGUSR2 (none
  // on Windows, where these three do nothing and nothing is ever received).
  // From now on they are caught instead of acted on: the first that arrives
  // before they are forwarded is kept for StopSignalReceived.
  virtual void CatchStopSignals() = 0;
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
  // Reaps every child that has ended. The exit status of `processId` once it
  // has ended (128 + the signal's number when a signal ended it).
  virtual std::optional<int> ReapChildren(std::uint32_t processId) = 0;
};

// The platform the watchdog runs on.
Platform& System();

}  // namespace platform
