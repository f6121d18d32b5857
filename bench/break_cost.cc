// What one due break costs the watchdog beyond its monitoring: the search
// for the processes of the target's group that catch SIGQUIT and the signal
// itself, and the reading of the target's threads for the THREADS list (done
// twice a run). Starts OTHERS sleeping processes that are not the watchdog's
// (as a busy machine has), then the given command as the watchdog starts its
// target (its output thrown away), waits for it to settle (at least
// SETTLE_SECONDS, and until its number of threads stays the same for a
// second), then measures each operation's processor time (this thread's)
// and wall time, `repeat` times. The break is measured as the watchdog sends
// it, and with each way of searching /proc.
//
//   break_cost REPEAT SETTLE_SECONDS OTHERS PATH ARGV0 [ARGS...]
//
// Prints "threads N", "processes N", "children_files yes|no", then
// "read_threads", "read_status" (the one /proc/PID/status that a reading of
// the threads adds to tell whether the process runs in a nested PID
// namespace), "break", "break_group_ids" and "break_stat_files" lines with
// the medians: processor microseconds and wall microseconds. With
// BREAK_COST_CHILD set in the environment, the threads read are those of the
// command's one child: a JVM started by "unshare --pid --fork", in a PID
// namespace of its own as in a container, whose threads' ids are then read
// from their status files.
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "linux/break.h"
#include "linux/children.h"
#include "linux/proc_pid.h"
#include "linux/proc_read.h"
#include "measure.h"
#include "platform/platform.h"

