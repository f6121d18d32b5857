// The command line: the watchdog takes no arguments and ignores them, except
// for a flag given alone that asks about the program itself.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace platform {
class Console;
}

// The usage that --help and -h print.
extern const char* const kUsage;

// When `arguments` (the program's name left out) is one of --help, -h or
// --version alone, prints the answer on the standard output and returns the
// exit status 0; otherwise returns nothing and the watchdog runs. Neither
// opens config.dat nor starts anything.
std::optional<int> AnswerFlag(platform::Console& console,
                              const std::vector<std::string_view>& arguments);
