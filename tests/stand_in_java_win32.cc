// Stands in for the Java launcher in the Windows black-box tests: prints its
// command line exactly as it received it, with brackets around it, then a
// line for every console break it receives, until its time runs out. Its
// environment steers it:
//   STAND_IN_SECONDS   how long it runs (0 by default: it exits at once)
#include <windows.h>

#include <cstdlib>
#include <string>

namespace {

volatile LONG breaks = 0;

// A JVM handles the console break (it prints its threads and goes on); so
// does the stand-in.
BOOL WINAPI OnControl(DWORD event) {
  if (event != CTRL_BREAK_EVENT) return FALSE;
  ::InterlockedIncrement(&breaks);
  return TRUE;
}

// Written as raw bytes: no line-end translation of what the text holds.
void Write(const std::string& text) {
  DWORD written = 0;
  ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()),
              &written, nullptr);
}

}  // namespace

int main() {
  ::SetConsoleCtrlHandler(OnControl, TRUE);
  Write(std::string("stand-in: command line [") + ::GetCommandLineA() + "]\n");
  const char* value = std::getenv("STAND_IN_SECONDS");
  const long seconds = value != nullptr ? std::atol(value) : 0;
  if (seconds <= 0) return 0;
  Write("stand-in: pid " + std::to_string(::GetCurrentProcessId()) + "\nstand-in: ready\n");
  LONG seen = 0;
  for (long tenths = 0; tenths < seconds * 10; ++tenths) {
    ::Sleep(100);
    while (seen < breaks) Write("stand-in: break " + std::to_string(++seen) + "\n");
  }
  return 0;
}
