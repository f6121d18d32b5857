// What a rescan of --all's search costs on a machine with many processes and
// no new JVM. Starts OTHERS sleeping processes and JVMS stand-in JVMs (the
// stand-in launcher mapping the tests' libjvm.so), all in one process group
// of their own, ended by that group at the end; waits until none of them is
// young any more; then scans ROUNDS times, PAUSE_MS apart, and measures each
// scan's processor time (CLOCK_PROCESS_CPUTIME_ID around Scan()).
//
//   jvm_search OTHERS JVMS ROUNDS PAUSE_MS STAND_IN LIBJVM
//
// Prints "load_average N", "processes N", "started N", "jvms_found N", "first_scan US", then, for
// the rescans in which the kernel gave out no id since the scan before (nothing listed), those in
// which it did (/proc listed from the last scan's id on: the machine's other processes and threads
// made meanwhile, read as new), and rescans that list /proc whole: "rescan_<kind> COUNT MEDIAN_US
// MAX_US".
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "linux/jvm_search.h"
#include "linux/proc_read.h"
#include "measure.h"

namespace {

pid_t group = 0;

void EndGroup() {
  if (group <= 0) return;
  ::kill(-group, SIGKILL);
  while (::waitpid(-group, nullptr, 0) > 0) {
  }
  group = 0;
}

// A child in the bench's group: sleeps, or execs the stand-in.
pid_t Start(const char* standIn, const char* libjvm) {
  const pid_t child = ::fork();
  if (child != 0) {
    if (child > 0) {
      if (group == 0) group = child;
      ::setpgid(child, group);
    }
    return child;
  }
  ::setpgid(0, group == 0 ? 0 : group);
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (standIn == nullptr) {
    for (;;) ::pause();
  }
  const int null = ::open("/dev/null", O_RDWR);
  ::dup2(null, STDOUT_FILENO);
  ::dup2(null, STDERR_FILENO);
  std::string map = std::string("STAND_IN_LIBJVM=") + libjvm;
  char seconds[] = "STAND_IN_SECONDS=3600";
  char* environment[] = {map.data(), seconds, nullptr};
  char* arguments[] = {const_cast<char*>(standIn), nullptr};
  ::execve(standIn, arguments, environment);
  ::_exit(127);
}

struct Kind {
  const char* name;
  std::vector<double> micros;
  void Print() const {
    if (micros.empty()) {
      static_cast<void>(std::printf("rescan_%s 0 - -\n", name));
      return;
    }
    static_cast<void>(std::printf("rescan_%s %zu %.0f %.0f\n", name, micros.size(),
                                  bench::Median(micros),
                                  *std::max_element(micros.begin(), micros.end())));
  }
};

double ScanMicros(platform::JvmSearch& search, std::vector<std::uint32_t>& found) {
  const double start = bench::Now(CLOCK_PROCESS_CPUTIME_ID);
  found = search.Scan();
  return bench::Now(CLOCK_PROCESS_CPUTIME_ID) - start;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) {
    static_cast<void>(
        std::fprintf(stderr, "usage: jvm_search OTHERS JVMS ROUNDS PAUSE_MS STAND_IN LIBJVM\n"));
    return 2;
  }
  const int others = std::atoi(argv[1]);
  const int jvms = std::atoi(argv[2]);
  const int rounds = std::atoi(argv[3]);
  const long pauseMs = std::atol(argv[4]);
  for (int i = 0; i < others; ++i) {
    if (Start(nullptr, nullptr) < 0) {
      std::perror("fork");
      EndGroup();
      return 1;
    }
  }
  for (int i = 0; i < jvms; ++i) Start(argv[5], argv[6]);
  // None young: a scan then reads nothing again.
  timespec settle{static_cast<time_t>(platform::kSettledMs / 1000 + 1), 0};
  ::nanosleep(&settle, nullptr);

  platform::ProcFileReader files;
  platform::LinuxJvmSearch search(files);
  std::vector<std::uint32_t> found;
  const double first = ScanMicros(search, found);
  int processes = 0;
  for (int i = 0; i < 2; ++i) ScanMicros(search, found);
  Kind quiet{"nothing_given_out", {}};
  Kind given{"ids_given_out", {}};
  for (int round = 0; round < rounds; ++round) {
    timespec pause{pauseMs / 1000, pauseMs % 1000 * 1'000'000};
    ::nanosleep(&pause, nullptr);
    const std::uint64_t parts = search.counts().partListings;
    const double micros = ScanMicros(search, found);
    (search.counts().partListings == parts ? quiet : given).micros.push_back(micros);
  }
  Kind whole{"whole_listing", {}};
  platform::LinuxJvmSearch wholeSearch(files, {.sweepSlices = 1});
  ScanMicros(wholeSearch, found);
  for (int round = 0; round < std::max(3, rounds / 10); ++round)
    whole.micros.push_back(ScanMicros(wholeSearch, found));
  if (std::FILE* loadavg = std::fopen("/proc/loadavg", "r")) {
    double average = 0;
    if (std::fscanf(loadavg, "%lf", &average) == 1) std::printf("load_average %.2f\n", average);
    static_cast<void>(std::fclose(loadavg));
  }
  if (DIR* proc = ::opendir("/proc")) {
    while (const dirent* entry = ::readdir(proc)) processes += platform::IsIdEntry(entry->d_name);
    ::closedir(proc);
  }
  static_cast<void>(std::printf("processes %d\n", processes));
  static_cast<void>(std::printf("started %d\n", others + jvms));
  static_cast<void>(std::printf("jvms_found %zu\n", found.size()));
  static_cast<void>(std::printf("first_scan %.0f\n", first));
  quiet.Print();
  given.Print();
  whole.Print();
  EndGroup();
  return 0;
}
