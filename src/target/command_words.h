// Turning a command line text into an argument vector, for platforms whose
// programs receive one: white space separates words; single quotes, double
// quotes and backslashes group and escape as in the POSIX shell; nothing is
// expanded.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The words of `text`, or nothing when a quote is left open. A text without
// words gives one empty word, so that there is always an argv[0].
std::optional<std::vector<std::string>> SplitCommandWords(std::string_view text);

}  // namespace platform
