// What one due break costs the watchdog beyond its monitoring: the scan for
// the processes of the target's group that catch SIGQUIT and the signal
// itself, and the reading of the target's threads for the THREADS list (done
// twice a run). Starts the given command as the watchdog starts its target,
// waits for it to settle, then measures each operation's processor time (this
// thread's) and wall time, `repeat` times.
//
//   break_cost REPEAT SETTLE_SECONDS PATH ARGV0 [ARGS...]
//
// Prints "threads N", "processes N", then "read_threads" and "break" lines
// with the medians: processor microseconds and wall microseconds.
#include <dirent.h>
#include <signal.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace {

double Now(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

template <typename Operation>
void Measure(const char* name, int repeat, Operation operation) {
  std::vector<double> cpu;
  std::vector<double> wall;
  for (int i = 0; i < repeat; ++i) {
    const double cpuStart = Now(CLOCK_THREAD_CPUTIME_ID);
    const double wallStart = Now(CLOCK_MONOTONIC);
    operation();
    cpu.push_back(Now(CLOCK_THREAD_CPUTIME_ID) - cpuStart);
    wall.push_back(Now(CLOCK_MONOTONIC) - wallStart);
    // A JVM prints its dump meanwhile; leave it the time.
    timespec pause{0, 300'000'000};
    nanosleep(&pause, nullptr);
  }
  std::printf("%s %.0f %.0f\n", name, Median(cpu), Median(wall));
}

int CountProcesses() {
  int count = 0;
  if (DIR* proc = opendir("/proc")) {
    while (const dirent* entry = readdir(proc))
      if (entry->d_name[0] >= '1' && entry->d_name[0] <= '9') ++count;
    closedir(proc);
  }
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: break_cost REPEAT SETTLE_SECONDS PATH ARGV0 [ARGS...]\n");
    return 2;
  }
  const int repeat = std::atoi(argv[1]);
  platform::Platform& system = platform::System();
  std::string parameters;
  for (int i = 4; i < argc; ++i) parameters += std::string(i > 4 ? " " : "") + argv[i];
  platform::ProcessInformation target;
  std::string whyNot;
  if (!system.LaunchProcessGroup(argv[3], parameters, target, whyNot)) {
    std::fprintf(stderr, "could not start %s: %s\n", argv[3], whyNot.c_str());
    return 1;
  }
  system.Sleep(static_cast<std::uint32_t>(std::atoi(argv[2]) * 1000));
  std::vector<platform::ThreadTimes> threads;
  system.ReadThreadTimes(target.processId, threads);
  std::printf("threads %zu\nprocesses %d\n", threads.size(), CountProcesses());
  Measure("read_threads", repeat, [&] { system.ReadThreadTimes(target.processId, threads); });
  Measure("break", repeat, [&] { system.SendBreak(target); });
  kill(-static_cast<pid_t>(target.processId), SIGKILL);
  return 0;
}
