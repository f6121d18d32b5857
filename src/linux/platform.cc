// The platform on Linux: the console is the standard output, the target is
// spawned into a process group of its own, the break is SIGQUIT to the group's
// catchers, and the processor times come from /proc.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "linux/attach_request.h"
#include "linux/break.h"
#include "linux/children.h"
#include "linux/clock_ticks.h"
#include "linux/file_descriptor.h"
#include "linux/first_process.h"
#include "linux/folders.h"
#include "linux/jvm_search.h"
#include "linux/local_time.h"
#include "linux/monotonic_clock.h"
#include "linux/pidfd.h"
#include "linux/proc_read.h"
#include "linux/proc_stat.h"
#include "linux/process_group.h"
#include "linux/spawn.h"
#include "linux/standard_streams.h"
#include "linux/system_time.h"
#include "linux/threads.h"
#include "linux/usage.h"
#include "linux/watch.h"
#include "platform/application.h"
#include "platform/output_writer.h"
#include "platform/platform.h"

namespace platform {
namespace {

class LinuxFileForUpdate : public FileForUpdate {
 public:
  explicit LinuxFileForUpdate(int fd) : fd_(fd) {}
  std::ptrdiff_t Read(char* buffer, std::size_t size) override {
    for (;;) {
      const ssize_t count = ::read(fd_.get(), buffer, size);
      if (count >= 0 || errno != EINTR) {
        error_ = count < 0 ? errno : 0;
        return count;
      }
    }
  }
  std::string ReadFailure() const override { return std::strerror(error_); }

 private:
  FileDescriptor fd_;
  int error_ = 0;  // the system's reason when the last read failed
};

std::string Why(const std::string& path, int error) { return path + ": " + std::strerror(error); }

// /proc/stat, kept open and read again from its start for every reading.
class ProcStatSource : public SystemTimesSource {
 public:
  ProcStatSource(FileDescriptor fd, std::uint64_t ticksPerSecond)
      : fd_(std::move(fd)), ticksPerSecond_(ticksPerSecond) {}
  bool Read(CpuTimes& times) override {
    // The "cpu" line comes first and is far shorter than this.
    char buffer[512];
    const ssize_t count = fd_.ReadFromStart(buffer, sizeof buffer);
    error_ = count < 0 ? errno : 0;
    if (count <= 0) return false;
    std::string_view text(buffer, static_cast<std::size_t>(count));
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) return false;
    return ParseProcStatCpuLine(text.substr(0, end), ticksPerSecond_, times);
  }
  std::string Failure() const override {
    return std::string("/proc/stat: ") +
           (error_ != 0 ? std::strerror(error_) : "no processor times in its first line");
  }

 private:
  FileDescriptor fd_;
  std::uint64_t ticksPerSecond_;
  int error_ = 0;  // the system's reason when the last reading failed
};

class LinuxPlatform : public Platform {
 public:
  // What could not be delivered as the watchdog ended is told last.
  ~LinuxPlatform() override {
    if (const std::string note = UndeliveredNote(); !note.empty())
      output_.Warning(application_.title, note);
  }
  LinuxPlatform(const LinuxPlatform&) = delete;
  LinuxPlatform& operator=(const LinuxPlatform&) = delete;
  LinuxPlatform() {
    // Output to a pipe whose reader has gone must not end the watchdog; the
    // target gets the default disposition back when it is spawned.
    static_cast<void>(::signal(SIGPIPE, SIG_IGN));
    // SIGCHLD ignored by the parent would stay ignored here, and the kernel
    // would then reap the target as it ends: its id, free again, could be
    // taken by another process before a break. It is caught instead; the
    // orphans of the target's processes become the watchdog's children.
    WatchChildren();
  }

  std::string CommandLine() override {
    std::string line;
    const FileDescriptor file = platform::OpenForReading("/proc/self/cmdline");
    if (!file.IsOpen()) return line;
    char buffer[4096];
    for (;;) {
      const ssize_t count = ::read(file.get(), buffer, sizeof buffer);
      if (count < 0 && errno == EINTR) continue;
      if (count <= 0) break;
      line.append(buffer, static_cast<std::size_t>(count));
    }
    // Arguments are separated by zero bytes, the last one ends in one.
    if (!line.empty() && line.back() == '\0') line.pop_back();
    for (char& c : line)
      if (c == '\0') c = ' ';
    return line;
  }

  ModuleHandle OwnModule() override { return &application_; }

  bool InitApplication(ModuleHandle module, ModuleHandle /*previous*/, std::string_view commandLine,
                       int showCommand) override {
    if (module == nullptr) return false;
    application_.module = module;
    application_.commandLine = commandLine;
    application_.showCommand = showCommand;
    char path[4096];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    application_.title =
        TitleFromPath(length > 0 ? std::string_view(path, static_cast<std::size_t>(length))
                                 : std::string_view("jvm-watchdog"));
    NameForcedEnd(application_.title);
    return true;
  }

  // No box to press: the message is a line, as a warning is.
  void ShowMessage(std::string_view text) override { Warn(text); }

  void Warn(std::string_view text) override { output_.Warning(application_.title, text); }

