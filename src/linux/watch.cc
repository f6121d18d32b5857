// SIGQUIT's default action ends a process, so the break goes only to a
// process that catches it at that moment (its status file's SigCgt), and to
// that one process alone: its group may be a shell's or a service manager's.
// The pidfd taken at the start names the process for as long as the
// watchdog runs: once the process has ended, a signal through it goes
// nowhere, even when its id has been taken again.
#include "linux/watch.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>

#include "linux/attach_request.h"
#include "linux/break.h"
#include "linux/clock_ticks.h"
#include "linux/file_descriptor.h"
#include "linux/monotonic_clock.h"
#include "linux/output_file.h"
#include "linux/pidfd.h"
#include "linux/proc_pid.h"
#include "linux/standard_streams.h"

namespace platform {
namespace {

class LinuxWatchedProcess : public WatchedProcess {
 public:
  LinuxWatchedProcess(std::uint32_t processId, FileDescriptor pidfd, std::uint64_t startTime,
                      ProcFileReader& files)
      : processId_(processId), pidfd_(std::move(pidfd)), startTime_(startTime), files_(files) {}

  std::uint32_t processId() const override { return processId_; }

  BreakResult SendBreak() override {
    if (!CatchesBreak()) return HasEnded() ? BreakOutcome::kGone : BreakOutcome::kNoReceiver;
    const auto pid = static_cast<pid_t>(processId_);
    if (pidfd_.IsOpen()) {
      if (PidfdSendSignal(pidfd_.get(), SIGQUIT) == 0) return BreakOutcome::kSent;
      if (errno == ESRCH) return BreakOutcome::kGone;
      return {BreakOutcome::kFailed, "pidfd_send_signal: " + ErrorText(errno)};
    }
    // Without a pidfd: the process whose start time was read at the start
    // is the one watched, unless it has ended since.
    switch (Identify()) {
      case Identity::kSame:
        break;
      case Identity::kGone:
        return BreakOutcome::kGone;
      case Identity::kUnknown:
        return {BreakOutcome::kFailed, "/proc/" + std::to_string(processId_) +
                                           "/stat cannot be read, so the process cannot be told"};
    }
    if (::kill(pid, SIGQUIT) == 0) return BreakOutcome::kSent;
    if (errno == ESRCH) return BreakOutcome::kGone;
    return {BreakOutcome::kFailed, "kill: " + ErrorText(errno)};
  }

  BreakResult AskForDump(std::unique_ptr<DumpRequest>& request) override {
    // The request holds the process as the watchdog does: by a pidfd of its
    // own, or by the start time.
    FileDescriptor pidfd;
    if (pidfd_.IsOpen()) {
      pidfd = FileDescriptor(::fcntl(pidfd_.get(), F_DUPFD_CLOEXEC, 0));
      if (!pidfd.IsOpen())
        return {BreakOutcome::kFailed, "fcntl(F_DUPFD_CLOEXEC): " + ErrorText(errno)};
    }
    return AskLinuxJvm(processId_, std::move(pidfd), startTime_, files_, request);
  }

  bool CheckAttach(std::string& report) override {
    if (HasEnded()) {
      report = "process " + std::to_string(processId_) + " has ended";
      return false;
    }
    return CheckLinuxAttach(processId_, pidfd_.get(), files_, report);
  }

  bool CatchesBreak() override {
    char path[40];
    static_cast<void>(std::snprintf(path, sizeof path, "/proc/%u/status", processId_));
    const bool catches =
        SignalCaught(files_.ReadAt(AT_FDCWD, path, ProcFileReader::Pieces::kOne), SIGQUIT);
    // What was read describes the watched process only if it had not ended
    // by then (its id may name another one now).
    return catches && !HasEnded();
  }

