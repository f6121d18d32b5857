// The platform on Windows: plain Win32 for the console, the message box, the
// process group with its console break, and GetSystemTimes looked up at run
// time in kernel32.
#include <windows.h>

#include <string>
#include <vector>

#include "platform/application.h"
#include "platform/output_writer.h"
#include "platform/platform.h"
#include "win32/console_events.h"
#include "win32/filetime.h"
#include "win32/folders.h"
#include "win32/line_ends.h"
#include "win32/process_group.h"
#include "win32/standard_handles.h"
#include "win32/system_error.h"
#include "win32/threads.h"
#include "win32/usage.h"

namespace platform {
namespace {

void WriteAll(Stream stream, std::string_view text) {
  const HANDLE handle =
      ::GetStdHandle(stream == Stream::kOutput ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
  while (!text.empty()) {
    DWORD written = 0;
    const DWORD chunk = text.size() > 0x10000 ? 0x10000 : static_cast<DWORD>(text.size());
    // A closed or full output loses the text; the watchdog goes on.
    if (!::WriteFile(handle, text.data(), chunk, &written, nullptr) || written == 0) return;
    text.remove_prefix(written);
  }
}

class Win32FileForUpdate : public FileForUpdate {
 public:
  explicit Win32FileForUpdate(HANDLE handle) : handle_(handle) {}
  ~Win32FileForUpdate() override { ::CloseHandle(handle_); }
  Win32FileForUpdate(const Win32FileForUpdate&) = delete;
  Win32FileForUpdate& operator=(const Win32FileForUpdate&) = delete;

  std::ptrdiff_t Read(char* buffer, std::size_t size) override {
    DWORD count = 0;
    const DWORD ask = size > 0x10000 ? 0x10000 : static_cast<DWORD>(size);
    if (!::ReadFile(handle_, buffer, ask, &count, nullptr)) {
      error_ = ::GetLastError();
      // The end of a pipe's data is its writer's close.
      return error_ == ERROR_BROKEN_PIPE ? 0 : -1;
    }
    return static_cast<std::ptrdiff_t>(count);
  }
  std::string ReadFailure() const override { return SystemErrorText(error_); }

 private:
  HANDLE handle_;
  DWORD error_ = 0;  // the system's reason when the last read failed
};

std::string Why(const std::string& path, DWORD error) {
  return path + ": " + SystemErrorText(error);
}

class Win32Platform : public Platform {
 public:
  // Before any file of the watchdog's is opened.
  Win32Platform() { ClearStaleStandardHandles(); }

  std::string CommandLine() override {
    const char* line = ::GetCommandLineA();
    return line != nullptr ? std::string(line) : std::string();
  }

  ModuleHandle OwnModule() override { return ::GetModuleHandleA(nullptr); }

  bool InitApplication(ModuleHandle module, ModuleHandle /*previous*/, std::string_view commandLine,
                       int showCommand) override {
    if (module == nullptr) return false;
    char path[MAX_PATH + 1] = {};
    const DWORD length =
        ::GetModuleFileNameA(static_cast<HMODULE>(const_cast<void*>(module)), path, MAX_PATH);
    if (length == 0) return false;
    application_.module = module;
    application_.commandLine = commandLine;
    application_.showCommand = showCommand;
    application_.title = TitleFromPath(std::string_view(path, length));
    return true;
  }

  void ShowMessage(std::string_view text) override {
    const std::string message(text);
    ::MessageBoxA(nullptr, message.c_str(), application_.title.c_str(), MB_OK | MB_ICONWARNING);
  }

  void Warn(std::string_view text) override { output_.Warning(application_.title, text); }

  void Print(std::string_view text) override { output_.Own(Stream::kOutput, text); }
  void PassOn(std::string_view bytes) override { output_.Raw(Stream::kOutput, bytes); }
  void PassOnError(std::string_view bytes) override { output_.Raw(Stream::kError, bytes); }
  void PrintError(std::string_view text) override { output_.Own(Stream::kError, text); }

  std::unique_ptr<FileForUpdate> OpenForUpdate(const char* path) override {
    // Read and write access, no creation, others may read and write meanwhile.
    const HANDLE handle =
        ::CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    if (::GetFileType(handle) != FILE_TYPE_DISK) {
      ::CloseHandle(handle);
      return nullptr;
    }
    return std::make_unique<Win32FileForUpdate>(handle);
  }

  std::unique_ptr<FileForUpdate> OpenForReading(const std::string& path,
                                                std::string& whyNot) override {
    // Reading only, no creation; others may read, write and rename it meanwhile.
    const HANDLE handle = ::CreateFileA(path.c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      whyNot = Why(path, ::GetLastError());
      return nullptr;
    }
    return std::make_unique<Win32FileForUpdate>(handle);
  }

  bool CanRun(const std::string& path, std::string& whyNot) override {
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      whyNot = Why(path, ::GetLastError());
      return false;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      whyNot = Why(path, ERROR_DIRECTORY);
      return false;
    }
    return true;
  }

  std::optional<std::string> GetEnv(const char* name) override {
    // The name is compared regardless of letter case.
    std::string value(256, '\0');
    for (;;) {
      ::SetLastError(ERROR_SUCCESS);
      const DWORD length =
          ::GetEnvironmentVariableA(name, value.data(), static_cast<DWORD>(value.size()));
      if (length == 0) {
        if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        return std::string();
      }
      if (length < value.size()) {
        value.resize(length);
        return value;
      }
      value.resize(length);
    }
  }

  const char* JavaLauncherSuffix() override { return "/bin/java.exe"; }

  bool LaunchProcessGroup(const std::string& commandPath, const std::string& parameters,
                          ProcessInformation& process, std::string& /*whyNot*/) override {
    if (!CreateProcessGroup(commandPath, parameters, process)) return false;
    started_ = process;
    return true;
  }

  std::unique_ptr<OutputPipe> LaunchProcessGroupWithOutput(const std::string& commandPath,
                                                           const std::string& parameters,
                                                           ProcessInformation& process,
                                                           std::string& whyNot) override {
    std::unique_ptr<OutputPipe> output =
        CreateProcessGroupWithPipe(commandPath, parameters, process, whyNot);
    // The watchdog ends when this JVM does (ReapChildren).
    if (output) started_ = process;
    return output;
  }

  BreakResult SendBreak(const ProcessInformation& target) override {
    return SendConsoleBreak(target);
  }

  bool AttachAvailable(std::string& whyNot) override {
    whyNot =
        "on Windows asking a JVM for its threads through its attach mechanism means injecting a "
        "thread into it";
    return false;
  }
  bool AttachListenerUp(std::uint32_t /*processId*/) override { return false; }
  BreakResult AskForDumps(const ProcessInformation& /*target*/,
                          std::vector<std::unique_ptr<DumpRequest>>& /*requests*/) override {
    return {BreakOutcome::kFailed, "not available on Windows"};
  }

  bool ReadThreadTimes(std::uint32_t processId, std::vector<ThreadTimes>& threads) override {
    return ReadWin32ThreadTimes(processId, threads);
  }
  std::string ThreadName(std::uint32_t processId, std::uint32_t threadId) override {
    return Win32ThreadName(processId, threadId);
  }
  std::uint64_t ThreadStartClock() override {
    FILETIME now{};
    ::GetSystemTimeAsFileTime(&now);
    return FileTimeTo100ns(now);
  }

  bool StandardStreamsAreOneFile() override { return StandardHandlesOneFile(); }

  std::string HostName() override {
    // A DNS host name is ASCII: the narrow call gives it as it is.
    char name[256];
    DWORD size = sizeof name;
    if (!::GetComputerNameExA(ComputerNameDnsHostname, name, &size)) return {};
    return std::string(name, size);
  }

  void Sleep(std::uint32_t milliseconds) override { ::Sleep(milliseconds); }

  std::uint32_t TickCount() override { return ::GetTickCount(); }

  std::uint64_t SystemTime() override {
    FILETIME now{};
    ::GetSystemTimeAsFileTime(&now);
    return FileTimeTo100ns(now);
  }

  LocalTime LocalNow() override {
    SYSTEMTIME now{};
    ::GetLocalTime(&now);
    return LocalTime{now.wYear,   now.wMonth,  now.wDay,         now.wHour,
                     now.wMinute, now.wSecond, now.wMilliseconds};
  }

  std::unique_ptr<SystemTimesSource> OpenSystemTimes() override { return OpenWin32SystemTimes(); }

  std::unique_ptr<UsageSource> OpenControlGroupUsage(std::uint32_t /*processId*/,
                                                     std::string& whyNot) override {
    whyNot = "Windows has no control groups";
    return nullptr;
  }

  std::unique_ptr<UsageSource> OpenProcessUsage(const ProcessInformation& process) override {
    return OpenWin32ProcessUsage(process);
  }

  bool ReadProcessLimits(const ProcessInformation& process, ProcessLimits& limits) override {
    // The JVM started runs in the watchdog's job; another process need not.
    const bool inOwnJob = process.processHandle == 0 ||
                          (started_.processHandle != 0 && process.processId == started_.processId);
    return ReadWin32ProcessLimits(process, inOwnJob, limits);
  }

  // A Windows console program is never a namespace's init.
  bool IsInit() override { return false; }
  // Nor has it the POSIX stop signals: nothing to catch or pass on. Where
  // the watchdog lives with its JVM, the console's Ctrl+C and Ctrl+Break are
  // handled from the moment the JVM is about to start: the first goes on and
  // is told, a second of the same kind ends the JVM and the watchdog.
  void CatchStopSignals() override {}
  void KeepStopSignals() override {}
  void ReleaseStopSignals() override {}
  void HoldStopSignals() override { HandleConsoleStops(); }
  std::optional<int> StopSignalReceived() override { return std::nullopt; }
  void ForwardStopSignals(std::uint32_t processGroupId) override {
    if (started_.processId == processGroupId)
      EndOnSecondStop(reinterpret_cast<HANDLE>(started_.processHandle));
  }
  std::optional<ConsoleStop> StopNotPassedOn() override { return UntoldConsoleStop(); }
  // The started JVM's handle is kept for the watchdog's life: its end is
  // seen through it, and nothing is to be reaped.
  std::optional<int> EndedStatus(std::uint32_t processId) override {
    return ExitStatusOf(started_, processId);
  }
  std::optional<int> ReapChildren(std::uint32_t processId) override {
    return ExitStatusOf(started_, processId);
  }
  // Windows keeps no zombies: a process that ends leaves nothing to reap.
  void ReapOrphans(std::uint32_t /*processId*/) override {}

  // Windows examines no owner nor write rights of a folder held (its access
  // list decides): no warning is given.
  std::shared_ptr<HeldFolder> HoldFolder(const std::string& path, bool make,
                                         std::string& /*warning*/, std::string& whyNot) override {
    return HoldWin32Folder(path, make, whyNot);
  }
  PathState LookAtFolder(const std::string& path, std::string& above,
                         std::string& whyNot) override {
    return LookAtWin32Folder(path, above, whyNot);
  }
  bool ListFolder(const std::string& folder, std::vector<std::string>& names,
                  std::string& whyNot) override {
    return ListWin32Folder(folder, names, whyNot);
  }
  // A file's lines as the JVM's on Windows end: in CR LF.
  std::string OwnLines(std::string_view lines) override { return WithCrLf(lines); }
  std::string_view PathSeparators() override { return "/\\"; }

  // A console break reaches only the processes of the watchdog's own console.
  std::unique_ptr<WatchedProcess> Watch(std::uint32_t /*processId*/, WatchRefusal& refusal,
                                        std::string& why) override {
    refusal = WatchRefusal::kNotAvailable;
    why = "on Windows a console break reaches only the processes of the watchdog's own console";
    return nullptr;
  }
  // Every JVM of the machine: a console break could reach none of them.
  std::unique_ptr<JvmSearch> SearchJvms() override { return nullptr; }

 private:
  // The JVM started.
  ProcessInformation started_;
  ApplicationObject application_;
  // The watchdog's own lines end in CR LF, as the C runtime's text mode
  // writes them, so they end as the JVM's do.
  OutputWriter output_{WriteAll, WithCrLf};
};

}  // namespace

Platform& System() {
  static Win32Platform platform;
  return platform;
}

}  // namespace platform