  void Print(std::string_view text) override { output_.Own(Stream::kOutput, text); }
  void PassOn(std::string_view bytes) override { output_.Raw(Stream::kOutput, bytes); }
  void PassOnError(std::string_view bytes) override { output_.Raw(Stream::kError, bytes); }
  void PrintError(std::string_view text) override { output_.Own(Stream::kError, text); }

  std::unique_ptr<FileForUpdate> OpenForUpdate(const char* path) override {
    // Not blocking, so that a FIFO is refused rather than waited on.
    const int fd = ::open(path, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return nullptr;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
      ::close(fd);
      return nullptr;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return std::make_unique<LinuxFileForUpdate>(fd);
  }

  std::unique_ptr<FileForUpdate> OpenForReading(const std::string& path,
                                                std::string& whyNot) override {
    // A device has no end to read to (/dev/zero, /dev/urandom, a terminal),
    // and opening one may act (a hardware watchdog starts, a tape rewinds):
    // it is refused before it is opened, and again after (it may have taken
    // the name's place since). A pipe or a FIFO has an end and is read.
    const auto device = [&path, &whyNot](const struct stat& info) {
      if (!S_ISCHR(info.st_mode) && !S_ISBLK(info.st_mode)) return false;
      whyNot = path + ": a device, not a file of settings";
      return true;
    };
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && device(info)) return nullptr;
    // Blocking, as any reader's: a FIFO is read once a writer comes.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
      whyNot = Why(path, errno);
      return nullptr;
    }
    if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
      whyNot = Why(path, S_ISDIR(info.st_mode) ? EISDIR : errno);
      ::close(fd);
      return nullptr;
    }
    if (device(info)) {
      ::close(fd);
      return nullptr;
    }
    return std::make_unique<LinuxFileForUpdate>(fd);
  }

  bool CanRun(const std::string& path, std::string& whyNot) override {
    struct stat info {};
    int error = 0;
    // X_OK is refused also where the file system is mounted noexec.
    if (::stat(path.c_str(), &info) != 0 ||
        ::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) != 0) {
      error = errno;
    } else if (S_ISDIR(info.st_mode)) {
      error = EISDIR;
    } else if (!S_ISREG(info.st_mode)) {
      error = EACCES;
    }
    if (error != 0) whyNot = Why(path, error);
    return error == 0;
  }

  std::optional<std::string> GetEnv(const char* name) override {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  }

  const char* JavaLauncherSuffix() override { return "/bin/java"; }

  bool LaunchProcessGroup(const std::string& commandPath, const std::string& parameters,
                          ProcessInformation& process, std::string& whyNot) override {
    return SpawnProcessGroup(commandPath, parameters, process, whyNot);
  }

  std::unique_ptr<OutputPipe> LaunchProcessGroupWithOutput(const std::string& commandPath,
                                                           const std::string& parameters,
                                                           ProcessInformation& process,
                                                           std::string& whyNot) override {
    return SpawnProcessGroupWithPipe(commandPath, parameters, process, whyNot);
  }

  BreakResult SendBreak(const ProcessInformation& target) override {
    // 0 and 1 would name the watchdog's own group and every process.
    const std::uint32_t processGroupId = target.processId;
    if (!NamesOneProcessGroup(processGroupId))
      return {BreakOutcome::kFailed, "no process group to send it to"};
    BreakResult result = quits_.Send(static_cast<int>(processGroupId));
    if (const std::string note = quits_.TakeNote(); !note.empty()) Warn(note);
    return result;
  }

  bool AttachAvailable(std::string& /*whyNot*/) override { return true; }

  bool AttachListenerUp(std::uint32_t processId) override {
    return platform::AttachListenerUp(processId, procFiles_);
  }

  BreakResult AskForDumps(const ProcessInformation& target,
                          std::vector<std::unique_ptr<DumpRequest>>& requests) override {
    const std::uint32_t processGroupId = target.processId;
    if (!NamesOneProcessGroup(processGroupId))
      return {BreakOutcome::kFailed, "no process group to send it to"};
    using Asking = QuitSender::Asking;
    BreakResult result =
        quits_.SendOrAsk(static_cast<int>(processGroupId), [&](int pid, std::uint64_t startTime) {
          // Where the mappings cannot be read, the plain break decides.
          if (!MapsJvmLibrary(static_cast<std::uint32_t>(pid)).value_or(false))
            return Asking::kNotAsked;
          std::unique_ptr<DumpRequest> request;
          const BreakOutcome outcome =
              AskLinuxJvm(static_cast<std::uint32_t>(pid), FileDescriptor(PidfdOpen(pid)),
                          startTime, procFiles_, request);
          if (outcome != BreakOutcome::kSent) return Asking::kSkipped;
          requests.push_back(std::move(request));
          return Asking::kAsked;
        });
    if (const std::string note = quits_.TakeNote(); !note.empty()) Warn(note);
    return result;
  }

  bool ReadThreadTimes(std::uint32_t processId, std::vector<ThreadTimes>& threads) override {
    return threadReader_.Read(processId, BootNanoseconds() / 100, threads);
  }
  std::string ThreadName(std::uint32_t processId, std::uint32_t threadId) override {
    return threadReader_.Name(processId, threadId);
  }
  std::uint64_t ThreadStartClock() override { return BootNanoseconds() / 100; }

  bool StandardStreamsAreOneFile() override { return StandardStreamsOneFile(); }

  std::string HostName() override {
    utsname names{};
    if (::uname(&names) != 0) return {};
    return names.nodename;
  }

  void Sleep(std::uint32_t milliseconds) override {
    const std::uint64_t at = MonotonicNanoseconds() + std::uint64_t{milliseconds} * 1'000'000u;
    timespec deadline{};
    deadline.tv_sec = static_cast<time_t>(at / 1'000'000'000u);
    deadline.tv_nsec = static_cast<long>(at % 1'000'000'000u);
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
  }

  std::uint32_t TickCount() override {
    return static_cast<std::uint32_t>(MonotonicNanoseconds() / 1'000'000u);
  }

  std::uint64_t SystemTime() override {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return SystemTimeOf(now);
  }

  LocalTime LocalNow() override { return LinuxLocalNow(); }

  std::unique_ptr<SystemTimesSource> OpenSystemTimes() override {
    const std::uint64_t ticksPerSecond = ClockTicksPerSecond();
    if (ticksPerSecond == 0) return nullptr;
    FileDescriptor stat = platform::OpenForReading("/proc/stat");
    if (!stat.IsOpen()) return nullptr;
    return std::make_unique<ProcStatSource>(std::move(stat), ticksPerSecond);
  }

  std::unique_ptr<UsageSource> OpenControlGroupUsage(std::uint32_t processId,
                                                     std::string& whyNot) override {
    std::string note;
    std::unique_ptr<UsageSource> source = OpenLinuxControlGroupUsage(processId, whyNot, note);
    // Measuring another group than the watchdog's own is told once, here.
    if (source && !note.empty()) Warn(note);
    return source;
  }

  std::unique_ptr<UsageSource> OpenProcessUsage(const ProcessInformation& process) override {
    return OpenLinuxProcessUsage(process.processId);
  }

  bool ReadProcessLimits(const ProcessInformation& process, ProcessLimits& limits) override {
    return ReadLinuxProcessLimits(process.processId, limits);
  }

  bool IsInit() override { return RunsAsInit(); }
  void CatchStopSignals() override { CatchStopSignalsFromNow(); }
  void KeepStopSignals() override { KeepStopSignalsFromNow(); }
  void ReleaseStopSignals() override { ReleaseStopSignalsNow(); }
  void HoldStopSignals() override { HoldStopSignalsFromNow(); }
  std::optional<int> StopSignalReceived() override { return FirstStopSignal(); }
  void ForwardStopSignals(std::uint32_t processGroupId) override {
    ForwardStopSignalsTo(processGroupId);
  }
  // Every stop signal is passed on.
  std::optional<ConsoleStop> StopNotPassedOn() override { return std::nullopt; }
  std::optional<int> EndedStatus(std::uint32_t processId) override {
    return EndedChildStatus(processId);
  }
  std::optional<int> ReapChildren(std::uint32_t processId) override {
    return ReapEndedChildren(processId);
  }
  void ReapOrphans(std::uint32_t processId) override {
    ReapEndedOrphans(static_cast<int>(processId), procFiles_);
  }

  std::shared_ptr<HeldFolder> HoldFolder(const std::string& path, bool make, std::string& warning,
                                         std::string& whyNot) override {
    return folders_.HoldFolder(path, make, warning, whyNot);
  }
  PathState LookAtFolder(const std::string& path, std::string& above,
                         std::string& whyNot) override {
    return folders_.LookAtFolder(path, above, whyNot);
  }
  bool ListFolder(const std::string& folder, std::vector<std::string>& names,
                  std::string& whyNot) override {
    return folders_.ListFolder(folder, names, whyNot);
  }
  std::string OwnLines(std::string_view lines) override { return folders_.OwnLines(lines); }
  std::string_view PathSeparators() override { return folders_.PathSeparators(); }

  std::unique_ptr<WatchedProcess> Watch(std::uint32_t processId, WatchRefusal& refusal,
                                        std::string& why) override {
    return WatchLinuxProcess(processId, *this, procFiles_, refusal, why);
  }
  std::unique_ptr<JvmSearch> SearchJvms() override { return SearchLinuxJvms(procFiles_); }

 private:
  // First of all, before any file is opened.
  const bool standardDescriptors_ = (OpenClosedStandardDescriptors(), true);
  ApplicationObject application_;
  OutputWriter output_{WriteStandardStream};
  // One buffer for the files of /proc that the break and the thread list read.
  ProcFileReader procFiles_;
  QuitSender quits_{procFiles_};
  LinuxThreadReader threadReader_{procFiles_, ClockTicksPerSecond(), ThreadFilesToKeep()};
  PosixFolders folders_;
};

}  // namespace

Platform& System() {
  static LinuxPlatform platform;
  return platform;
}

}  // namespace platform
