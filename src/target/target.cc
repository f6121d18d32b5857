#include "target/target.h"

bool LaunchTarget(platform::Platform& platform, const std::string& commandPath,
                  const std::string& parameters, TargetProcess& target) {
  TargetProcess started;
  if (!platform.LaunchProcessGroup(commandPath, parameters, started)) {
    platform.ShowMessage("Could not run the program.");
    return false;
  }
  target = started;
  return true;
}

void SendBreakToGroup(platform::Platform& platform, std::uint32_t processGroupId) {
  // A break that finds no group changes nothing; there is nobody to tell.
  static_cast<void>(platform.SendBreak(processGroupId));
}
