/*
 * Works on the text of the path alone, taking either slash as a separator.
 */
#include "platform/application.h"

namespace platform {

std::string TitleFromPath(std::string_view path) {
  const std::size_t slash = path.find_last_of("/\\");
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  // A leading dot starts no extension: ".hidden" stays whole.
  if (dot != std::string_view::npos && dot != 0) name = name.substr(0, dot);
  return std::string(name);
}

}  // namespace platform
