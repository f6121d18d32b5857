// Finding and reading the watchdog's own control group on Linux, as text: the
// files are read by the platform, the sense is made here, so that every
// hierarchy (v1, v2, hybrid) and every container layout can be tried on
// fixtures.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::cgroup {

// One line of /proc/self/cgroup: "hierarchy-id:controller,list:/path".
struct Membership {
  int hierarchy = 0;
  std::vector<std::string> controllers;  // empty for the v2 hierarchy
  std::string path;
};
std::vector<Membership> ParseProcCgroup(std::string_view text);

// One line of /proc/self/mountinfo, the fields that matter here.
struct Mount {
  std::string root;                       // the folder of the hierarchy that is mounted
  std::string mountPoint;                 // where it is mounted
  std::string fsType;                     // "cgroup" (v1) or "cgroup2"
  std::vector<std::string> superOptions;  // v1: the controllers, among others
};
std::vector<Mount> ParseMountInfo(std::string_view text);

// A mount that does not show the watchdog's own group: it lies outside the
// part of the hierarchy that is mounted (an extra hierarchy mounted from one
// of its groups, inside a container), and the mounted group is read instead.
struct Substitute {
  std::string own;         // the watchdog's group, as /proc/self/cgroup names it
  std::string measured;    // the group read instead: the mount's root
  std::string mountPoint;  // where that is mounted
};

// The files that tell a control group's processor use and limits.
struct Files {
  int version = 0;    // 1 or 2; 0 when no control group was found
  std::string usage;  // v2 <group>/cpu.stat; v1 <cpuacct group>/cpuacct.usage
  // The quota files of the group and of each of its ancestors within the
  // mount, nearest first: v2 cpu.max; v1 cpu.cfs_quota_us (cpu.cfs_period_us
  // beside it).
  std::vector<std::string> quotas;
  // v2 cpuset.cpus.effective; v1 cpuset.effective_cpus; empty when none.
  std::string cpuset;
  // The mounts above that show another group than the watchdog's own.
  std::vector<Substitute> substitutes;
  // A file of the measured group (of the cpuacct hierarchy on v1) that tells
  // whether it is the real root of its hierarchy: v1 release_agent, which only
  // the root has; v2 cgroup.type, which every group but the root has. A cgroup
  // namespace shows its own group as "/" in /proc/self/cgroup and in the root
  // field of a cgroup file system mounted inside it, so neither tells the
  // namespace's root from the machine's; the kernel's files do.
  std::string rootMarker;
};

// Whether the measured group is the real root of its hierarchy (and so
// measures the whole machine), given whether `files.rootMarker` exists.
bool IsHierarchyRoot(const Files& files, bool rootMarkerExists);

// Where the files of the group in `procSelfCgroup` (or the cgroup file of
// another process: its paths are relative to the same namespace's root as
// those of the reader's own mountinfo) are, through the mounts of
// `mountInfo`. Where a v1 hierarchy has the cpuacct controller it is used
// (hybrid machines keep the controllers in v1); otherwise the v2 hierarchy.
// A group's folder is the mount point followed by the group's path less the
// mount's root: inside a container the group's own folder is mounted at the
// hierarchy's root. Where the group lies outside what a mount shows, the
// mount's own group is read, and `substitutes` says so.
Files FindFiles(std::string_view procSelfCgroup, std::string_view mountInfo);

// What the user is told when `files` read another group than the one of
// the watchdog; empty when they read that one.
std::string SubstituteWarning(const Files& files);

// v2 cpu.stat: usage_usec, in 100 ns.
std::optional<std::uint64_t> ParseCpuStatUsage(std::string_view text);
// v1 cpuacct.usage (nanoseconds), in 100 ns.
std::optional<std::uint64_t> ParseCpuacctUsage(std::string_view text);
// v2 cpu.max "quota period" in thousandths of a processor; none for "max".
std::optional<std::uint32_t> ParseCpuMax(std::string_view text);
// v1 cpu.cfs_quota_us and cpu.cfs_period_us likewise; none for -1.
std::optional<std::uint32_t> ParseCfsQuota(std::string_view quota, std::string_view period);
// A cpuset list such as "0-3,8,10-11": how many processors it names.
std::optional<std::uint32_t> CountCpuList(std::string_view text);

// The smallest of the quotas that are set; none when none is.
std::optional<std::uint32_t> TightestQuota(const std::vector<std::optional<std::uint32_t>>& quotas);

// What the group may use, in thousandths of a processor: the smallest quota,
// but never more than the processors it can run on (its cpuset, else the
// online processors).
std::uint32_t ProcessorsThousandths(const std::vector<std::optional<std::uint32_t>>& quotas,
                                    std::optional<std::uint32_t> cpusetSize, std::uint32_t online);

}  // namespace platform::cgroup
