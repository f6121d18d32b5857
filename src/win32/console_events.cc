#include "win32/console_events.h"

#include <atomic>

#include "win32/console_stops.h"

namespace platform {
namespace {

// The status a console program has when Ctrl+C's default handling ends it:
// what the watchdog ended with before it handled the stops.
constexpr UINT kEndStatus = STATUS_CONTROL_C_EXIT;
// How long the watchdog waits for the JVM it ended, before it ends itself.
constexpr DWORD kEndWaitMs = 5000;
// Longer than Windows waits, a few seconds, before it ends the processes of a
// console that is closed.
constexpr DWORD kCloseWaitMs = 20000;

ConsoleStops stops;
std::atomic<HANDLE> jvm = nullptr;
std::atomic<bool> installed = false;

// Runs in a thread the system starts for each event.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT: {
      const ConsoleStop stop =
          event == CTRL_C_EVENT ? ConsoleStop::kCtrlC : ConsoleStop::kCtrlBreak;
      if (stops.Arrived(stop) == ConsoleStopAction::kGoOn) return TRUE;
      if (const HANDLE target = jvm.load(); target != nullptr) {
        ::TerminateProcess(target, kEndStatus);
        ::WaitForSingleObject(target, kEndWaitMs);
      }
      // At once, as _exit: the monitor's thread may hold the output's lock
      // in a write that does not end, which ExitProcess's cleanup could wait
      // for. Every line has been written whole before this.
      ::TerminateProcess(::GetCurrentProcess(), kEndStatus);
      return TRUE;
    }
    case CTRL_CLOSE_EVENT:
      // The JVM is told too and ends; meanwhile the monitor's thread passes on
      // what it writes and ends the watchdog with it, or Windows ends both.
      // Returning would end the watchdog now.
      ::Sleep(kCloseWaitMs);
      return FALSE;
    default:
      return FALSE;
  }
}

}  // namespace

void HandleConsoleStops() {
  if (!installed.exchange(true)) ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

void EndOnSecondStop(HANDLE process) { jvm.store(process); }

std::optional<ConsoleStop> UntoldConsoleStop() { return stops.Untold(); }

}  // namespace platform
