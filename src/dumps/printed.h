// A line put together by snprintf from one of the texts kept as constants.
#pragma once

#include <algorithm>
#include <cstdio>
#include <string>

namespace dumps {

// `format` with its arguments; up to 511 bytes of it. Give at least one
// argument: a text without any is used as it is.
template <typename... Args>
std::string Printed(const char* format, Args... args) {
  static_assert(sizeof...(Args) > 0);
  char text[512];
  const int length = std::snprintf(text, sizeof text, format, args...);
  return std::string(
      text, static_cast<std::size_t>(std::clamp(length, 0, static_cast<int>(sizeof text) - 1)));
}

}  // namespace dumps
