// The target on Windows: the head of a new process group on the watchdog's
// console, and the console break to that group.
#include "win32/process_group.h"

#include <windows.h>

#include <string>
#include <vector>

#include "win32/system_error.h"

namespace platform {

bool CreateProcessGroup(const std::string& commandPath, const std::string& parameters,
                        ProcessInformation& process) {
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION information{};
  // The command line must be writable; an empty text stays an empty line.
  std::vector<char> commandLine(parameters.begin(), parameters.end());
  commandLine.push_back('\0');
  if (!::CreateProcessA(commandPath.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                        CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &startup, &information)) {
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
