// Stands in for the Java launcher in the black-box tests: prints how it was
// started, then a line for every SIGQUIT, until it is ended or its time runs
// out. Its environment steers it:
//   STAND_IN_SECONDS   how long it runs (30 by default; 0 exits at once)
//   STAND_IN_LOG       a file to write to instead of the standard output
//   STAND_IN_LIST_FDS  list the open descriptors beyond the standard three
//   STAND_IN_CHILD     start a child in the same process group that reports
//                      its breaks too
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

volatile sig_atomic_t breaks = 0;

void OnQuit(int /*signal*/) { breaks = breaks + 1; }

void ListDescriptors(std::FILE* out) {
  std::fprintf(out, "stand-in: fds [");
  if (DIR* fds = opendir("/proc/self/fd")) {
    const char* separator = "";
    while (const dirent* entry = readdir(fds)) {
      const int fd = std::atoi(entry->d_name);
      if (entry->d_name[0] == '.' || fd <= 2 || fd == dirfd(fds)) continue;
      std::fprintf(out, "%s%d", separator, fd);
      separator = " ";
    }
    closedir(fds);
  }
  std::fprintf(out, "]\n");
}

// Reports breaks until the time runs out.
void ReportBreaks(std::FILE* out, const char* who, long seconds) {
  sig_atomic_t seen = 0;
  for (long tenths = 0; tenths < seconds * 10; ++tenths) {
    usleep(100'000);
    while (seen < breaks) {
      seen = seen + 1;
      std::fprintf(out, "%s: break %d\n", who, static_cast<int>(seen));
      std::fflush(out);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const char* log = std::getenv("STAND_IN_LOG");
  std::FILE* out = log != nullptr ? std::fopen(log, "a") : stdout;
  if (out == nullptr) return 2;

  std::fprintf(out, "stand-in: pid %ld group %ld\n", static_cast<long>(getpid()),
               static_cast<long>(getpgrp()));
  for (int i = 0; i < argc; ++i) std::fprintf(out, "stand-in: argv[%d]=[%s]\n", i, argv[i]);
  if (std::getenv("STAND_IN_LIST_FDS") != nullptr) ListDescriptors(out);

  struct sigaction action {};
  action.sa_handler = OnQuit;
  sigaction(SIGQUIT, &action, nullptr);

  const char* seconds = std::getenv("STAND_IN_SECONDS");
  const long limit = seconds != nullptr ? std::atol(seconds) : 30;
  const char* who = "stand-in";
  if (std::getenv("STAND_IN_CHILD") != nullptr) {
    std::fflush(out);
    if (fork() == 0) who = "stand-in child";
  }
  if (who[8] == '\0') std::fprintf(out, "stand-in: ready\n");
  std::fflush(out);
  ReportBreaks(out, who, limit);
  return 0;
}
