/*
 * Turns the command line into CommandLineOptions in two passes. The first only looks for a known
 * option anywhere; without one the defaults are returned and the words go unread. The second takes
 * the words from left to right and stops at the first fault, so usageError holds one message and
 * the options before it stay set.
 */
#include "watchdog/command_line.h"

#include <algorithm>

const char* const kShortUsage =
    "Usage: jvm-watchdog [-c FILE | --config FILE] [--check] [--pid PID | --all]\n"
    "       jvm-watchdog --help | --version\n";

namespace {

constexpr std::string_view kConfigEquals = "--config=";
constexpr std::string_view kPidEquals = "--pid=";

// --help and --version are not among these: alone they leave the line ignored, and beside --check
// they are unknown options.
bool IsOption(std::string_view argument) {
  return argument == "-c" || argument == "--config" || argument == "--check" ||
         argument.starts_with(kConfigEquals) || argument == "--pid" ||
         argument.starts_with(kPidEquals) || argument == "--all";
}

// A process id: decimal digits alone; one too large for any process is
// still a number (no process has it).
std::optional<std::uint32_t> ProcessIdOf(std::string_view word) {
  // Without this an empty word would pass through the loop and come out as process 0.
  if (word.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : word) {
    if (c < '0' || c > '9') return std::nullopt;
    // Capped at every digit, so the next multiplication by 10 cannot overflow 64 bits. The loop
    // still runs to the end, so a letter after a huge number is refused.
    value = std::min<std::uint64_t>(value * 10 + static_cast<std::uint64_t>(c - '0'), 0xffffffffu);
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace

CommandLineOptions ReadCommandLine(const std::vector<std::string_view>& arguments) {
  CommandLineOptions options;
  options.given = std::any_of(arguments.begin(), arguments.end(), IsOption);
  if (!options.given) return options;
  // A flag of its own, because a path equal to the default does not tell whether a file was named.
  bool fileGiven = false;
  const auto takeFile = [&](std::string_view option, std::string_view file) {
    if (fileGiven) {
      options.usageError = std::string(option) + ": the settings file is named more than once";
      return;
    }
    fileGiven = true;
    options.settingsPath = file;
  };
  const auto takeProcess = [&](std::string_view word) {
    if (options.processId) {
      options.usageError = "--pid: the process is named more than once";
    } else if (const std::optional<std::uint32_t> id = ProcessIdOf(word)) {
      options.processId = id;
    } else {
      options.usageError = "--pid \"" + std::string(word) + "\" is no process id";
    }
  };
  for (std::size_t i = 0; i < arguments.size() && options.usageError.empty(); ++i) {
    const std::string_view argument = arguments[i];
    if (argument == "--check") {
      options.check = true;
    } else if (argument == "-c" || argument == "--config") {
      if (i + 1 == arguments.size()) {
        options.usageError = std::string(argument) + " needs a FILE";
      } else {
        // Stepping i takes the next word as the file even if it looks like an option: in \"-c
        // --check\" the file is --check and nothing is only checked.
        takeFile(argument, arguments[++i]);
      }
    } else if (argument.starts_with(kConfigEquals)) {
      if (argument.size() == kConfigEquals.size()) {
        options.usageError = "--config= needs a FILE";
      } else {
        takeFile("--config", argument.substr(kConfigEquals.size()));
      }
    } else if (argument == "--pid") {
      if (i + 1 == arguments.size()) {
        options.usageError = "--pid needs a PID";
      } else {
        takeProcess(arguments[++i]);
      }
    } else if (argument.starts_with(kPidEquals)) {
      // An empty value needs no case of its own, since ProcessIdOf refuses it.
      takeProcess(argument.substr(kPidEquals.size()));
    } else if (argument == "--all") {
      options.all = true;
    } else if (argument.starts_with("-") && argument != "-") {
      options.usageError = "unknown option " + std::string(argument);
    } else {
      options.usageError = "unexpected argument " + std::string(argument);
    }
  }
  // Tested after the loop so that the order of the two options does not matter, and only without
  // an earlier fault, whose message would be overwritten.
  if (options.usageError.empty() && options.all && options.processId)
    options.usageError = "--pid and --all cannot be given together: --all watches every JVM";
  return options;
}
