// --check: what can be known of the settings without starting anything.
#pragma once

#include <cstddef>
#include <string>

namespace platform {
class Console;
class FilesAndEnvironment;
class Folders;
class JvmSearch;
class UsageSources;
class WatchedProcess;
class Watching;
}  // namespace platform

struct WatchdogSettings;

// The roles the check looks through.
struct CheckRoles {
  platform::Console& console;
  platform::FilesAndEnvironment& files;
  platform::Folders& folders;
  platform::UsageSources& usage;
  // The running process watched (--pid), or null.
  platform::WatchedProcess* watched = nullptr;
  // --all: the search for the JVMs and the role that holds them; null
  // without --all.
  platform::JvmSearch* search = nullptr;
  platform::Watching* watching = nullptr;
};

// The name of the file the folder check writes and removes again.
constexpr const char* kFolderProbeName = "jvm-watchdog-check.tmp";

// Looks whether the settings read from `path` can work: the reading told no
// warning (`warned` is how many there were, those not shown too: each of a
// setting that does not do what it seems to), the launcher under JAVA_HOME
// can be run, the DUMPS folder takes a file or, missing, could be made (it is
// not made: the nearest folder above it that stands must let this user make
// folders and files in it), the SCOPE's usage can be read (the JVM's own,
// with process, only once it runs). With a watched process (--pid) the
// launcher is not looked at; that process must catch SIGQUIT now, its usage
// must be readable with SCOPE process, and where its dumps go is told. With
// --all the launcher is not looked at either; SCOPE machine is refused, and
// the JVMs found now are told, a line each (DescribeJvms). Tells
// each reason they cannot on the standard error stream, prints one line on
// the standard output, and returns the exit status: 0 ready, 1 not.
int CheckSettings(const CheckRoles& roles, const std::string& path,
                  const WatchdogSettings& settings, std::size_t warned = 0);
