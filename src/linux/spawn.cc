// The target is spawned directly (no shell, no search of PATH) as the head of
// a process group of its own, with the words of its command line as its
// arguments.
#include "linux/spawn.h"

#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "linux/first_process.h"
#include "target/command_words.h"

namespace platform {

bool SpawnProcessGroup(const std::string& commandPath, const std::string& parameters,
                       ProcessInformation& process, std::string& whyNot, int outputFd,
                       int errorFd) {
  std::optional<std::vector<std::string>> words = SplitCommandWords(parameters);
  if (!words) {
    whyNot = "a quote in PARAMETERS is not closed";
    return false;
  }
  std::vector<char*> argv;
  argv.reserve(words->size() + 1);
  for (std::string& word : *words) argv.push_back(word.data());
  argv.push_back(nullptr);

  posix_spawnattr_t attributes;
  posix_spawn_file_actions_t actions;
  if (posix_spawnattr_init(&attributes) != 0) return false;
  if (posix_spawn_file_actions_init(&actions) != 0) {
    posix_spawnattr_destroy(&attributes);
    return false;
  }
  // The target starts with no signal blocked (the stop signals may be held
  // here) and at their default action those the watchdog ignores or
  // catches: SIGPIPE and the stop signals.
  sigset_t none;
  sigset_t byDefault = StopSignalSet();
  sigemptyset(&none);
  sigaddset(&byDefault, SIGPIPE);
  bool ready = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF |
                                                         POSIX_SPAWN_SETSIGMASK) == 0 &&
               posix_spawnattr_setpgroup(&attributes, 0) == 0 &&
               posix_spawnattr_setsigdefault(&attributes, &byDefault) == 0 &&
               posix_spawnattr_setsigmask(&attributes, &none) == 0;
  // The pipes' ends become the standard output and error (dup2 clears their
  // close-on-exec flag on descriptors 1 and 2).
  if (outputFd >= 0) ready = ready && posix_spawn_file_actions_adddup2(&actions, outputFd, 1) == 0;
  if (errorFd >= 0) ready = ready && posix_spawn_file_actions_adddup2(&actions, errorFd, 2) == 0;
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  // The target gets the standard streams and none of the watchdog's other
  // files.
  ready = ready && posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1) == 0;
#endif
  pid_t pid = 0;
  // Run directly: no shell, no search of PATH. A program that cannot be
  // executed is reported here, as the spawn waits for the exec.
  const int failure =
      ready ? ::posix_spawn(&pid, commandPath.c_str(), &actions, &attributes, argv.data(), environ)
            : EINVAL;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (failure != 0) {
    whyNot = commandPath + ": " + std::strerror(failure);
    return false;
  }
  // The target is never reaped: its id stays reserved for as long as the
  // watchdog runs, so a break cannot reach a group that reused it.
  process.processHandle = static_cast<std::uintptr_t>(pid);
  process.threadHandle = 0;
  process.processId = static_cast<std::uint32_t>(pid);
  process.threadId = static_cast<std::uint32_t>(pid);
  return true;
}

}  // namespace platform
