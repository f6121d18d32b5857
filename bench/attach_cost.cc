// What one thread dump costs each way (BREAK attach against BREAK signal),
// from the break to the dump's last byte in the watchdog's hands: starts
// `JAVA -Xmx64m -cp CLASSES ManyThreads THREADS` with its output in a pipe
// (as DUMPS has it), waits for it to be ready, and measures:
//   attach_first  one request while the JVM's listener is not up yet (the
//                 trigger, its SIGQUIT, the wait for the socket, the answer)
//   attach        a request to the listener that is up, `repeat` times
//   signal        SIGQUIT, then the JVM's output read from the pipe and fed
//                 to the dump recogniser (as the relay does) until the dump
//                 has ended, `repeat` times
// Each line: the name, the medians of the processor time of the watchdog's
// thread and of the wall time, in microseconds, and the dump's bytes. What
// follows in both ways alike (the file's saving, the stacks) is in
// dump_cost.
//
//   attach_cost REPEAT JAVA CLASSES [THREADS]
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "dumps/dump_recogniser.h"
#include "measure.h"
#include "platform/dump_request.h"
#include "platform/platform.h"

namespace {

std::size_t dumpBytes = 0;

template <typename Operation>
void Measure(const char* name, int repeat, Operation operation) {
  // The JVM is left a moment between two dumps.
  const bench::Timing timing = bench::MedianTiming(repeat, operation, 300);
  std::printf("%s %.0f %.0f %zu\n", name, timing.processor, timing.wall, dumpBytes);
  std::fflush(stdout);
}

std::uint32_t NowMs() { return static_cast<std::uint32_t>(bench::Now(CLOCK_MONOTONIC) / 1000); }

void AskOnce(platform::WatchedProcess& jvm) {
  std::unique_ptr<platform::DumpRequest> request;
  if (jvm.AskForDump(request).outcome != platform::BreakOutcome::kSent) std::exit(1);
  std::string dump;
  std::string why;
  platform::AttachState state = platform::AttachState::kOnItsWay;
  while (state == platform::AttachState::kOnItsWay) state = request->Advance(200, dump, why);
  if (state != platform::AttachState::kAnswered) {
    std::fprintf(stderr, "attach: %s\n", why.c_str());
    std::exit(1);
  }
  dumpBytes = dump.size();
}

void SignalOnce(platform::WatchedProcess& jvm, int output) {
  if (jvm.SendBreak().outcome != platform::BreakOutcome::kSent) std::exit(1);
  dumps::DumpRecogniser recogniser;
  char buffer[65536];
  for (;;) {
    pollfd wait{output, POLLIN, 0};
    static_cast<void>(::poll(&wait, 1, 200));
    std::vector<dumps::RecognisedDump> ended;
    if ((wait.revents & POLLIN) != 0) {
      const ssize_t count = ::read(output, buffer, sizeof buffer);
      if (count <= 0) std::exit(1);
      ended = recogniser.Feed(std::string_view(buffer, static_cast<std::size_t>(count)), NowMs());
    } else {
      ended = recogniser.Tick(NowMs());
    }
    if (!ended.empty()) {
      dumpBytes = ended.front().bytes.size();
      return;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: attach_cost REPEAT JAVA CLASSES [THREADS]\n");
    return 2;
  }
  const int repeat = std::atoi(argv[1]);
  int pipeEnds[2];
  if (::pipe(pipeEnds) != 0) return 1;
  const pid_t child = ::fork();
  if (child == 0) {
    ::setpgid(0, 0);
    ::dup2(pipeEnds[1], 1);
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    const char* threads = argc > 4 ? argv[4] : "500";
    ::execl(argv[2], argv[2], "-Xmx64m", "-cp", argv[3], "ManyThreads", threads,
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(pipeEnds[1]);
  const int output = pipeEnds[0];
  // Ready once it says so.
  std::string start;
  char buffer[4096];
  while (start.find("many-threads: ready") == std::string::npos) {
    const ssize_t count = ::read(output, buffer, sizeof buffer);
    if (count <= 0) return 1;
    start.append(buffer, static_cast<std::size_t>(count));
  }
  // Its threads settle.
  timespec settle{2, 0};
  nanosleep(&settle, nullptr);

  platform::Platform& system = platform::System();
  platform::WatchRefusal refusal{};
  std::string why;
  const std::unique_ptr<platform::WatchedProcess> jvm =
      system.Watch(static_cast<std::uint32_t>(child), refusal, why);
  if (!jvm) return 1;
  Measure("attach_first", 1, [&] { AskOnce(*jvm); });
  Measure("attach", repeat, [&] { AskOnce(*jvm); });
  Measure("signal", repeat, [&] { SignalOnce(*jvm, output); });
  ::kill(-child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  return 0;
}
