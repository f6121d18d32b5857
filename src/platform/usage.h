// Where the sampler's readings come from: the machine's processor-time
// counters, a control group's usage, a process's.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/processes.h"

namespace platform {

// One reading of the machine's cumulative processor-time counters, summed over
// all processors, in units of 100 ns. `kernel` includes `idle`.
struct CpuTimes {
  std::uint64_t idle = 0;
  std::uint64_t kernel = 0;
  std::uint64_t user = 0;
};

// Where the processor-time counters come from: kernel32's GetSystemTimes on
// Windows, /proc/stat on Linux. Opened once, read many times.
class SystemTimesSource {
 public:
  virtual ~SystemTimesSource() = default;
  // Fills `times`; false when the reading failed (`times` is then unusable).
  virtual bool Read(CpuTimes& times) = 0;
  // After a failed reading: what could not be read, "<file or call>: <why>"
  // (the system's reason where it gave one).
  virtual std::string Failure() const = 0;
};

// One reading of a running total of processor time that one part of the
// machine has used (a control group, a process), with what it may use.
struct UsageReading {
  std::uint64_t used = 0;                   // processor time used so far, in 100 ns
  std::uint64_t now = 0;                    // when it was read: a steady clock, in 100 ns
  std::uint32_t processorsThousandths = 0;  // processors it may use, in thousandths
  // How much a process's time as read, and each of its threads', may fall
  // short of what it used, in 100 ns: Linux truncates both to clock ticks,
  // each on its own; 0 where both add up the same charges (Windows).
  std::uint64_t grain = 0;
};

// Where such readings come from: files kept open and read again.
class UsageSource {
 public:
  virtual ~UsageSource() = default;
  // Fills `reading`; false when the reading failed.
  virtual bool Read(UsageReading& reading) = 0;
  // After a failed reading: what could not be read, as SystemTimesSource's.
  virtual std::string Failure() const = 0;
  // Whether what is read is the real root control group of its hierarchy,
  // which holds every process of the machine: a control group's source run
  // outside any container's group of its own.
  virtual bool IsWholeHierarchy() const { return false; }
};

// What a process may use of the machine's processors, as far as it is
// bounded: how many processors its affinity mask names (0: not known), and
// the tightest CPU quota of its control group and the groups above it, in
// thousandths of a processor (none: no quota, or none can be read).
struct ProcessLimits {
  std::uint32_t affinityProcessors = 0;
  std::optional<std::uint32_t> quotaThousandths;
};

class UsageSources {
 public:
  virtual ~UsageSources() = default;
  // Opens the processor-time counters; null when the machine has none.
  virtual std::unique_ptr<SystemTimesSource> OpenSystemTimes() = 0;
  // The processor time of the control group of process `processId` (0: the
  // watchdog's own) and what the group may use (its CPU quota, else its
  // cpuset, else the online processors). The group is found where the
  // watchdog sees the control group file systems mounted. Null when it cannot
  // be read; `whyNot` then says why. Where the group lies outside what is
  // mounted, the mounted group is read and the user is told.
  virtual std::unique_ptr<UsageSource> OpenControlGroupUsage(std::uint32_t processId,
                                                             std::string& whyNot) = 0;
  // The processor time of a started process, all its threads, with all the
  // machine's processors as what it may use (SCOPE process bounds that by
  // ReadProcessLimits). Null when it cannot be read.
  virtual std::unique_ptr<UsageSource> OpenProcessUsage(const ProcessInformation& process) = 0;
  // What `process` may use now (a process id of 0 with no handle: the
  // watchdog itself, whose limits a JVM it starts inherits), read afresh at
  // each call: Linux its affinity mask (sched_getaffinity) and the quotas of
  // its control group and its ancestors; Windows its affinity mask. False
  // when nothing of it can be read.
  virtual bool ReadProcessLimits(const ProcessInformation& process, ProcessLimits& limits) = 0;
};

}  // namespace platform
