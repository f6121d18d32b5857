// Line ends as Windows programs write them.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// `text` with every line feed written as CR LF, as the C runtime's text mode
// does: a lone CR stays as it is, and a CR before a line feed gives CR CR LF.
std::string WithCrLf(std::string_view text);

}  // namespace platform
