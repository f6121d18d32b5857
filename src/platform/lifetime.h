// Signals and children: the duties of a watchdog that lives as long as its
// JVM, as the first process of a PID namespace (a container's entrypoint).
#pragma once

#include <cstdint>
#include <optional>

namespace platform {

class Lifetime {
 public:
  virtual ~Lifetime() = default;
  // Whether the watchdog is the first process of its PID namespace (a
  // container's entrypoint, its init). Never on Windows.
  virtual bool IsInit() = 0;
  // From now on, SIGTERM, SIGINT, SIGHUP, SIGUSR1 and SIGUSR2 sent to the
  // watchdog go on to the process group `processGroupId`.
  virtual void ForwardStopSignals(std::uint32_t processGroupId) = 0;
  // Reaps every child that has ended. The exit status of `processId` once it
  // has ended (128 + the signal's number when a signal ended it).
  virtual std::optional<int> ReapChildren(std::uint32_t processId) = 0;
};

}  // namespace platform
