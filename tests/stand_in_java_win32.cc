// Stands in for the Java launcher in the Windows black-box tests: prints its
// command line exactly as it received it, with brackets around it, and exits.
#include <windows.h>

#include <cstdio>

int main() {
  std::printf("stand-in: command line [%s]\n", ::GetCommandLineA());
  std::fflush(stdout);
  return 0;
}