namespace {

std::FILE* results = stdout;

template <typename Operation>
void Measure(const char* name, int repeat, Operation operation) {
  // A JVM prints its dump between two breaks; leave it the time.
  const bench::Timing timing = bench::MedianTiming(repeat, operation, 300);
  static_cast<void>(std::fprintf(results, "%s %.0f %.0f\n", name, timing.processor, timing.wall));
  static_cast<void>(std::fflush(results));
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

// Other processes of the machine: `count` sleepers, children of a keeper
// that init has adopted, so that they are not below the bench. Each shares
// the keeper's memory and has a small stack of its own, so thousands cost
// little. Closing the returned descriptor has the keeper end each by its id
// and reap it; the keeper then closes `*ended`'s other end and ends.
int StartOthers(int count, int* ended) {
  int stop[2];
  int done[2];
  if (pipe(stop) != 0 || pipe(done) != 0) return -1;
  const pid_t first = fork();
  if (first == 0) {
    if (fork() != 0) _exit(0);
    close(stop[1]);
    close(done[0]);
    constexpr std::size_t kStack = std::size_t{16} * 1024;
    void* stacks = mmap(nullptr, kStack * static_cast<std::size_t>(count), PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (stacks == MAP_FAILED) _exit(1);
    std::vector<pid_t> sleepers;
    for (int i = 0; i < count; ++i) {
      char* top = static_cast<char*>(stacks) + kStack * static_cast<std::size_t>(i + 1);
      const pid_t sleeper = clone(
          [](void*) -> int {
            for (;;) pause();
          },
          top, CLONE_VM | SIGCHLD, nullptr);
      if (sleeper > 0) sleepers.push_back(sleeper);
    }
    const char ready = 'r';
    if (write(done[1], &ready, 1) != 1) _exit(1);
    char byte = 0;
    while (read(stop[0], &byte, 1) > 0) {
    }
    for (const pid_t sleeper : sleepers) kill(sleeper, SIGKILL);
    for (const pid_t sleeper : sleepers) waitpid(sleeper, nullptr, 0);
    _exit(0);
  }
  close(stop[0]);
  close(done[1]);
  waitpid(first, nullptr, 0);
  char ready = 0;
  if (read(done[0], &ready, 1) != 1) return -1;
  *ended = done[0];
  return stop[1];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    static_cast<void>(std::fprintf(
        stderr, "usage: break_cost REPEAT SETTLE_SECONDS OTHERS PATH ARGV0 [ARGS...]\n"));
    return 2;
  }
  const int repeat = std::atoi(argv[1]);
  // Before the platform makes the bench a subreaper: the keeper of the
  // others must not be adopted by it.
  int othersEnded = -1;
  const int others = std::atoi(argv[3]);
  const int stopOthers = others > 0 ? StartOthers(others, &othersEnded) : -1;
  if (others > 0 && stopOthers < 0) {
    static_cast<void>(std::fprintf(stderr, "could not start %d other processes\n", others));
    return 1;
  }
  // The results on the output; the target's dumps go nowhere.
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  results = fdopen(dup(STDOUT_FILENO), "w");
  if (null < 0 || results == nullptr || dup2(null, STDOUT_FILENO) < 0) return 1;
  close(null);
  platform::Platform& system = platform::System();
  std::string parameters;
  for (int i = 5; i < argc; ++i) parameters += std::string(i > 5 ? " " : "") + argv[i];
  platform::ProcessInformation target;
  std::string whyNot;
  if (!system.LaunchProcessGroup(argv[4], parameters, target, whyNot)) {
    static_cast<void>(std::fprintf(stderr, "could not start %s: %s\n", argv[4], whyNot.c_str()));
    return 1;
  }
  system.Sleep(static_cast<std::uint32_t>(std::atoi(argv[2]) * 1000));
  std::uint32_t threadsOf = target.processId;
  if (std::getenv("BREAK_COST_CHILD") != nullptr) {
    std::vector<int> children;
    platform::ProcFileReader reader;
    const std::string path = "/proc/" + std::to_string(target.processId) + "/task/" +
                             std::to_string(target.processId) + "/children";
    if (!platform::ParseIdList(reader.ReadAt(AT_FDCWD, path.c_str()), children) ||
        children.size() != 1) {
      static_cast<void>(std::fprintf(stderr, "the command has not one child\n"));
      kill(-static_cast<pid_t>(target.processId), SIGKILL);
      return 1;
    }
    threadsOf = static_cast<std::uint32_t>(children[0]);
  }
  std::vector<platform::ThreadTimes> threads;
  std::size_t before = 0;
  for (int second = 0; second < 60; ++second) {
    system.ReadThreadTimes(threadsOf, threads);
    if (threads.size() == before) break;
    before = threads.size();
    system.Sleep(1000);
  }
  static_cast<void>(std::fprintf(results, "threads %zu\nprocesses %d\nchildren_files %s\n",
                                 threads.size(), CountProcesses(),
                                 platform::ChildrenFilesExist() ? "yes" : "no"));
  static_cast<void>(std::fflush(results));
  Measure("read_threads", repeat, [&] { system.ReadThreadTimes(threadsOf, threads); });
  platform::ProcFileReader statusReader;
  const std::string status = "/proc/" + std::to_string(threadsOf) + "/status";
  Measure("read_status", repeat, [&] {
    static_cast<void>(
        statusReader.ReadAt(AT_FDCWD, status.c_str(), platform::ProcFileReader::Pieces::kOne));
  });
  Measure("break", repeat, [&] { system.SendBreak(target); });
  // The searches of /proc, as where the kernel keeps no children files, and
  // as before the watchdog adopted orphans.
  platform::ProcFileReader files;
  platform::QuitSender quits(files);
  const int group = static_cast<int>(target.processId);
  using Search = platform::QuitSender::Search;
  Measure("break_group_ids", repeat, [&] { quits.Send(group, Search::kGroupIds); });
  Measure("break_stat_files", repeat, [&] { quits.Send(group, Search::kStatFiles); });
  kill(-static_cast<pid_t>(target.processId), SIGKILL);
  if (stopOthers >= 0) {
    close(stopOthers);
    char byte = 0;
    while (read(othersEnded, &byte, 1) > 0) {
    }
  }
  return 0;
}
