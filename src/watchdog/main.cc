// jvm-watchdog: starts a Java virtual machine and has it print all its threads
// whenever the whole machine stays busy.
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "watchdog/command_line.h"
#include "watchdog/flags.h"
#include "watchdog/startup.h"

int main(int argc, char** argv) {
  const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (const auto status = AnswerFlag(platform::System(), arguments)) return *status;
  return RunWatchdog(platform::System(), ReadCommandLine(arguments));
}