  std::optional<std::uint64_t> AgeMs() override {
    const std::uint64_t ticksPerSecond = ClockTicksPerSecond();
    if (ticksPerSecond == 0) return std::nullopt;
    // Both since the boot, suspended time counted: the start time is
    // CLOCK_BOOTTIME's in clock ticks.
    const std::uint64_t startedMs = startTime_ * 1000 / ticksPerSecond;
    const std::uint64_t nowMs = BootNanoseconds() / 1'000'000;
    return nowMs > startedMs ? nowMs - startedMs : 0;
  }

  bool HasEnded() override {
    const bool ended = pidfd_.IsOpen() ? PidfdEnded(pidfd_.get()) : Identify() == Identity::kGone;
    // The watchdog ends with it: its output may not keep it.
    if (ended) OutputEndingFromNow();
    return ended;
  }

  std::unique_ptr<OutputFile> OpenOutputFile(std::string& where) override {
    std::unique_ptr<OutputFile> file = OpenProcessOutputFile(processId_, where);
    // Opened after the process ended, it may be another's.
    if (HasEnded()) {
      where = "unknown: the process has ended";
      return nullptr;
    }
    return file;
  }

  std::string CommandLine() override {
    char path[40];
    static_cast<void>(std::snprintf(path, sizeof path, "/proc/%u/cmdline", processId_));
    std::string words(files_.ReadAt(AT_FDCWD, path));
    // Read after the process ended, it may be another's.
    if (HasEnded()) return {};
    return words;
  }
  std::string ControlGroups() override {
    char path[40];
    static_cast<void>(std::snprintf(path, sizeof path, "/proc/%u/cgroup", processId_));
    std::string groups(files_.ReadAt(AT_FDCWD, path));
    if (HasEnded()) return {};
    return groups;
  }

 private:
  enum class Identity { kSame, kGone, kUnknown };

  // Whether the process with the watched id is still the one watched and
  // has not ended; kUnknown when its stat file cannot be read for another
  // reason than its end (no file handle or memory left).
  Identity Identify() {
    char path[40];
    static_cast<void>(std::snprintf(path, sizeof path, "/proc/%u/stat", processId_));
    PidStat stat;
    if (!ParsePidStat(files_.ReadAt(AT_FDCWD, path, ProcFileReader::Pieces::kOne), stat)) {
      static_cast<void>(std::snprintf(path, sizeof path, "/proc/%u", processId_));
      return ::access(path, F_OK) != 0 && (errno == ENOENT || errno == ESRCH) ? Identity::kGone
                                                                              : Identity::kUnknown;
    }
    return stat.startTime == startTime_ && stat.state != 'Z' && stat.state != 'X' ? Identity::kSame
                                                                                  : Identity::kGone;
  }

