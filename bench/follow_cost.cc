// What one period costs the watchdog that reads a watched process's dump
// from its output file (--pid with DUMPS) while a log grows faster than it
// reads: the most it reads in a period (DumpFollower::kMostReadInAPeriod) of
// a log's lines, searched for a dump. The file is written in FOLDER and read
// from the page cache, as a log just written is. An idle period costs one
// sleep and is not measured.
//
//   follow_cost REPEAT FOLDER
//
// Prints "bytes N", then a "period" line with the medians: processor
// microseconds and wall microseconds.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "measure.h"
#include "platform/platform.h"
#include "watchdog/dump_follower.h"

namespace {

// The file, as large as the bench says it is: empty before the break, whole
// after it.
class File : public platform::OutputFile {
 public:
  File(int fd, std::int64_t& visible) : fd_(fd), visible_(visible) {}
  std::int64_t Size() override { return visible_; }
  std::ptrdiff_t ReadAt(std::int64_t offset, char* buffer, std::size_t size) override {
    return ::pread(fd_, buffer, size, static_cast<off_t>(offset));
  }

 private:
  int fd_;
  std::int64_t& visible_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    (void)std::fprintf(stderr, "usage: follow_cost REPEAT FOLDER\n");
    return 2;
  }
  const int repeat = std::atoi(argv[1]);
  const std::string path = std::string(argv[2]) + "/follow_cost.log";
  std::string log;
  for (int i = 0; log.size() < DumpFollower::kMostReadInAPeriod; ++i) {
    log += "2026-12-15 12:00:00.123 INFO [worker-" + std::to_string(i % 64) +
           "] com.example.Service - handled request " + std::to_string(i) + " in 3 ms\n";
  }
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  if (fd < 0 || ::write(fd, log.data(), log.size()) != static_cast<ssize_t>(log.size())) {
    std::perror(path.c_str());
    return 1;
  }
  (void)std::fprintf(stderr, "bytes %zu\n", log.size());
  platform::Platform& system = platform::System();
  WatchdogSettings settings;
  settings.dumpsFolder = argv[2];
  std::int64_t visible = 0;
  std::unique_ptr<DumpFollower> follower;
  const auto begin = [&] {
    visible = 0;
    follower = std::make_unique<DumpFollower>(system, system, system, settings,
                                              dumps::DumpOrigin{system.HostName(), 1, "java Main"},
                                              std::make_unique<File>(fd, visible));
    follower->BeforeBreak();
    follower->BreakSent(dumps::BreakCause{});
    visible = static_cast<std::int64_t>(log.size());
  };
  std::vector<double> processor;
  std::vector<double> wall;
  for (int i = 0; i < repeat; ++i) {
    begin();
    const bench::Timing one = bench::MedianTiming(1, [&] { follower->RunFor(0); });
    processor.push_back(one.processor);
    wall.push_back(one.wall);
  }
  (void)std::fprintf(stderr, "period %.0f %.0f\n", bench::Median(processor), bench::Median(wall));
  ::close(fd);
  ::unlink(path.c_str());
  return 0;
}
