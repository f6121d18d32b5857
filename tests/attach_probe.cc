// A test driver of the attach client (BREAK attach) on Linux: watches
// process PID as --pid does, asks it for a thread dump through its attach
// socket and moves the request on until it is done. The dump's bytes go to
// the standard output, one line "state: STATE why: WHY" (and "signalled: yes"
// or "no") to the standard error stream. Exit status: 0 answered, 1 no
// answer or an answer cut at its bound, 2 not this way, 3 no receiver (no request made), 4 anything
// else.
//
//   attach_probe PID [--give-up-after MS]
//   attach_probe --group PGID
//   attach_probe PID --check
//
// With --give-up-after the request is given up (destroyed) after MS
// milliseconds if it has not ended, and the status is 5. With --group, the
// members of process group PGID are asked as the watchdog asks the group of
// a JVM it started (the JVMs through their sockets, the other catchers with
// the plain break): a line "outcome: ... requests: N" first, then each
// request's line, "pid: ID" before it; the status is 0 when every request
// was answered. With --check, what --check says of the way (CheckAttach) goes
// to the standard output; the status is 0 when attach can work, else 1.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dump_request.h"
#include "platform/platform.h"

namespace {

int Usage() {
  static_cast<void>(
      std::fputs("usage: attach_probe PID [--give-up-after MS | --check]\n"
                 "       attach_probe --group PGID\n",
                 stderr));
  return 4;
}

void Tell(const char* state, const std::string& why, bool signalled) {
  static_cast<void>(std::fprintf(stderr, "state: %s why: %s\nsignalled: %s\n", state, why.c_str(),
                                 signalled ? "yes" : "no"));
}

const char* StateName(platform::AttachState state) {
  switch (state) {
    case platform::AttachState::kOnItsWay:
      return "on its way";
    case platform::AttachState::kAnswered:
      return "answered";
    case platform::AttachState::kCut:
      return "cut";
    case platform::AttachState::kNoAnswer:
      return "no answer";
    case platform::AttachState::kNotThisWay:
      return "not this way";
  }
  return "?";
}

int AskGroup(platform::Platform& system, std::uint32_t group) {
  platform::ProcessInformation target;
  target.processId = group;
  std::vector<std::unique_ptr<platform::DumpRequest>> requests;
  const platform::BreakResult result = system.AskForDumps(target, requests);
  const char* outcome = result.outcome == platform::BreakOutcome::kSent         ? "sent"
                        : result.outcome == platform::BreakOutcome::kNoReceiver ? "no receiver"
                        : result.outcome == platform::BreakOutcome::kGone       ? "gone"
                                                                                : "failed";
  static_cast<void>(std::fprintf(stderr, "outcome: %s requests: %zu %s\n", outcome, requests.size(),
                                 result.failure.c_str()));
  int status = 0;
  for (const std::unique_ptr<platform::DumpRequest>& request : requests) {
    std::string dump;
    std::string why;
    platform::AttachState state = platform::AttachState::kOnItsWay;
    while (state == platform::AttachState::kOnItsWay) state = request->Advance(200, dump, why);
    static_cast<void>(std::fwrite(dump.data(), 1, dump.size(), stdout));
    static_cast<void>(std::fprintf(stderr, "pid: %u\n", request->processId()));
    Tell(StateName(state), why, request->signalled());
    if (state != platform::AttachState::kAnswered) status = 1;
  }
  static_cast<void>(std::fflush(stdout));
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--group") == 0)
    return AskGroup(platform::System(),
                    static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10)));
  const bool check = argc == 3 && std::strcmp(argv[2], "--check") == 0;
  if (!check && argc != 2 && argc != 4) return Usage();
  const unsigned long pid = std::strtoul(argv[1], nullptr, 10);
  long giveUpAfter = -1;
  if (argc == 4 && !check) {
    if (std::strcmp(argv[2], "--give-up-after") != 0) return Usage();
    giveUpAfter = std::strtol(argv[3], nullptr, 10);
  }
  platform::Platform& system = platform::System();
  platform::WatchRefusal refusal{};
  std::string why;
  const std::unique_ptr<platform::WatchedProcess> watched =
      system.Watch(static_cast<std::uint32_t>(pid), refusal, why);
  if (!watched) {
    static_cast<void>(std::fprintf(stderr, "state: unwatched why: %s\n", why.c_str()));
    return 4;
  }
  if (check) {
    std::string report;
    const bool works = watched->CheckAttach(report);
    std::printf("%s\n", report.c_str());
    return works ? 0 : 1;
  }
  std::unique_ptr<platform::DumpRequest> request;
  const platform::BreakResult asked = watched->AskForDump(request);
  if (asked.outcome == platform::BreakOutcome::kNoReceiver) {
    Tell("no receiver", "", false);
    return 3;
  }
  if (asked.outcome != platform::BreakOutcome::kSent || !request) {
    Tell("not sent", asked.failure, false);
    return 4;
  }
  std::string dump;
  long spent = 0;
  for (;;) {
    constexpr std::uint32_t kStep = 200;
    const std::uint32_t step =
        giveUpAfter >= 0 ? static_cast<std::uint32_t>(std::min<long>(kStep, giveUpAfter - spent))
                         : kStep;
    const platform::AttachState state = request->Advance(step, dump, why);
    spent += step;
    const bool signalled = request->signalled();
    switch (state) {
      case platform::AttachState::kOnItsWay:
        if (giveUpAfter >= 0 && spent >= giveUpAfter) {
          request.reset();
          Tell("given up", "", signalled);
          return 5;
        }
        continue;
      case platform::AttachState::kAnswered:
        static_cast<void>(std::fwrite(dump.data(), 1, dump.size(), stdout));
        static_cast<void>(std::fflush(stdout));
        Tell("answered", "", signalled);
        return 0;
      case platform::AttachState::kCut:
      case platform::AttachState::kNoAnswer:
        static_cast<void>(std::fwrite(dump.data(), 1, dump.size(), stdout));
        Tell(StateName(state), why, signalled);
        return 1;
      case platform::AttachState::kNotThisWay:
        Tell("not this way", why, signalled);
        return 2;
    }
  }
}
