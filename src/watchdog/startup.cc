#include "watchdog/startup.h"

#include <string>

#include "platform/platform.h"
#include "watchdog/command_line.h"
#include "watchdog/config_file.h"
#include "watchdog/monitor.h"
#include "watchdog/settings.h"
#include "watchdog/settings_check.h"

void EchoSettings(platform::Console& console, const WatchdogSettings& settings) {
  console.Print("COMMAND    = " + settings.commandPath + " \n");
  console.Print("PARAMETERS = " + settings.parameters + " \n");
  console.Print("CPU        = " + std::to_string(settings.cpuThreshold) + " \n");
  // Settings beyond the four stand after them, before the two empty lines,
  // and only where config.dat gives them.
  std::string last = "TIME       = " + std::to_string(settings.timeWindowMs) + " \n";
  if (settings.threadsGiven) last += "THREADS    = " + std::to_string(settings.threads) + " \n";
  if (settings.scopeGiven)
    last += std::string("SCOPE      = ") + cpu::ScopeName(settings.scope) + " \n";
  if (settings.dumpsGiven) last += "DUMPS      = " + settings.dumpsFolder + " \n";
  if (settings.keepGiven) last += "KEEP       = " + std::to_string(settings.keep) + " \n";
  console.Print(last + "\n\n");
}

int RunWatchdog(platform::Platform& platform, std::int64_t cycles) {
  return RunWatchdog(platform, CommandLineOptions{}, cycles);
}

int RunWatchdog(platform::Platform& platform, const CommandLineOptions& options,
                std::int64_t cycles) {
  // As a container's first process, a stop is caught from the very start: it
  // would be lost otherwise until the JVM is started and it is passed on.
  if (platform.IsInit()) platform.CatchStopSignals();
  const std::string commandLine = platform.CommandLine();
  const platform::ModuleHandle module = platform.OwnModule();
  if (!platform.InitApplication(module, nullptr, commandLine, 0)) {
    platform.PrintError("Fatal Error: MFC initialization failed\n");
    return 1;
  }
  if (!options.usageError.empty()) {
    platform.Warn(options.usageError);
    platform.PrintError(kShortUsage);
    return kUsageError;
  }
  WatchdogSettings settings;
  if (options.given) {
    if (!ReadSettingsFile(platform, platform, options.settingsPath, settings)) return 1;
  } else if (!ReadConfigFile(platform, platform, settings)) {
    return 0;
  }
  // With DUMPS the watchdog lives with its JVM, as the first process does:
  // the stop signals are caught from the moment that is known.
  if (settings.dumpsGiven && !platform.IsInit() && !options.check) platform.CatchStopSignals();
  EchoSettings(platform, settings);
  if (settings.dumpsGiven && settings.keep <= 0) {
    platform.Warn("KEEP " + std::to_string(settings.keep) +
                  ": every thread dump is kept, so the DUMPS folder can grow without bound");
  }
  if (options.check)
    return CheckSettings({platform, platform, platform, platform}, options.settingsPath, settings);
  return RunMonitor(platform, settings, cycles);
}
