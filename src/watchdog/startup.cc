#include "watchdog/startup.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "watchdog/all_jvms.h"
#include "watchdog/all_monitor.h"
#include "watchdog/command_line.h"
#include "watchdog/config_file.h"
#include "watchdog/config_keys.h"
#include "watchdog/dump_asker.h"
#include "watchdog/monitor.h"
#include "watchdog/profile_taker.h"
#include "watchdog/settings.h"
#include "watchdog/settings_check.h"
#include "watchdog/watched_monitor.h"

namespace {

// The column the echo's values start in, less its "= ".
constexpr std::size_t kEchoNameWidth = 11;

// One line of the echo: the name in a column of 11, "= ", the value.
std::string EchoLine(std::string_view name, const std::string& value) {
  std::string line(name);
  if (line.size() < kEchoNameWidth) line.resize(kEchoNameWidth, ' ');
  return line.append("= ").append(value).append(" \n");
}

}  // namespace

void EchoSettings(platform::Console& console, const WatchdogSettings& settings) {
  std::vector<std::string> head = {EchoLine("COMMAND", settings.commandPath)};
  for (const ConfigKey& key : ConfigKeys()) {
    if (key.echo != EchoPlace::kHead) continue;
    if (head.size() <= key.headRank + 1) head.resize(key.headRank + 2);
    head.at(key.headRank + 1) = EchoLine(key.name, ConfigValueText(key, settings));
  }
  for (std::size_t i = 0; i + 1 < head.size(); ++i) console.Print(head.at(i));
  // Settings beyond the four stand after them, before the two empty lines,
  // and only where config.dat gives them; the last of the four goes out with
  // them.
  std::string last = head.back();
  if (settings.watchedProcess) last += EchoLine("PID", std::to_string(*settings.watchedProcess));
  for (const ConfigKey& key : ConfigKeys()) {
    if (key.echo == EchoPlace::kWhenGiven && settings.*key.given)
      last += EchoLine(key.name, ConfigValueText(key, settings));
  }
  console.Print(last + "\n\n");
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
  // --all: where the system has no search for the JVMs, it is a usage
  // error, as --pid is where no process can be watched.
  std::unique_ptr<platform::JvmSearch> search;
  if (options.all) {
    search = platform.SearchJvms();
    if (!search) {
      if (!init) platform.ReleaseStopSignals();
      platform.Warn("--all is not available: this system has no search for every JVM");
      return kUsageError;
    }
  }
  WatchdogSettings settings;
  settings.watchedProcess = options.processId;
  settings.allJvms = options.all;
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
  ApplyAllJvmsDefaults(settings);
  // BREAK attach where the system has no such way: the break is used.
  std::string attachWhyNot;
  const bool attachRefused =
      settings.breakRoute == BreakRoute::kAttach && !platform.AttachAvailable(attachWhyNot);
  // With BREAK attach the monitor keeps a stop until the requests on their
  // way are given up, with METRICS until the file is removed, and then lets
  // it act. A check starts nothing, so nothing lives with it.
  const bool keepsStops = (settings.breakRoute == BreakRoute::kAttach && !attachRefused) ||
                          (settings.metricsGiven && !settings.metricsFile.empty()) ||
                          settings.allJvms;
  if (!init && (options.check || (!LivesWithTarget(init, settings) && !keepsStops)))
    platform.ReleaseStopSignals();
  EchoSettings(platform, settings);
  if (attachRefused) {
    platform.Warn(AttachUnavailableWarning(attachWhyNot));
    settings.breakRoute = BreakRoute::kSignal;
  }
  if (watched) TellWatched(platform, settings);
  if (settings.allJvms && settings.parametersGiven)
    platform.Warn(
        "every JVM is watched (--all): the PARAMETERS line is not used, and no JVM is "
        "started");
  if (settings.jvmsGiven && !settings.allJvms) platform.Warn(kJvmsWithoutAll);
  if (settings.lifetimeGiven && !settings.lifetimeJvm && !watched && !settings.allJvms &&
      (init || settings.dumpsGiven)) {
    platform.Warn(std::string("LIFETIME forever changes nothing: ") +
                  (init ? "as the first process of its namespace"
                        : "with DUMPS, which passes the JVM's output on,") +
                  " the watchdog always ends with its JVM");
  }
  // A KEEPBYTES bound keeps the folder within its bytes all the same.
  if (settings.dumpsGiven && settings.keep <= 0 && KeepBytesInForce(settings) == 0) {
    platform.Warn("KEEP " + std::to_string(settings.keep) +
                  ": every thread dump is kept, so the DUMPS folder can grow without bound");
  }
  for (const std::string& warning : ProfileWarnings(settings)) platform.Warn(warning);
  if (options.check)
    return CheckSettings(
        {platform, platform, platform, platform, watched.get(), search.get(), &platform},
        options.settingsPath, settings, warned);
  if (const std::string refusal = AllJvmsRefusal(settings); !refusal.empty()) {
    platform.Warn(refusal);
    return 1;
  }
  if (settings.allJvms) return RunAllMonitor(platform, settings, cycles);
  if (watched) return RunWatchedMonitor(platform, settings, *watched, cycles);
  return RunMonitor(platform, settings, cycles);
}
