// The options on the command line: where the settings are read from,
// whether they are only checked, and which running process is watched (or
// every JVM). A command line without any
// of them is ignored, as it always was.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The short usage told after a usage error.
extern const char* const kShortUsage;

// The settings file read when no -c is given.
constexpr const char* kDefaultSettingsPath = "./config.dat";

struct CommandLineOptions {
  // One of the options is on the command line: the line is read strictly, and
  // the settings file is opened for reading only.
  bool given = false;
  // -c FILE, --config FILE, --config=FILE.
  std::string settingsPath = kDefaultSettingsPath;
  // --check: the settings are read and checked, nothing is started.
  bool check = false;
  // --pid PID, --pid=PID: the running process watched instead of a JVM
  // started.
  std::optional<std::uint32_t> processId;
  // --all: every JVM the watchdog can see is watched instead of a JVM
  // started.
  bool all = false;
  // What is wrong with a line read strictly; empty when nothing is.
  std::string usageError;
};

// Reads `arguments` (the program's name left out). Only when one of -c,
// --config, --config=FILE, --check, --pid, --pid=PID or --all is among them
// is every argument read: an unknown option, another argument, a missing or
// repeated file or process, a PID that is not a number, --pid with --all is
// then a usage error.
CommandLineOptions ReadCommandLine(const std::vector<std::string_view>& arguments);