  std::uint32_t processId_;
  FileDescriptor pidfd_;
  std::uint64_t startTime_;
  ProcFileReader& files_;
};

// The process that `id` is a thread of, where that is another than `id`
// itself (its status file's Tgid); empty otherwise.
std::string ThreadOf(std::uint32_t id, ProcFileReader& files) {
  char path[40];
  static_cast<void>(std::snprintf(path, sizeof path, "/proc/%u/status", id));
  const std::optional<std::uint32_t> process =
      ThreadGroupId(files.ReadAt(AT_FDCWD, path, ProcFileReader::Pieces::kOne));
  return process && *process != id ? std::to_string(*process) : std::string();
}

// Why `processId` names no process: a thread's id is said to be one.
std::string NoProcess(std::uint32_t processId, ProcFileReader& files) {
  const std::string process = ThreadOf(processId, files);
  return process.empty() ? std::string("no such process")
                         : "it is a thread of process " + process + ", not a process";
}

// Whether the /proc mounted here is that of the watchdog's PID namespace:
// only then do its files describe the process the id names.
bool ProcIsOwn() {
  char link[32];
  const ssize_t length = ::readlink("/proc/self", link, sizeof link - 1);
  if (length <= 0) return false;
  return std::string_view(link, static_cast<std::size_t>(length)) == std::to_string(::getpid());
}

// Whether `processId` maps a HotSpot library: a JVM takes SIGQUIT as the
// call for a thread dump, where other programs may take it as a stop.
// True too when the mappings cannot be read.
bool LooksLikeJvm(std::uint32_t processId) { return MapsJvmLibrary(processId).value_or(true); }

}  // namespace

std::unique_ptr<WatchedProcess> WatchLinuxProcess(std::uint32_t processId, Console& console,
                                                  ProcFileReader& files, WatchRefusal& refusal,
                                                  std::string& why) {
  refusal = WatchRefusal::kNone;
  const auto pid = static_cast<pid_t>(processId);
  if (pid <= 0 || processId > 0x7fffffffu) {
    refusal = WatchRefusal::kNoSuchProcess;
    why = "no such process";
    return nullptr;
  }
  if (pid == ::getpid()) {
    refusal = WatchRefusal::kOwn;
    why = "it is the watchdog itself";
    return nullptr;
  }
  if (!ProcIsOwn()) {
    refusal = WatchRefusal::kFailed;
    why =
        "the /proc mounted here is not that of the watchdog's PID namespace, so it cannot tell "
        "which process the id names (give the watchdog a /proc of its own namespace, as "
        "unshare --mount-proc or nsenter --mount do)";
    return nullptr;
  }
  FileDescriptor pidfd(PidfdOpen(pid));
  if (!pidfd.IsOpen()) {
    const int error = errno;
    if (error == ESRCH || error == EINVAL || error == ENOENT) {
      // EINVAL (ENOENT on later kernels): an id that names a thread, not a
      // process.
      refusal = WatchRefusal::kNoSuchProcess;
      why = NoProcess(processId, files);
      return nullptr;
    }
    if (!IsRefusal(error)) {
      refusal = WatchRefusal::kFailed;
      why = "pidfd_open: " + ErrorText(error);
      return nullptr;
    }
    console.Warn("pidfd_open was refused (" + ErrorText(error) +
                 "): breaks are sent with kill(), to the process whose start time is checked "
                 "just before");
  }
  char path[40];
  static_cast<void>(std::snprintf(path, sizeof path, "/proc/%u/stat", processId));
  PidStat stat;
  if (!ParsePidStat(files.ReadAt(AT_FDCWD, path, ProcFileReader::Pieces::kOne), stat)) {
    refusal = WatchRefusal::kNoSuchProcess;
    why = NoProcess(processId, files);
    return nullptr;
  }
  // Without a pidfd a thread's id would be taken, and followed, as its own.
  if (const std::string process = ThreadOf(processId, files); !process.empty()) {
    refusal = WatchRefusal::kNoSuchProcess;
    why = "it is a thread of process " + process + ", not a process";
    return nullptr;
  }
  const bool ended = pidfd.IsOpen() ? PidfdEnded(pidfd.get()) : stat.state == 'Z';
  if (ended || stat.state == 'X') {
    refusal = WatchRefusal::kEnded;
    why = "it has ended (a zombie, waiting for its parent)";
    return nullptr;
  }
  // The signal 0 is checked as a real one would be, and sent to nobody.
  const int checked = pidfd.IsOpen() ? PidfdSendSignal(pidfd.get(), 0) : ::kill(pid, 0);
  if (checked != 0) {
    const int error = errno;
    refusal = error == EPERM   ? WatchRefusal::kNotAllowed
              : error == ESRCH ? WatchRefusal::kEnded
                               : WatchRefusal::kFailed;
    why = error == ESRCH ? "it has ended" : "it cannot be signalled: " + ErrorText(error);
    return nullptr;
  }
  auto watched =
      std::make_unique<LinuxWatchedProcess>(processId, std::move(pidfd), stat.startTime, files);
  if (!LooksLikeJvm(processId)) {
    console.Warn("process " + std::to_string(processId) +
                 " maps no libjvm.so, so it may be no JVM: where it takes SIGQUIT as a stop (as "
                 "nginx, php-fpm, gunicorn and Go programs do), each break stops it");
  }
  return watched;
}

}  // namespace platform
