/*
 * Starts the JVM, later asks it for thread dumps, and tells the user when either goes wrong. Both
 * launches leave the work to platform::Processes and report failure through TellNotRun. Send and
 * Ask get a result from the platform and hand it to Tell, which keeps two flags between calls. One
 * BreakSender therefore has to be kept for the whole series of breaks: a new one for each break
 * would repeat the warnings.
 */
#include "target/target.h"

namespace {

void TellNotRun(platform::Console& console, const std::string& whyNot) {
  console.ShowMessage(whyNot.empty() ? std::string("Could not run the program.")
                                     : "Could not run the program. (" + whyNot + ")");
}

}  // namespace

bool LaunchTarget(platform::Console& console, platform::Processes& processes,
                  const std::string& commandPath, const std::string& parameters,
                  TargetProcess& target) {
  // The platform fills a local record, so whatever it leaves there on failure does not reach the
  // caller's `target`.
  TargetProcess started;
  std::string whyNot;
  if (!processes.LaunchProcessGroup(commandPath, parameters, started, whyNot)) {
    TellNotRun(console, whyNot);
    return false;
  }
  target = started;
  return true;
}

std::unique_ptr<platform::OutputPipe> LaunchTargetWithOutput(platform::Console& console,
                                                             platform::Processes& processes,
                                                             const std::string& commandPath,
                                                             const std::string& parameters,
                                                             TargetProcess& target) {
  TargetProcess started;
  std::string whyNot;
  std::unique_ptr<platform::OutputPipe> output =
      processes.LaunchProcessGroupWithOutput(commandPath, parameters, started, whyNot);
  // The pipe is also the sign of success: null means that nothing was launched. `target` is set
  // after this check, and the caller then owns the pipe.
  if (!output) {
    TellNotRun(console, whyNot);
    return nullptr;
  }
  target = started;
  return output;
}

std::string LaunchedCommandLine(std::string_view parameters) {
  // The view is the function's own copy, so shortening it leaves the caller's text alone. Trimming
  // before the replacement below keeps line ends at the end from becoming spaces.
  while (!parameters.empty() && (parameters.back() == '\n' || parameters.back() == '\r'))
    parameters.remove_suffix(1);
  std::string text(parameters);
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

// A const at namespace scope is local to its file by default; the extern declaration in target.h,
// which has to come first, makes this one visible elsewhere.
const char* const kNoReceiverWarning =
    "no break sent: no process of the JVM's group catches SIGQUIT now, and it would end those "
    "that do not. Was the JVM started with -Xrs (also through JAVA_TOOL_OPTIONS or "
    "JDK_JAVA_OPTIONS), is it still starting, or has it ended? Said again only after a break "
    "has gone out.";

const char* const kBreakFailedWarning =
    "the break could not be sent, so the JVM prints no thread dump: ";

std::string WatchedNoReceiverWarning(std::uint32_t processId) {
  return "no break sent: process " + std::to_string(processId) +
         " does not catch SIGQUIT now, and SIGQUIT would end it. Was it started with -Xrs "
         "(also through JAVA_TOOL_OPTIONS or JDK_JAVA_OPTIONS), is it still starting, or is it "
         "no JVM? Said again only after a break has gone out.";
}

platform::BreakOutcome BreakSender::Send(platform::Console& console, platform::Processes& processes,
                                         const TargetProcess& target) {
  return Tell(console, processes.SendBreak(target), kNoReceiverWarning);
}

platform::BreakOutcome BreakSender::Send(platform::Console& console,
                                         platform::WatchedProcess& watched) {
  return Tell(console, watched.SendBreak(), WatchedNoReceiverWarning(watched.processId()));
}

platform::BreakOutcome BreakSender::Ask(
    platform::Console& console, platform::Processes& processes, const TargetProcess& target,
    std::vector<std::unique_ptr<platform::DumpRequest>>& requests) {
  return Tell(console, processes.AskForDumps(target, requests), kNoReceiverWarning);
}

platform::BreakOutcome BreakSender::Ask(platform::Console& console,
                                        platform::WatchedProcess& watched,
                                        std::unique_ptr<platform::DumpRequest>& request) {
  return Tell(console, watched.AskForDump(request), WatchedNoReceiverWarning(watched.processId()));
}

// Each kind of trouble has its own flag, so a failure does not silence a later missing receiver.
// For no receiver, no receiver, sent, no receiver, the first and the fourth are told.
platform::BreakOutcome BreakSender::Tell(platform::Console& console,
                                         const platform::BreakResult& result,
                                         const std::string& noReceiver) {
  switch (result.outcome) {
    case platform::BreakOutcome::kSent:
      // A break that went out ends both kinds of trouble, so the next of either is news again.
      toldNoReceiver_ = false;
      toldFailure_ = false;
      break;
    case platform::BreakOutcome::kNoReceiver:
      if (!toldNoReceiver_) console.Warn(noReceiver);
      toldNoReceiver_ = true;
      break;
    case platform::BreakOutcome::kFailed:
      if (!toldFailure_)
        console.Warn(kBreakFailedWarning + result.failure +
                     ". Said again only after a break has gone out.");
      toldFailure_ = true;
      break;
    case platform::BreakOutcome::kGone:
      // A target that has ended changes nothing; there is nobody to tell.
      break;
  }
  return result.outcome;
}
