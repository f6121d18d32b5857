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
  if (settings.lifetimeGiven)
    last += std::string("LIFETIME   = ") + (settings.lifetimeJvm ? "jvm" : "forever") + " \n";
  if (settings.pauseGiven) last += "PAUSE      = " + std::to_string(settings.pauseMs) + " \n";
  if (settings.samplesGiven)
    last += std::string("SAMPLES    = ") + SampleLinesName(settings.samples) + " \n";
  console.Print(last + "\n\n");
}

const char* SampleLinesName(SampleLines lines) {
  switch (lines) {
    case SampleLines::kHigh:
      return "high";
    case SampleLines::kNone:
      return "none";
    case SampleLines::kEvery:
      break;
  }
  return "every";
}

int RunWatchdog(platform::Platform& platform, std::int64_t cycles) {
  return RunWatchdog(platform, CommandLineOptions{}, cycles);
}

int RunWatchdog(platform::Platform& platform, const CommandLineOptions& options,
                std::int64_t cycles) {
  // A stop is caught from the very start: a watchdog that lives with its JVM
  // would lose it otherwise until the JVM is started and it is passed on.
  // Whether it does is known once the settings are read; one that does not
  // lets the stop signals act as they always did from then on.
  const bool init = platform.IsInit();
  platform.CatchStopSignals();
  const std::string commandLine = platform.CommandLine();
  const platform::ModuleHandle module = platform.OwnModule();
  if (!platform.InitApplication(module, nullptr, commandLine, 0)) {
    if (!init) platform.ReleaseStopSignals();
    platform.PrintError("Fatal Error: MFC initialization failed\n");
    return 1;
  }
  if (!options.usageError.empty()) {
    if (!init) platform.ReleaseStopSignals();
    platform.Warn(options.usageError);
    platform.PrintError(kShortUsage);
    return kUsageError;
  }
  WatchdogSettings settings;
  bool read = false;
  std::size_t warned = 0;
  if (options.given) {
    read = ReadSettingsFile(platform, platform, options.settingsPath, settings, &warned);
  } else {
    read = ReadConfigFile(platform, platform, settings);
  }
  if (!read) {
    if (!init) platform.ReleaseStopSignals();
    return options.given ? 1 : 0;
  }
  // A check starts nothing, so nothing lives with it.
  if (!init && (options.check || !LivesWithTarget(init, settings))) platform.ReleaseStopSignals();
  EchoSettings(platform, settings);
  if (settings.lifetimeGiven && !settings.lifetimeJvm && (init || settings.dumpsGiven)) {
    platform.Warn(std::string("LIFETIME forever changes nothing: ") +
                  (init ? "as the first process of its namespace"
                        : "with DUMPS, which passes the JVM's output on,") +
                  " the watchdog always ends with its JVM");
  }
  if (settings.dumpsGiven && settings.keep <= 0) {
    platform.Warn("KEEP " + std::to_string(settings.keep) +
                  ": every thread dump is kept, so the DUMPS folder can grow without bound");
  }
  if (options.check)
    return CheckSettings({platform, platform, platform, platform}, options.settingsPath, settings,
                         warned);
  return RunMonitor(platform, settings, cycles);
}
