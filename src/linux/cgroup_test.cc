/*
 * Checks how the paths of control group files are worked out from two texts, a process's cgroup
 * file and mountinfo, and how the values in such files become usage in 100 ns and processors in
 * thousandths. The path tests are tables: a row's texts go to FindFiles, and the Files it returns
 * is compared field by field, then handed to SubstituteWarning where a warning matters. The value
 * tests pass literal text or numbers straight to the parsers and to ProcessorsThousandths. The
 * last test fills in a Files by hand to ask which groups count as a hierarchy's root. The tests
 * share only constant text, so their order does not matter.
 */
#include "linux/cgroup.h"

#include <gtest/gtest.h>

namespace {

using platform::cgroup::FindFiles;

// The mounts of a hybrid machine: controllers in v1, v2 without them.
constexpr std::string_view kHybridMounts =
    "25 1 0:22 / /sys/fs/cgroup ro,nosuid - tmpfs tmpfs ro,mode=755\n"
    "26 25 0:23 / /sys/fs/cgroup/unified rw,nosuid - cgroup2 cgroup2 rw,nsdelegate\n"
    "27 25 0:24 / /sys/fs/cgroup/systemd rw - cgroup cgroup rw,xattr,name=systemd\n"
    "30 25 0:27 / /sys/fs/cgroup/cpu rw,nosuid shared:12 - cgroup cgroup rw,cpu\n"
    "31 25 0:28 / /sys/fs/cgroup/cpuacct rw,nosuid shared:13 - cgroup cgroup rw,cpuacct\n"
    "32 25 0:29 / /sys/fs/cgroup/cpuset rw - cgroup cgroup rw,cpuset\n";

// A row whose group lies within its mount, or for which nothing is found. Rows are filled in
// member order, and several members are strings, so swapping two of them would still compile and
// compare the wrong values.
struct DiscoveryCase {
  const char* name;
  std::string_view procSelfCgroup;
  std::string_view mountInfo;
  // The hierarchy the files come from, 1 or 2, or 0 when there is none to read. It also selects
  // which marker file name the loop expects.
  int version;
  std::string usage;
  // Ordered from the group itself up to the mount point, and the comparison respects that order.
  // The group /jobs/web on the cpu mount gives three paths: in jobs/web, in jobs and in the mount
  // point, because a parent's quota limits the groups below it too.
  std::vector<std::string> quotas;
  // Empty where a v1 row mounts no cpuset hierarchy. The v2 rows expect a path, as a v2 group has
  // one folder for its controllers' files.
  std::string cpuset;
};

TEST(FindFilesTest, FindsTheGroupsFilesInEveryLayout) {
  // The fourth field of a mountinfo line is the group that appears at the mount point, so that
  // part is taken off the process's group. With /kubepods.slice/pod7.slice/cri-1.scope as both,
  // nothing is left and the files lie directly in /sys/fs/cgroup; with / as the fourth field, the
  // group /a is appended whole. Mountinfo writes a blank as \040, and the doubled backslash in the
  // literal produces those four characters.
  const DiscoveryCase cases[] = {
      {"hybrid, the root group",
       "9:name=systemd:/\n3:cpuset:/\n2:cpuacct:/\n1:cpu:/\n0::/\n",
       kHybridMounts,
       1,
       "/sys/fs/cgroup/cpuacct/cpuacct.usage",
       {"/sys/fs/cgroup/cpu/cpu.cfs_quota_us"},
       "/sys/fs/cgroup/cpuset/cpuset.effective_cpus"},
      {"hybrid, a nested group",
       "3:cpuset:/\n2:cpuacct:/jobs/web\n1:cpu:/jobs/web\n0::/\n",
       kHybridMounts,
       1,
       "/sys/fs/cgroup/cpuacct/jobs/web/cpuacct.usage",
       {"/sys/fs/cgroup/cpu/jobs/web/cpu.cfs_quota_us", "/sys/fs/cgroup/cpu/jobs/cpu.cfs_quota_us",
        "/sys/fs/cgroup/cpu/cpu.cfs_quota_us"},
       "/sys/fs/cgroup/cpuset/cpuset.effective_cpus"},
      {"v1, cpu and cpuacct mounted together",
       "4:cpu,cpuacct:/kubepods/pod1/abc\n",
       "40 25 0:30 / /sys/fs/cgroup/cpu,cpuacct rw - cgroup cgroup rw,cpu,cpuacct\n",
       1,
       "/sys/fs/cgroup/cpu,cpuacct/kubepods/pod1/abc/cpuacct.usage",
       {"/sys/fs/cgroup/cpu,cpuacct/kubepods/pod1/abc/cpu.cfs_quota_us",
        "/sys/fs/cgroup/cpu,cpuacct/kubepods/pod1/cpu.cfs_quota_us",
        "/sys/fs/cgroup/cpu,cpuacct/kubepods/cpu.cfs_quota_us",
        "/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us"},
       ""},
      {"v1 container: its own group mounted at the hierarchy's root",
       "2:cpuacct:/libpod_parent/libpod-4f2a\n1:cpu:/libpod_parent/libpod-4f2a\n",
       "600 590 0:27 /libpod_parent/libpod-4f2a /sys/fs/cgroup/cpu ro - cgroup cgroup rw,cpu\n"
       "601 590 0:28 /libpod_parent/libpod-4f2a /sys/fs/cgroup/cpuacct ro - cgroup cgroup "
       "rw,cpuacct\n",
       1,
       "/sys/fs/cgroup/cpuacct/cpuacct.usage",
       {"/sys/fs/cgroup/cpu/cpu.cfs_quota_us"},
       ""},
      {"v2, a service's group",
       "0::/system.slice/app.service\n",
       "30 25 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw,nsdelegate\n",
       2,
       "/sys/fs/cgroup/system.slice/app.service/cpu.stat",
       {"/sys/fs/cgroup/system.slice/app.service/cpu.max", "/sys/fs/cgroup/system.slice/cpu.max",
        "/sys/fs/cgroup/cpu.max"},
       "/sys/fs/cgroup/system.slice/app.service/cpuset.cpus.effective"},
      {"v2 container with a cgroup namespace",
       "0::/\n",
       "700 690 0:26 / /sys/fs/cgroup ro - cgroup2 cgroup2 rw\n",
       2,
       "/sys/fs/cgroup/cpu.stat",
       {"/sys/fs/cgroup/cpu.max"},
       "/sys/fs/cgroup/cpuset.cpus.effective"},
      {"v2 container without one: the group outside the mount",
       "0::/kubepods.slice/pod7.slice/cri-1.scope\n",
       "700 690 0:26 /kubepods.slice/pod7.slice/cri-1.scope /sys/fs/cgroup ro - cgroup2 cgroup2 "
       "rw\n",
       2,
       "/sys/fs/cgroup/cpu.stat",
       {"/sys/fs/cgroup/cpu.max"},
       "/sys/fs/cgroup/cpuset.cpus.effective"},
      {"hybrid without v1 processor controllers: v2",
       "9:name=systemd:/user.slice\n0::/user.slice/session-1.scope\n",
       "26 25 0:23 / /sys/fs/cgroup/unified rw - cgroup2 cgroup2 rw\n"
       "27 25 0:24 / /sys/fs/cgroup/systemd rw - cgroup cgroup rw,xattr,name=systemd\n",
       2,
       "/sys/fs/cgroup/unified/user.slice/session-1.scope/cpu.stat",
       {"/sys/fs/cgroup/unified/user.slice/session-1.scope/cpu.max",
        "/sys/fs/cgroup/unified/user.slice/cpu.max", "/sys/fs/cgroup/unified/cpu.max"},
       "/sys/fs/cgroup/unified/user.slice/session-1.scope/cpuset.cpus.effective"},
      {"a mount point with a blank",
       "0::/a\n",
       "30 25 0:26 / /mnt/cgroup\\040two rw - cgroup2 cgroup2 rw\n",
       2,
       "/mnt/cgroup two/a/cpu.stat",
       {"/mnt/cgroup two/a/cpu.max", "/mnt/cgroup two/cpu.max"},
       "/mnt/cgroup two/a/cpuset.cpus.effective"},
      {"no control groups", "", "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n", 0, "", {}, ""},
      {"member of a hierarchy that is not mounted", "0::/x\n", "", 0, "", {}, ""},
  };
  for (const DiscoveryCase& c : cases) {
    const platform::cgroup::Files files = FindFiles(c.procSelfCgroup, c.mountInfo);
    // These are EXPECT checks, so a row that differs does not stop the rows after it. The name is
    // added because a failure's line number is the same for any row.
    EXPECT_EQ(files.version, c.version) << c.name;
    EXPECT_EQ(files.usage, c.usage) << c.name;
    EXPECT_EQ(files.quotas, c.quotas) << c.name;
    EXPECT_EQ(files.cpuset, c.cpuset) << c.name;
    // What tells the real root of the hierarchy lies beside the usage file.
    if (c.version != 0) {
      // For the nested v1 group the folder is /sys/fs/cgroup/cpuacct/jobs/web, so the marker
      // expected is release_agent in that folder. The marker must belong to the group whose usage
      // is read, not to a quota's mount.
      const std::string folder = files.usage.substr(0, files.usage.rfind('/'));
      EXPECT_EQ(files.rootMarker, folder + (c.version == 1 ? "/release_agent" : "/cgroup.type"))
          << c.name;
    } else {
      // Needs its own branch: cutting the folder out of an empty usage path would give an empty
      // folder, and the check above would then expect "/cgroup.type".
      EXPECT_EQ(files.rootMarker, "") << c.name;
    }
    // Each of these reads the watchdog's own group.
    EXPECT_TRUE(files.substitutes.empty()) << c.name;
    EXPECT_EQ(platform::cgroup::SubstituteWarning(files), "") << c.name;
  }
}

// A row whose group cannot be reached through its mount. There is no field for the version, as the
// loop only asks that a hierarchy was found.
struct OutsideCase {
  const char* name;
  std::string_view procSelfCgroup;
  std::string_view mountInfo;
  std::string usage;
  // A mount showing another group gives a single path, since that group's parents are not visible
  // through it. In the row where only the usage is outside, the cpu mount shows / and so still
  // gives two paths, for /b and for its parent.
  std::vector<std::string> quotas;
  // Compared as a whole, including the order of the mount points: the usage's mount comes before
  // the quota's, although the first row's mountinfo lists cpu first.
  std::string warning;
};

// A group outside what its mount shows: the mount's own group is read, and
// the user is told which one, once for each mount.
TEST(FindFilesTest, AGroupOutsideTheMountReadsTheMountsGroupAndSaysSo) {
  // Being inside a mount is decided by whole path components. /jobs/web2 begins with the nine
  // characters of /jobs/web, but a 2 follows where a slash would have to, so it is outside.
  // /../other begins with / and is outside too, because its ".." climbs above the mount's root.
  const OutsideCase cases[] = {
      {"v1, an extra hierarchy mounted from another group",
       "2:cpuacct:/jobs/batch\n1:cpu:/jobs/batch\n",
       "600 590 0:27 /jobs/web /sys/fs/cgroup/cpu rw - cgroup cgroup rw,cpu\n"
       "601 590 0:28 /jobs/web /sys/fs/cgroup/cpuacct rw - cgroup cgroup rw,cpuacct\n",
       "/sys/fs/cgroup/cpuacct/cpuacct.usage",
       {"/sys/fs/cgroup/cpu/cpu.cfs_quota_us"},
       "SCOPE container measures the control group /jobs/web, not the watchdog's own "
       "/jobs/batch: only /jobs/web of its hierarchy is mounted here (at /sys/fs/cgroup/cpuacct, "
       "/sys/fs/cgroup/cpu)"},
      {"v1, cpu and cpuacct on one mount: told once",
       "4:cpu,cpuacct:/jobs/batch\n",
       "40 25 0:30 /jobs/web /sys/fs/cgroup/cpu,cpuacct rw - cgroup cgroup rw,cpu,cpuacct\n",
       "/sys/fs/cgroup/cpu,cpuacct/cpuacct.usage",
       {"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us"},
       "SCOPE container measures the control group /jobs/web, not the watchdog's own "
       "/jobs/batch: only /jobs/web of its hierarchy is mounted here (at "
       "/sys/fs/cgroup/cpu,cpuacct)"},
      {"v1, only the usage's hierarchy is outside",
       "2:cpuacct:/b\n1:cpu:/b\n",
       "600 590 0:27 / /sys/fs/cgroup/cpu rw - cgroup cgroup rw,cpu\n"
       "601 590 0:28 /a /sys/fs/cgroup/cpuacct rw - cgroup cgroup rw,cpuacct\n",
       "/sys/fs/cgroup/cpuacct/cpuacct.usage",
       {"/sys/fs/cgroup/cpu/b/cpu.cfs_quota_us", "/sys/fs/cgroup/cpu/cpu.cfs_quota_us"},
       "SCOPE container measures the control group /a, not the watchdog's own /b: only /a of its "
       "hierarchy is mounted here (at /sys/fs/cgroup/cpuacct)"},
      {"v2, a sibling's group mounted",
       "0::/kubepods/pod2/c2\n",
       "700 690 0:26 /kubepods/pod1/c1 /sys/fs/cgroup ro - cgroup2 cgroup2 rw\n",
       "/sys/fs/cgroup/cpu.stat",
       {"/sys/fs/cgroup/cpu.max"},
       "SCOPE container measures the control group /kubepods/pod1/c1, not the watchdog's own "
       "/kubepods/pod2/c2: only /kubepods/pod1/c1 of its hierarchy is mounted here (at "
       "/sys/fs/cgroup)"},
      {"v2, a name that starts like the mount's root is no group under it",
       "0::/jobs/web2\n",
       "30 25 0:26 /jobs/web /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n",
       "/sys/fs/cgroup/cpu.stat",
       {"/sys/fs/cgroup/cpu.max"},
       "SCOPE container measures the control group /jobs/web, not the watchdog's own /jobs/web2: "
       "only /jobs/web of its hierarchy is mounted here (at /sys/fs/cgroup)"},
      {"v2, moved out of its cgroup namespace's root",
       "0::/../other\n",
       "700 690 0:26 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n",
       "/sys/fs/cgroup/cpu.stat",
       {"/sys/fs/cgroup/cpu.max"},
       "SCOPE container measures the control group /, not the watchdog's own /../other: only / of "
       "its hierarchy is mounted here (at /sys/fs/cgroup)"},
  };
  for (const OutsideCase& c : cases) {
    const platform::cgroup::Files files = FindFiles(c.procSelfCgroup, c.mountInfo);
    // Reading a substitute still counts as finding files; 0 is kept for when there is nothing to
    // read.
    EXPECT_NE(files.version, 0) << c.name;
    EXPECT_EQ(files.usage, c.usage) << c.name;
    EXPECT_EQ(files.quotas, c.quotas) << c.name;
    EXPECT_EQ(platform::cgroup::SubstituteWarning(files), c.warning) << c.name;
  }
}

// Another process's cgroup file (a process watched with --pid) names its
// groups from the reader's cgroup namespace, as the reader's mountinfo does:
// on a node, a container's group under the node's mounts; from inside a
// container, a group outside it escapes with "..", and the mounted group
// stands in its place (which the usage source then refuses to measure).
TEST(FindFilesTest, AnotherProcesssGroupIsFoundThroughTheReadersMounts) {
  struct Case {
    const char* name;
    std::string_view procPidCgroup;
    std::string_view mountInfo;
    std::string usage;
    std::vector<std::string> quotas;
    // The process's own group where another is read in its place.
    std::string substituted;
  };
  // The first two rows keep the group's full path, as the node's mounts show the hierarchy from /.
  // The third climbs two levels above what the mount shows, so only the mount point's own files
  // are left.
  const Case cases[] = {
      {"v2, a pod's container seen from its node",
       "0::/kubepods.slice/kubepods-pod1.slice/cri-c1.scope\n",
       "30 25 0:26 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n",
       "/sys/fs/cgroup/kubepods.slice/kubepods-pod1.slice/cri-c1.scope/cpu.stat",
       {"/sys/fs/cgroup/kubepods.slice/kubepods-pod1.slice/cri-c1.scope/cpu.max",
        "/sys/fs/cgroup/kubepods.slice/kubepods-pod1.slice/cpu.max",
        "/sys/fs/cgroup/kubepods.slice/cpu.max", "/sys/fs/cgroup/cpu.max"},
       ""},
      {"v1, a service's group seen from the node",
       "4:cpu,cpuacct:/system.slice/app.service\n",
       "40 25 0:30 / /sys/fs/cgroup/cpu,cpuacct rw - cgroup cgroup rw,cpu,cpuacct\n",
       "/sys/fs/cgroup/cpu,cpuacct/system.slice/app.service/cpuacct.usage",
       {"/sys/fs/cgroup/cpu,cpuacct/system.slice/app.service/cpu.cfs_quota_us",
        "/sys/fs/cgroup/cpu,cpuacct/system.slice/cpu.cfs_quota_us",
        "/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us"},
       ""},
      {"v2, a process outside the watchdog's cgroup namespace",
       "0::/../../system.slice/app.service\n",
       "700 690 0:26 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n",
       "/sys/fs/cgroup/cpu.stat",
       {"/sys/fs/cgroup/cpu.max"},
       "/../../system.slice/app.service"},
  };
  for (const Case& c : cases) {
    const platform::cgroup::Files files = FindFiles(c.procPidCgroup, c.mountInfo);
    EXPECT_NE(files.version, 0) << c.name;
    EXPECT_EQ(files.usage, c.usage) << c.name;
    EXPECT_EQ(files.quotas, c.quotas) << c.name;
    // front() on an empty vector is undefined, so rows without a substitute compare an empty
    // string instead. The own path is expected just as the cgroup file gave it, with its ".."
    // parts kept.
    EXPECT_EQ(files.substitutes.empty() ? "" : files.substitutes.front().own, c.substituted)
        << c.name;
  }
}

TEST(CgroupValuesTest, UsageQuotasAndCpusets) {
  using namespace platform::cgroup;
  // cpu.stat counts microseconds, each worth ten units of 100 ns: 1234567 becomes 12345670. The
  // user and system lines are not added on top.
  EXPECT_EQ(ParseCpuStatUsage("usage_usec 1234567\nuser_usec 1000000\nsystem_usec 234567\n"),
            12'345'670u);
  // Without a usage_usec line there is no value, rather than a 0 that would look like an idle
  // group.
  EXPECT_EQ(ParseCpuStatUsage("user_usec 5\n"), std::nullopt);
  // cpuacct.usage counts nanoseconds, so the value is divided by 100 and the remainder dropped:
  // 987654321 becomes 9876543.
  EXPECT_EQ(ParseCpuacctUsage("987654321\n"), 9'876'543u);
  EXPECT_EQ(ParseCpuacctUsage("junk\n"), std::nullopt);

  // cpu.max holds a quota and its period. The result is their ratio in thousandths of a processor:
  // 50000 of 100000 is 500, and 150000 is one and a half processors, 1500. The word max means no
  // limit, which is no value and not a large number.
  EXPECT_EQ(ParseCpuMax("max 100000\n"), std::nullopt);
  EXPECT_EQ(ParseCpuMax("50000 100000\n"), 500u);
  EXPECT_EQ(ParseCpuMax("150000 100000\n"), 1500u);
  EXPECT_EQ(ParseCpuMax("1000 100000\n"), 10u);
  // A period of 0 cannot be divided by, so it gives no value.
  EXPECT_EQ(ParseCpuMax("50000 0\n"), std::nullopt);
  EXPECT_EQ(ParseCpuMax(""), std::nullopt);
  // v1 keeps quota and period in two files, and a quota of -1 means no limit.
  EXPECT_EQ(ParseCfsQuota("-1\n", "100000\n"), std::nullopt);
  EXPECT_EQ(ParseCfsQuota("50000\n", "100000\n"), 500u);
  EXPECT_EQ(ParseCfsQuota("200000\n", "100000\n"), 2000u);

  // Ranges include both ends: 0-3 is four, 8 is one and 10-11 is two, seven together.
  EXPECT_EQ(CountCpuList("0-3,8,10-11\n"), 7u);
  EXPECT_EQ(CountCpuList("1\n"), 1u);
  // An empty list gives no value instead of 0 processors, and so does a range that runs backwards.
  EXPECT_EQ(CountCpuList("\n"), std::nullopt);
  EXPECT_EQ(CountCpuList("3-1"), std::nullopt);
}

// Blanks around the number are skipped, but a sign, a blank between digits or a trailing letter
// rejects the text. The limit is on the value and not on its length: the row with a leading zero
// has 21 digits and is still read.
TEST(CgroupValuesTest, ANumberIsAllDigitsAndAtMostTheLimitItAlwaysHad) {
  using platform::cgroup::ParseCpuacctUsage;
  const struct {
    const char* text;
    // The nanoseconds divided by 100, so 4200 gives 42. A reading of 0 is a value of its own,
    // distinct from nullopt for text that is refused.
    std::optional<std::uint64_t> hundredNanoseconds;
  } cases[] = {
      {" \t4200 \n", 42u},
      {"0", 0u},
      {"", std::nullopt},
      {" \n", std::nullopt},
      {"42x", std::nullopt},
      {"-42", std::nullopt},
      {"+42", std::nullopt},
      {"4 2", std::nullopt},
      // The largest value read; the six above it fail, as does 2^64 and more.
      {"18446744073709551609", 184'467'440'737'095'516u},
      {"018446744073709551609", 184'467'440'737'095'516u},
      {"18446744073709551610", std::nullopt},
      {"18446744073709551615", std::nullopt},
      {"18446744073709551616", std::nullopt},
      {"99999999999999999999999", std::nullopt},
  };
  // The quotes in the message make rows of nothing but blanks visible.
  for (const auto& c : cases)
    EXPECT_EQ(ParseCpuacctUsage(c.text), c.hundredNanoseconds) << '"' << c.text << '"';
}

TEST(CgroupValuesTest, WhatTheGroupMayUseIsTheSmallestLimit) {
  using platform::cgroup::ProcessorsThousandths;
  // Quota alone, the smallest of nested quotas, none at all.
  EXPECT_EQ(ProcessorsThousandths({500}, std::nullopt, 64), 500u);
  // An entry without a value is a group that sets no quota and is passed over; of 4000 and 1500
  // the smaller one holds.
  EXPECT_EQ(ProcessorsThousandths({std::nullopt, 4000, 1500}, std::nullopt, 64), 1500u);
  // With no limit at all the machine's processors count: 64 times 1000.
  EXPECT_EQ(ProcessorsThousandths({std::nullopt}, std::nullopt, 64), 64000u);
  // The cpuset when there is no quota, and as the cap of a larger quota.
  EXPECT_EQ(ProcessorsThousandths({}, 2, 64), 2000u);
  // Two processors in the cpuset are worth 2000, which is below the quota of 8000 and so replaces
  // it.
  EXPECT_EQ(ProcessorsThousandths({8000}, 2, 64), 2000u);
  // The machine's own count caps a quota in the same way when no cpuset is known.
  EXPECT_EQ(ProcessorsThousandths({8000}, std::nullopt, 2), 2000u);
  // A count of 0 processors is taken as one, giving 1000 instead of a limit of nothing.
  EXPECT_EQ(ProcessorsThousandths({}, std::nullopt, 0), 1000u);
}

}  // namespace

namespace {

// The real root of a hierarchy: v1's release_agent is there only; v2's
// cgroup.type everywhere but there. A namespace's "/" is a group like any
// other to the kernel, so its files tell it apart from the machine's root.
TEST(HierarchyRootTest, TheKernelsFilesTellTheRealRoot) {
  struct Case {
    int version;
    bool markerExists;
    bool root;
  };
  // The marker means the opposite in v1 and v2, so its existence says nothing without the version.
  // With version 0 the answer is no either way.
  const Case cases[] = {
      {1, true, true},  {1, false, false}, {2, false, true},
      {2, true, false}, {0, false, false}, {0, true, false},
  };
  for (const Case& c : cases) {
    // A fresh Files for each row, with only the version set: whether the marker exists is passed
    // in, so no file has to be there.
    platform::cgroup::Files files;
    files.version = c.version;
    EXPECT_EQ(platform::cgroup::IsHierarchyRoot(files, c.markerExists), c.root)
        << c.version << " " << c.markerExists;
  }
}

}  // namespace
