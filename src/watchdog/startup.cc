#include "watchdog/startup.h"

#include <memory>
#include <string>

#include "platform/platform.h"
#include "watchdog/command_line.h"
#include "watchdog/config_file.h"
#include "watchdog/monitor.h"
#include "watchdog/settings.h"
#include "watchdog/settings_check.h"
#include "watchdog/watched_monitor.h"

void EchoSettings(platform::Console& console, const WatchdogSettings& settings) {
  console.Print("COMMAND    = " + settings.commandPath + " \n");
  console.Print("PARAMETERS = " + settings.parameters + " \n");
  console.Print("CPU        = " + std::to_string(settings.cpuThreshold) + " \n");
  // Settings beyond the four stand after them, before the two empty lines,
  // and only where config.dat gives them.
  std::string last = "TIME       = " + std::to_string(settings.timeWindowMs) + " \n";
  if (settings.watchedProcess)
    last += "PID        = " + std::to_string(*settings.watchedProcess) + " \n";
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

namespace {

// What the settings of a started JVM come to when a running process is
// watched instead.
void TellWatched(platform::Console& console, const WatchdogSettings& settings) {
  const std::string process = "process " + std::to_string(*settings.watchedProcess);
  if (settings.parametersGiven)
    console.Warn(process + " is watched: the PARAMETERS line is not used, and no JVM is started");
  if (settings.lifetimeGiven)
    console.Warn("LIFETIME changes nothing with --pid: the watchdog ends when " + process +
                 " ends");
}

}  // namespace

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
  // The process is held from the start, before anything else can take
  // time: its id names no other process from here on.
  std::unique_ptr<platform::WatchedProcess> watched;
  if (options.processId) {
    platform::WatchRefusal refusal = platform::WatchRefusal::kNone;
    std::string why;
    watched = platform.Watch(*options.processId, refusal, why);
    if (!watched) {
      if (!init) platform.ReleaseStopSignals();
      if (refusal == platform::WatchRefusal::kNotAvailable) {
        platform.Warn("--pid is not available: " + why);
        return kUsageError;
      }
      platform.Warn("process " + std::to_string(*options.processId) + " cannot be watched: " + why);
      return kNotWatchable;
    }
  }
  WatchdogSettings settings;
  settings.watchedProcess = options.processId;
  bool read = false;
  std::size_t warned = 0;
  if (options.given) {
    read = ReadSettingsFile(platform, platform, options.settingsPath, settings, &warned);
  } else {
    read = ReadConfigFile(platform, platform, settings);
  }
  if (!read) {
    if (!init) platform.ReleaseStopSignals();
    return 1;
  }
  // Read whole: from here on a stop is kept until the JVM can have it.
  platform.KeepStopSignals();
  // A check starts nothing, so nothing lives with it.
  if (!init && (options.check || !LivesWithTarget(init, settings))) platform.ReleaseStopSignals();
  EchoSettings(platform, settings);
  if (watched) TellWatched(platform, settings);
  if (settings.lifetimeGiven && !settings.lifetimeJvm && !watched &&
      (init || settings.dumpsGiven)) {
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
    return CheckSettings({platform, platform, platform, platform, watched.get()},
                         options.settingsPath, settings, warned);
  if (watched) return RunWatchedMonitor(platform, settings, *watched, cycles);
  return RunMonitor(platform, settings, cycles);
}
