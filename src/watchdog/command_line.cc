#include "watchdog/command_line.h"

#include <algorithm>

const char* const kShortUsage =
    "Usage: jvm-watchdog [-c FILE | --config FILE] [--check]\n"
    "       jvm-watchdog --help | --version\n";

namespace {

constexpr std::string_view kConfigEquals = "--config=";

bool IsOption(std::string_view argument) {
  return argument == "-c" || argument == "--config" || argument == "--check" ||
         argument.starts_with(kConfigEquals);
}

}  // namespace

CommandLineOptions ReadCommandLine(const std::vector<std::string_view>& arguments) {
  CommandLineOptions options;
  options.given = std::any_of(arguments.begin(), arguments.end(), IsOption);
  if (!options.given) return options;
  bool fileGiven = false;
  const auto takeFile = [&](std::string_view option, std::string_view file) {
    if (fileGiven) {
      options.usageError = std::string(option) + ": the settings file is named more than once";
      return;
    }
    fileGiven = true;
    options.settingsPath = file;
  };
  for (std::size_t i = 0; i < arguments.size() && options.usageError.empty(); ++i) {
    const std::string_view argument = arguments[i];
    if (argument == "--check") {
      options.check = true;
    } else if (argument == "-c" || argument == "--config") {
      if (i + 1 == arguments.size()) {
        options.usageError = std::string(argument) + " needs a FILE";
      } else {
        takeFile(argument, arguments[++i]);
      }
    } else if (argument.starts_with(kConfigEquals)) {
      if (argument.size() == kConfigEquals.size()) {
        options.usageError = "--config= needs a FILE";
      } else {
        takeFile("--config", argument.substr(kConfigEquals.size()));
      }
    } else if (argument.starts_with("-") && argument != "-") {
      options.usageError = "unknown option " + std::string(argument);
    } else {
      options.usageError = "unexpected argument " + std::string(argument);
    }
  }
  return options;
}
