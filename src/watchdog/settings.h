// The watchdog's settings, as read from config.dat and JAVA_HOME.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "cpu/scope.h"

// Dump files kept when KEEP is not given.
constexpr std::int32_t kDefaultKeep = 50;
// The bytes the dump folder's files may weigh when KEEPBYTES is not given
// and KEEP is above 0.
constexpr std::uint64_t kDefaultKeepBytes = std::uint64_t{1} << 30U;

// Which "CPU System" lines are printed: all, those at or above the threshold,
// none.
enum class SampleLines { kEvery, kHigh, kNone };

// How a thread dump is asked for: by the break (SIGQUIT, the console
// break), on which the JVM prints it on its output, or over the JVM's
// attach socket, which brings it back to the watchdog (Linux).
enum class BreakRoute { kSignal, kAttach };

struct WatchdogSettings {
  // The fields are grouped by size (texts, numbers, then flags), so that the
  // struct has no more padding than it needs; the settings beyond the four
  // are each echoed only when their key is given (the ...Given flags).

  // Path of the Java launcher: JAVA_HOME followed by the launcher's name.
  std::string commandPath;
  // The target's whole command line: the PARAMETERS text with the URL value
  // appended.
  std::string parameters;
  // The folder the JVM's thread dumps are saved in; given, the JVM's standard
  // output passes through the watchdog.
  std::string dumpsFolder;
  // The file the metrics are written to for Prometheus (METRICS); given, a
  // stop signal is kept until the file is removed.
  std::string metricsFile;
  // --all: only the JVMs whose command line, container or pod matches this
  // pattern are watched (JVMS).
  std::string jvmsPattern;

  // The running process watched instead of a JVM started (--pid): then
  // PARAMETERS and JAVA_HOME are not used. Echoed when given.
  std::optional<std::uint32_t> watchedProcess;

  // Usage threshold in percent.
  std::int32_t cpuThreshold = 0;
  // Time window in milliseconds.
  std::int32_t timeWindowMs = 0;
  // How many of the target's busiest threads to list at each break; 0 or
  // less: none.
  std::int32_t threads = 0;
  // How many dump files the folder keeps; 0 or less: all of them.
  std::int32_t keep = kDefaultKeep;
  // After a break, no further break for this many milliseconds; 0 or less:
  // none.
  std::int32_t pauseMs = 0;
  // No break while the JVM is younger than this many milliseconds; 0 or
  // less: none.
  std::int32_t warmupMs = 0;
  // PROFILE: the dumps each break that goes out takes in all (2 to 100); 0:
  // one, as without the key.
  std::int32_t profile = 0;
  // KEEPBYTES: how many bytes the dump folder's files may weigh; 0: no
  // bound. Without the key, KeepBytesInForce says.
  std::uint64_t keepBytes = 0;
  // What the usage figure measures.
  cpu::Scope scope = cpu::Scope::kMachine;
  // Which sample lines are printed.
  SampleLines samples = SampleLines::kEvery;
  // How the dumps are asked for.
  BreakRoute breakRoute = BreakRoute::kSignal;

  // Whether a PARAMETERS line was given.
  bool parametersGiven = false;
  // --all: every JVM the watchdog can see is watched, each with its own rule
  // from these settings.
  bool allJvms = false;
  // Whether the watchdog ends with its JVM (LIFETIME jvm) or samples on after
  // it (forever, as without the key).
  bool lifetimeJvm = false;
  bool threadsGiven = false;
  bool scopeGiven = false;
  bool dumpsGiven = false;
  bool keepGiven = false;
  bool keepBytesGiven = false;
  bool lifetimeGiven = false;
  bool pauseGiven = false;
  bool warmupGiven = false;
  bool samplesGiven = false;
  bool breakGiven = false;
  bool metricsGiven = false;
  bool jvmsGiven = false;
  bool profileGiven = false;
};

// The bound on the dump folder's bytes: KEEPBYTES where given (0: none),
// else kDefaultKeepBytes where KEEP keeps a number of files, and none where
// it keeps them all.
inline std::uint64_t KeepBytesInForce(const WatchdogSettings& settings) {
  if (settings.keepBytesGiven) return settings.keepBytes;
  return settings.keep > 0 ? kDefaultKeepBytes : 0;
}
