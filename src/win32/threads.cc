#include "win32/threads.h"

#include <windows.h>
// windows.h first: the tool help header needs its types.
#include <tlhelp32.h>

#include "win32/filetime.h"

namespace platform {
namespace {

using GetThreadDescriptionEntry = HRESULT(WINAPI*)(HANDLE, PWSTR*);

GetThreadDescriptionEntry FindGetThreadDescription() {
  // kernel32 stays loaded for the life of every process.
  const HMODULE kernel32 = ::GetModuleHandleA("kernel32.dll");
  if (kernel32 == nullptr) return nullptr;
  return reinterpret_cast<GetThreadDescriptionEntry>(
      reinterpret_cast<void (*)()>(::GetProcAddress(kernel32, "GetThreadDescription")));
}

std::string ToUtf8(const wchar_t* text) {
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return {};
  std::string out(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  out.pop_back();  // the terminating zero
  return out;
}

}  // namespace

bool ReadWin32ThreadTimes(std::uint32_t processId, std::vector<ThreadTimes>& threads) {
  threads.clear();
  const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return false;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  bool found = false;
  for (BOOL more = ::Thread32First(snapshot, &entry); more;
       more = ::Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID != processId) continue;
    found = true;
    const HANDLE thread = ::OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ThreadID);
    // A thread that has ended meanwhile is left out, and so is one whose id
    // another process's new thread took between the snapshot and the open.
    if (thread == nullptr) continue;
    if (::GetProcessIdOfThread(thread) != processId) {
      ::CloseHandle(thread);
      continue;
    }
    FILETIME creation{};
    FILETIME exit{};
    FILETIME kernel{};
    FILETIME user{};
    if (::GetThreadTimes(thread, &creation, &exit, &kernel, &user)) {
      threads.push_back(ThreadTimes{entry.th32ThreadID,
                                    FileTimeTo100ns(kernel) + FileTimeTo100ns(user),
                                    FileTimeTo100ns(creation)});
    }
    ::CloseHandle(thread);
  }
  ::CloseHandle(snapshot);
  return found;
}

std::string Win32ThreadName(std::uint32_t processId, std::uint32_t threadId) {
  static const GetThreadDescriptionEntry getDescription = FindGetThreadDescription();
  if (getDescription == nullptr) return {};
  const HANDLE thread = ::OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, threadId);
  if (thread == nullptr) return {};
  std::string name;
  // Only a thread of the process: its id may have been taken since.
  PWSTR description = nullptr;
  if (::GetProcessIdOfThread(thread) == processId &&
      SUCCEEDED(getDescription(thread, &description)) && description != nullptr) {
    name = ToUtf8(description);
    ::LocalFree(description);
  }
  ::CloseHandle(thread);
  return name;
}

}  // namespace platform
