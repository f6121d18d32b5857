// Stands in for the Java launcher in the Windows black-box tests: prints its
// command line exactly as it received it, with brackets around it, and exits.
#include <windows.h>

#include <string>

int main() {
  // Written as raw bytes: no line-end translation of what the line holds.
  const std::string line = std::string("stand-in: command line [") + ::GetCommandLineA() + "]\n";
  DWORD written = 0;
  ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), line.data(), static_cast<DWORD>(line.size()),
              &written, nullptr);
  return 0;
}
