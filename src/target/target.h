// The target: the program the watchdog starts, as the root of a process group
// of its own on the watchdog's console, and sends the break to.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console.h"
#include "platform/processes.h"
#include "platform/watching.h"

// What the platform reports about the started target. `processId` is also
// the id of the target's process group.
using TargetProcess = platform::ProcessInformation;

// Starts `commandPath` with `parameters` as its whole command line and fills
// `target`. On failure tells the user "Could not run the program." (followed
// by the reason in parentheses where the platform gives one) and returns
// false once that is acknowledged; `target` is then left as it was.
bool LaunchTarget(platform::Console& console, platform::Processes& processes,
                  const std::string& commandPath, const std::string& parameters,
                  TargetProcess& target);

// Starts the target as LaunchTarget does, with a pipe as its standard output:
// the watchdog's end of it, or null when it could not be run (told as there).
std::unique_ptr<platform::OutputPipe> LaunchTargetWithOutput(platform::Console& console,
                                                             platform::Processes& processes,
                                                             const std::string& commandPath,
                                                             const std::string& parameters,
                                                             TargetProcess& target);

// The command line of a JVM started with `parameters`, as the dump files'
// headers show it: the text as written, with the line ends that config.dat's
// lines leave in it (the PARAMETERS line's own, and the one before URL's
// word, which the Linux launch takes for white space) as spaces, and none
// at its end.
std::string LaunchedCommandLine(std::string_view parameters);

// What the user is told when a break finds no process that would survive it.
extern const char* const kNoReceiverWarning;

// What the user is told when a break finds that the watched process does
// not catch SIGQUIT now.
std::string WatchedNoReceiverWarning(std::uint32_t processId);

// What the user is told when a break fails, before the platform's reason.
extern const char* const kBreakFailedWarning;

// Sends the break on which a Java virtual machine prints all its threads to
// the target's process group (on POSIX only to those of its processes that
// catch SIGQUIT). When a break finds no such process, nothing is sent and the
// user is told once; when the platform cannot send it, the user is told why,
// once. Each is told again only after a later break has gone out. A target
// that has ended is not reported. Returns what became of the break.
class BreakSender {
 public:
  platform::BreakOutcome Send(platform::Console& console, platform::Processes& processes,
                              const TargetProcess& target);
  // The same for a running process watched by its id: to it alone.
  platform::BreakOutcome Send(platform::Console& console, platform::WatchedProcess& watched);
  // BREAK attach: the dump asked through the attach socket instead
  // (Processes::AskForDumps, WatchedProcess::AskForDump), its outcome told
  // as a break's.
  platform::BreakOutcome Ask(platform::Console& console, platform::Processes& processes,
                             const TargetProcess& target,
                             std::vector<std::unique_ptr<platform::DumpRequest>>& requests);
  platform::BreakOutcome Ask(platform::Console& console, platform::WatchedProcess& watched,
                             std::unique_ptr<platform::DumpRequest>& request);

 private:
  platform::BreakOutcome Tell(platform::Console& console, const platform::BreakResult& result,
                              const std::string& noReceiver);

  bool toldNoReceiver_ = false;
  bool toldFailure_ = false;
};
