#include "target/target.h"

bool LaunchTarget(platform::Platform& platform, const std::string& commandPath,
                  const std::string& parameters, TargetProcess& target) {
  TargetProcess started;
  std::string whyNot;
  if (!platform.LaunchProcessGroup(commandPath, parameters, started, whyNot)) {
    platform.ShowMessage(whyNot.empty() ? std::string("Could not run the program.")
                                        : "Could not run the program. (" + whyNot + ")");
    return false;
  }
  target = started;
  return true;
}

const char* const kNoReceiverWarning =
    "no break sent: no process of the JVM's group catches SIGQUIT now, and it would end those "
    "that do not. Was the JVM started with -Xrs (also through JAVA_TOOL_OPTIONS or "
    "JDK_JAVA_OPTIONS), is it still starting, or has it ended? Said again only after a break "
    "has gone out.";

void BreakSender::Send(platform::Platform& platform, std::uint32_t processGroupId) {
  switch (platform.SendBreak(processGroupId)) {
    case platform::BreakOutcome::kSent:
      told_ = false;
      break;
    case platform::BreakOutcome::kNoReceiver:
      if (!told_) platform.Warn(kNoReceiverWarning);
      told_ = true;
      break;
    case platform::BreakOutcome::kFailed:
      // A group that is gone changes nothing; there is nobody to tell.
      break;
  }
}
