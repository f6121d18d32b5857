// The target on Windows: the head of a new process group on the watchdog's
// console, and the console break to that group.
#include "win32/process_group.h"

#include <windows.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "win32/system_error.h"

namespace platform {

namespace {

// The handles a started process inherits, listed for CreateProcess: only
// these, whatever else of the watchdog's may be inheritable.
class InheritedHandles {
 public:
  explicit InheritedHandles(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    ready_ = ::InitializeProcThreadAttributeList(list_, 1, 0, &size) != 0;
    initialised_ = ready_;
    ready_ = ready_ && ::UpdateProcThreadAttribute(
                           list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                           handles_.size() * sizeof(HANDLE), nullptr, nullptr) != 0;
  }
  ~InheritedHandles() {
    if (initialised_) ::DeleteProcThreadAttributeList(list_);
  }
  InheritedHandles(const InheritedHandles&) = delete;
  InheritedHandles& operator=(const InheritedHandles&) = delete;

  bool ready() const { return ready_; }
  LPPROC_THREAD_ATTRIBUTE_LIST list() const { return list_; }

 private:
  std::vector<HANDLE> handles_;
  std::vector<char> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
  bool initialised_ = false;
  bool ready_ = false;
};

bool Usable(HANDLE handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }

}  // namespace

bool CreateProcessGroup(const std::string& commandPath, const std::string& parameters,
                        ProcessInformation& process, HANDLE output, HANDLE error) {
  STARTUPINFOEXA startup{};
  startup.StartupInfo.cb = sizeof startup;
  DWORD flags = CREATE_NEW_PROCESS_GROUP;
  BOOL inherit = FALSE;
  std::unique_ptr<InheritedHandles> inherited;
  if (output != nullptr) {
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    startup.StartupInfo.hStdOutput = output;
    startup.StartupInfo.hStdError = error != nullptr ? error : ::GetStdHandle(STD_ERROR_HANDLE);
    // Each handle once: the list refuses one given twice (the console's
    // input and error may be the same).
    std::vector<HANDLE> handles;
    for (const HANDLE handle : {startup.StartupInfo.hStdInput, startup.StartupInfo.hStdOutput,
                                startup.StartupInfo.hStdError}) {
      if (!Usable(handle)) continue;
      bool listed = false;
      for (const HANDLE other : handles) listed = listed || other == handle;
      if (listed) continue;
      // Only an inheritable handle may be listed.
      ::SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
      handles.push_back(handle);
    }
    inherited = std::make_unique<InheritedHandles>(std::move(handles));
    if (!inherited->ready()) return false;
    startup.lpAttributeList = inherited->list();
    flags |= EXTENDED_STARTUPINFO_PRESENT;
    inherit = TRUE;
  }
  PROCESS_INFORMATION information{};
  // The command line must be writable; an empty text stays an empty line.
  std::vector<char> commandLine(parameters.begin(), parameters.end());
  commandLine.push_back('\0');
  if (!::CreateProcessA(commandPath.c_str(), commandLine.data(), nullptr, nullptr, inherit, flags,
                        nullptr, nullptr, &startup.StartupInfo, &information)) {
    return false;
  }
  // The process handle stays open for the watchdog's life: it keeps the id
  // from being reused and tells whether the target has ended. The primary
  // thread's is of no use and is closed at once.
  ::CloseHandle(information.hThread);
  process.processHandle = reinterpret_cast<std::uintptr_t>(information.hProcess);
  process.threadHandle = 0;
  process.processId = information.dwProcessId;
  process.threadId = information.dwThreadId;
  return true;
}

std::optional<int> ExitStatusOf(const ProcessInformation& started, std::uint32_t processId) {
  const auto handle = reinterpret_cast<HANDLE>(started.processHandle);
  if (handle == nullptr || started.processId != processId ||
      ::WaitForSingleObject(handle, 0) != WAIT_OBJECT_0)
    return std::nullopt;
  DWORD status = 0;
  if (!::GetExitCodeProcess(handle, &status)) return std::nullopt;
  return static_cast<int>(status);
}

BreakResult SendConsoleBreak(const ProcessInformation& target) {
  // Group 0 would be every process on the console, the watchdog included.
  if (target.processId == 0) return {BreakOutcome::kFailed, "no process group to send it to"};
  // The console break goes to the whole group: Windows cannot address it to
  // one process, nor tell who handles it.
  if (::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, target.processId) != 0)
    return BreakOutcome::kSent;
  const DWORD error = ::GetLastError();
  // The process handle is held for the watchdog's life: it tells whether
  // the target has ended, which is no fault of the break's.
  const auto process = reinterpret_cast<HANDLE>(target.processHandle);
  if (process != nullptr && ::WaitForSingleObject(process, 0) == WAIT_OBJECT_0)
    return BreakOutcome::kGone;
  return {BreakOutcome::kFailed, "GenerateConsoleCtrlEvent: " + SystemErrorText(error)};
}

}  // namespace platform
