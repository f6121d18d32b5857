// Stands in for the Java launcher in the black-box tests: prints how it was
// started, then a line for every SIGQUIT, until it is ended or its time runs
// out (STAND_IN_SECONDS, 30 by default; 0 exits at once).
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

volatile sig_atomic_t breaks = 0;

void OnQuit(int /*signal*/) { breaks = breaks + 1; }

}  // namespace

int main(int argc, char** argv) {
  std::printf("stand-in: pid %ld group %ld\n", static_cast<long>(getpid()),
              static_cast<long>(getpgrp()));
  for (int i = 0; i < argc; ++i) std::printf("stand-in: argv[%d]=[%s]\n", i, argv[i]);
  if (std::getenv("STAND_IN_LIST_FDS") != nullptr) {
    // Open descriptors beyond the standard three.
    std::printf("stand-in: fds [");
    if (DIR* fds = opendir("/proc/self/fd")) {
      const char* separator = "";
      while (const dirent* entry = readdir(fds)) {
        const int fd = std::atoi(entry->d_name);
        if (entry->d_name[0] == '.' || fd <= 2 || fd == dirfd(fds)) continue;
        std::printf("%s%d", separator, fd);
        separator = " ";
      }
      closedir(fds);
    }
    std::printf("]\n");
  }
  std::printf("stand-in: ready\n");
  std::fflush(stdout);

  struct sigaction action {};
  action.sa_handler = OnQuit;
  sigaction(SIGQUIT, &action, nullptr);

  const char* seconds = std::getenv("STAND_IN_SECONDS");
  const long limit = seconds != nullptr ? std::atol(seconds) : 30;
  sig_atomic_t seen = 0;
  for (long tenths = 0; tenths < limit * 10; ++tenths) {
    usleep(100'000);
    while (seen < breaks) {
      seen = seen + 1;
      std::printf("stand-in: break %d\n", static_cast<int>(seen));
      std::fflush(stdout);
    }
  }
  return 0;
}
