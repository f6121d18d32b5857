// What one thread dump costs the watchdog with DUMPS and THREADS: finding it
// in the JVM's output, saving it (its file written under another name and
// renamed, the folder listed for KEEP) and printing the stacks of the
// busiest threads. Reads a dump a JVM printed (DUMP_FILE), lists the first
// five of its threads as the busiest, and measures each part's processor
// time (this thread's) and wall time, `repeat` times.
//
//   dump_cost REPEAT DUMP_FILE FOLDER
//
// Prints "bytes N" and "threads N", then "recognise", "save_and_stacks",
// "stacks", "write" and "write_unflushed" lines with the medians: processor
// microseconds and wall microseconds. "write" is the platform's writing of
// the file whole (flushed to the disk before its rename, the folder after
// it); "write_unflushed" the same steps without the two flushes, as the
// watchdog saved a dump before. The stacks go to the standard output's end,
// /dev/null.
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "dumps/busy_stacks.h"
#include "dumps/dump_recogniser.h"
#include "dumps/dump_threads.h"
#include "measure.h"
#include "platform/platform.h"
#include "watchdog/dump_keeper.h"

namespace {

template <typename Operation>
void Measure(const char* name, int repeat, Operation operation) {
  const bench::Timing timing = bench::MedianTiming(repeat, operation);
  std::fprintf(stderr, "%s %.0f %.0f\n", name, timing.processor, timing.wall);
}

// The dump found in `output`, fed as a pipe gives it, 64 KiB at a time.
std::vector<dumps::RecognisedDump> Recognise(const std::string& output) {
  dumps::DumpRecogniser recogniser;
  std::vector<dumps::RecognisedDump> found;
  for (std::size_t at = 0; at < output.size(); at += 65536) {
    auto ended = recogniser.Feed(std::string_view(output).substr(at, 65536), 0);
    found.insert(found.end(), std::make_move_iterator(ended.begin()),
                 std::make_move_iterator(ended.end()));
  }
  auto rest = recogniser.Finish();
  found.insert(found.end(), std::make_move_iterator(rest.begin()),
               std::make_move_iterator(rest.end()));
  return found;
}

// A file written whole as the platform writes it, without flushing it or its
// folder: what a dump's saving cost before they were flushed.
void WriteUnflushed(const std::string& folder, const std::string& bytes) {
  const std::string temporary = folder + "/unflushed.tmp";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) std::exit(1);
  for (std::size_t at = 0; at < bytes.size();) {
    const ssize_t written = ::write(fd, bytes.data() + at, bytes.size() - at);
    if (written <= 0) std::exit(1);
    at += static_cast<std::size_t>(written);
  }
  ::close(fd);
  if (::rename(temporary.c_str(), (folder + "/unflushed.txt").c_str()) != 0) std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: dump_cost REPEAT DUMP_FILE FOLDER\n");
    return 2;
  }
  const int repeat = std::atoi(argv[1]);
  std::ifstream file(argv[2], std::ios::binary);
  std::stringstream read;
  read << file.rdbuf();
  const std::string output = read.str();
  const std::vector<dumps::RecognisedDump> found = Recognise(output);
  if (found.size() != 1) {
    std::fprintf(stderr, "%zu dumps in %s\n", found.size(), argv[2]);
    return 1;
  }
  const std::vector<dumps::DumpThread> threads = dumps::ThreadsInDump(found[0].bytes);
  std::fprintf(stderr, "bytes %zu\nthreads %zu\n", found[0].bytes.size(), threads.size());
  dumps::BreakCause cause;
  cause.ordinal = 1;
  cause.busiest = dumps::BusiestList{1, 3000, {}};
  for (std::size_t i = 0; i < threads.size() && i < 5; ++i)
    cause.busiest->threads.push_back(
        {static_cast<std::uint32_t>(threads[i].ids.Id()), "thread", 10'000'000});

  platform::Platform& system = platform::System();
  Measure("recognise", repeat, [&] { Recognise(output); });
  // Up to KEEP 50 files in the folder, as a watchdog that has run a while.
  DumpKeeper keeper(system, system, system, argv[3], 50,
                    dumps::DumpOrigin{system.HostName(), 1, "java -cp /opt/app/lib/* Main"});
  Measure("save_and_stacks", repeat, [&] {
    keeper.BreakSent(cause, 0);
    keeper.Took(found, false, 0);
  });
  Measure("stacks", repeat, [&] {
    system.Print(dumps::BusiestThreadStacks(found[0].bytes, "threaddump.txt", *cause.busiest));
  });
  const std::string bytes(found[0].bytes);
  std::string warning;
  std::string whyNot;
  const std::shared_ptr<platform::HeldFolder> held =
      system.HoldFolder(argv[3], true, warning, whyNot);
  if (!held) std::exit(1);
  Measure("write", repeat, [&] {
    if (!held->WriteFileWhole("flushed.txt", bytes, whyNot)) std::exit(1);
  });
  Measure("write_unflushed", repeat, [&] { WriteUnflushed(argv[3], bytes); });
  return 0;
}
