// The platform on POSIX systems (Linux first): the console is the standard
// output, the target is spawned into a process group of its own, the break is
// SIGQUIT, and the processor times come from /proc/stat.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "linux/break.h"
#include "linux/first_process.h"
#include "linux/folders.h"
#include "linux/launch.h"
#include "linux/local_time.h"
#include "linux/proc_stat.h"
#include "linux/threads.h"
#include "linux/usage.h"
#include "platform/application.h"
#include "platform/output_writer.h"
#include "platform/platform.h"

namespace platform {
namespace {

void WriteAll(Stream stream, std::string_view text) {
  const int fd = stream == Stream::kOutput ? STDOUT_FILENO : STDERR_FILENO;
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    // A closed or full output loses the text; the watchdog goes on.
    if (written <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

class LinuxFileForUpdate : public FileForUpdate {
 public:
  explicit LinuxFileForUpdate(int fd) : fd_(fd) {}
  std::ptrdiff_t Read(char* buffer, std::size_t size) override {
    for (;;) {
      const ssize_t count = ::read(fd_.get(), buffer, size);
      if (count >= 0 || errno != EINTR) return count;
    }
  }

 private:
  FileDescriptor fd_;
};

// /proc/stat, kept open and read again from its start for every reading.
class ProcStatSource : public SystemTimesSource {
 public:
  ProcStatSource(int fd, std::uint64_t ticksPerSecond) : fd_(fd), ticksPerSecond_(ticksPerSecond) {}
  bool Read(CpuTimes& times) override {
    // The "cpu" line comes first and is far shorter than this.
    char buffer[512];
    ssize_t count = 0;
    do {
      count = ::pread(fd_.get(), buffer, sizeof buffer, 0);
    } while (count < 0 && errno == EINTR);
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
  LinuxPlatform() {
    // Output to a pipe whose reader has gone must not end the watchdog; the
    // target gets the default disposition back when it is spawned.
    static_cast<void>(::signal(SIGPIPE, SIG_IGN));
  }

  std::string CommandLine() override {
    std::string line;
    const int fd = ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return line;
    const FileDescriptor file(fd);
    char buffer[4096];
    ssize_t count = 0;
    while ((count = ::read(fd, buffer, sizeof buffer)) > 0)
      line.append(buffer, static_cast<std::size_t>(count));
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
    return true;
  }

  // No box to press: the message is a line, as a warning is.
  void ShowMessage(std::string_view text) override { Warn(text); }

  void Warn(std::string_view text) override {
    std::string line = application_.title;
    line.append(": ").append(text).push_back('\n');
    output_.Own(Stream::kError, line);
  }

  void Print(std::string_view text) override { output_.Own(Stream::kOutput, text); }
  void PassOn(std::string_view bytes) override { output_.Raw(Stream::kOutput, bytes); }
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

  std::optional<std::string> GetEnv(const char* name) override {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  }

  const char* JavaLauncherSuffix() override { return "/bin/java"; }

  bool LaunchProcessGroup(const std::string& commandPath, const std::string& parameters,
                          ProcessInformation& process, std::string& whyNot) override {
    return SpawnProcessGroup(commandPath, parameters, process, whyNot, -1);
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
    if (processGroupId <= 1 || processGroupId > static_cast<std::uint32_t>(INT32_MAX))
      return {BreakOutcome::kFailed, "no process group to send it to"};
    return SendQuitToCatchers(static_cast<int>(processGroupId));
  }

  bool ReadThreadTimes(std::uint32_t processId, std::vector<ThreadTimes>& threads) override {
    const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    return ReadLinuxThreadTimes(
        processId, ticksPerSecond > 0 ? static_cast<std::uint64_t>(ticksPerSecond) : 0, threads);
  }

  void Sleep(std::uint32_t milliseconds) override {
    timespec deadline{};
    ::clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += milliseconds / 1000;
    deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1'000'000L;
    if (deadline.tv_nsec >= 1'000'000'000L) {
      deadline.tv_sec += 1;
      deadline.tv_nsec -= 1'000'000'000L;
    }
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
  }

  std::uint32_t TickCount() override {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const auto milliseconds = static_cast<std::uint64_t>(now.tv_sec) * 1000u +
                              static_cast<std::uint64_t>(now.tv_nsec) / 1'000'000u;
    return static_cast<std::uint32_t>(milliseconds);
  }

  std::uint64_t SystemTime() override {
    // From 1601-01-01 to 1970-01-01, in 100 ns.
    constexpr std::uint64_t kEpochDifference = 116'444'736'000'000'000u;
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return kEpochDifference + static_cast<std::uint64_t>(now.tv_sec) * 10'000'000u +
           static_cast<std::uint64_t>(now.tv_nsec) / 100u;
  }

  LocalTime LocalNow() override { return LinuxLocalNow(); }

  std::unique_ptr<SystemTimesSource> OpenSystemTimes() override {
    const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    if (ticksPerSecond <= 0) return nullptr;
    const int fd = ::open("/proc/stat", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    return std::make_unique<ProcStatSource>(fd, static_cast<std::uint64_t>(ticksPerSecond));
  }

  std::unique_ptr<UsageSource> OpenControlGroupUsage(std::string& whyNot) override {
    std::string note;
    std::unique_ptr<UsageSource> source = OpenLinuxControlGroupUsage(whyNot, note);
    // Measuring another group than the watchdog's own is told once, here.
    if (source && !note.empty()) Warn(note);
    return source;
  }

  std::unique_ptr<UsageSource> OpenProcessUsage(const ProcessInformation& process) override {
    return OpenLinuxProcessUsage(process.processId);
  }

  bool IsInit() override { return RunsAsInit(); }
  void CatchStopSignals() override { CatchStopSignalsFromNow(); }
  void HoldStopSignals() override { HoldStopSignalsFromNow(); }
  std::optional<int> StopSignalReceived() override { return FirstStopSignal(); }
  void ForwardStopSignals(std::uint32_t processGroupId) override {
    ForwardStopSignalsTo(processGroupId);
  }
  std::optional<int> ReapChildren(std::uint32_t processId) override {
    return ReapEndedChildren(processId);
  }

  bool MakeFolder(const std::string& path, std::string& whyNot) override {
    return folders_.MakeFolder(path, whyNot);
  }
  bool WriteFileWhole(const std::string& folder, const std::string& temporaryName,
                      const std::string& name, std::string_view bytes,
                      std::string& whyNot) override {
    return folders_.WriteFileWhole(folder, temporaryName, name, bytes, whyNot);
  }
  bool ListFolder(const std::string& folder, std::vector<std::string>& names,
                  std::string& whyNot) override {
    return folders_.ListFolder(folder, names, whyNot);
  }
  bool RemoveFile(const std::string& folder, const std::string& name,
                  std::string& whyNot) override {
    return folders_.RemoveFile(folder, name, whyNot);
  }

 private:
  ApplicationObject application_;
  OutputWriter output_{WriteAll};
  PosixFolders folders_;
};

}  // namespace

Platform& System() {
  static LinuxPlatform platform;
  return platform;
}

}  // namespace platform
