/*
 * Builds the converted copy in one pass, looking at each byte alone and never at its neighbours.
 */
#include "win32/line_ends.h"

#include <algorithm>

namespace platform {

std::string WithCrLf(std::string_view text) {
  std::string out;
  // One extra byte per line feed: "a\nb\n" reserves 4 + 2 = 6.
  out.reserve(text.size() + static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')));
  for (const char c : text) {
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  return out;
}

}  // namespace platform
