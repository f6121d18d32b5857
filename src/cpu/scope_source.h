// The readings the sampler takes, for each scope. The sampler works on the
// machine's counters (idle, kernel, user); a scope that measures one part of
// the machine gives counters of the same shape, so that the same gate, the
// same average and the same figure serve every scope.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "cpu/scope.h"
#include "cpu/thread_scope.h"
#include "platform/console.h"
#include "platform/usage.h"

namespace cpu {

// Turns readings of the time a part used and of what it may use into running
// counters: the time it may use accumulates as the processors it may use
// times the time passed, `user` is the time used, and `idle` (in `kernel`) the
// rest, so that busy / total over an interval is used / may use.
// `capped`: the time used between two readings counts at most as the time
// it may use, so that no figure passes 100 (SCOPE process, whose "may use"
// is reckoned from what can be read of the process's limits); otherwise a
// group that uses more than its quota (a burst) reads over 100.
class ShareCounters {
 public:
  explicit ShareCounters(bool capped = false) : capped_(capped) {}
  platform::CpuTimes Next(const platform::UsageReading& reading);

 private:
  bool capped_;
  bool started_ = false;
  std::uint64_t lastNow_ = 0;
  std::uint64_t lastUsed_ = 0;
  std::uint64_t capacity_ = 0;
  std::uint64_t counted_ = 0;  // the time used, as counted
};

// A usage source seen through ShareCounters.
class ShareTimesSource : public platform::SystemTimesSource {
 public:
  explicit ShareTimesSource(std::unique_ptr<platform::UsageSource> usage, bool capped = false)
      : usage_(std::move(usage)), counters_(capped) {}
  bool Read(platform::CpuTimes& times) override;
  std::string Failure() const override;

 private:
  std::unique_ptr<platform::UsageSource> usage_;
  ShareCounters counters_;
};

// What is told when SCOPE container measures the root group of its
// hierarchy: the whole machine.
extern const char* const kWholeHierarchyWarning;
// The same for the group of a watched process `processId` (0: the
// watchdog's own, kWholeHierarchyWarning).
std::string WholeHierarchyWarning(std::uint32_t processId);

// The source of the sampler's readings for `scope`. A control group that
// cannot be read is told and the machine is measured instead; without a
// target, `process` reads nothing and its figures are 0; with one, it reads
// the target's share of what it may use (see allowed_processors.h). `watched`: the
// target is a running process the watchdog did not start (--pid), and
// `container` measures that process's control group, not the watchdog's.
// `thread` reads the target's process time through `threads`, which reads
// its threads (without them, or without a target, its figures are 0).
std::unique_ptr<platform::SystemTimesSource> OpenScopeSource(
    platform::UsageSources& sources, platform::Console& console, Scope scope,
    const std::optional<platform::ProcessInformation>& target, bool watched = false,
    ThreadScope* threads = nullptr);

// --all: the source of one JVM's readings, `jvm` a running process the
// watchdog did not start, each figure against what that JVM may use.
// `container` measures its own control group against that group's quota;
// where that group cannot be measured (another container's, not mounted in
// here) or is the root of its hierarchy (the whole machine, which would
// break every JVM when the machine is busy), that is told and the JVM is
// measured by `process`. `machine` (which --all refuses) measures it by
// `process` too.
std::unique_ptr<platform::SystemTimesSource> OpenJvmScopeSource(
    platform::UsageSources& sources, platform::Console& console, Scope scope,
    const platform::ProcessInformation& jvm, ThreadScope* threads);

}  // namespace cpu
