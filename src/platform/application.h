// The application object: what the application layer records when it is
// brought up, and the title its message boxes carry.
#pragma once

#include <string>
#include <string_view>

#include "platform/platform.h"

namespace platform {

struct ApplicationObject {
  ModuleHandle module = nullptr;
  std::string commandLine;
  int showCommand = 0;
  // The program file's name without its folder and extension.
  std::string title;
};

// The program file's name in `path` without its folder and without its
// extension.
std::string TitleFromPath(std::string_view path);

}  // namespace platform
