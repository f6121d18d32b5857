// The application layer: bringing it up with the program's module and command
// line; the application object it records them in, and the title its message
// boxes carry.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Opaque handle of a loaded program module (the watchdog's own, for the
// application layer).
using ModuleHandle = const void*;

class Application {
 public:
  virtual ~Application() = default;
  // The process's whole command line, as one text.
  virtual std::string CommandLine() = 0;
  // The program's own module.
  virtual ModuleHandle OwnModule() = 0;
  // Records the module, command line and show command in the application
  // object and takes the title from the program file's name. False on
  // failure.
  virtual bool InitApplication(ModuleHandle module, ModuleHandle previous,
                               std::string_view commandLine, int showCommand) = 0;
};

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
