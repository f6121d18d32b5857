// The control group usage of another process on this machine: a stand-in
// moved into a v1 control group of the test's making.
#include "linux/usage.h"

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "linux/cgroup.h"
#include "support/stand_in_process.h"

namespace {

namespace fs = std::filesystem;
using testing_support::StandInProcess;

std::string ReadAll(const fs::path& path) {
  std::ifstream file(path);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

bool WriteText(const fs::path& path, const std::string& text) {
  std::ofstream file(path);
  file << text;
  file.flush();
  return static_cast<bool>(file);
}

// Where the v1 hierarchy with `controller` is mounted from its root; none
// when it is not, or only a group of it is.
std::optional<fs::path> V1MountOf(const std::string& controller) {
  for (const platform::cgroup::Mount& mount :
       platform::cgroup::ParseMountInfo(ReadAll("/proc/self/mountinfo")))
    if (mount.fsType == "cgroup" && mount.root == "/" &&
        std::count(mount.superOptions.begin(), mount.superOptions.end(), controller) > 0)
      return fs::path(mount.mountPoint);
  return std::nullopt;
}

// Control groups of the test's making, removed when it ends (after the
// processes in them have ended), the folder given once for each hierarchy.
class MadeGroups {
 public:
  MadeGroups() = default;
  MadeGroups(const MadeGroups&) = delete;
  MadeGroups& operator=(const MadeGroups&) = delete;
  ~MadeGroups() {
    for (const fs::path& group : groups_) {
      // An ended process leaves its group a moment after its end.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (::rmdir(group.c_str()) != 0 && errno == EBUSY &&
             std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  bool Make(const fs::path& group) {
    if (std::find(groups_.begin(), groups_.end(), group) != groups_.end()) return true;
    std::error_code error;
    if (!fs::create_directory(group, error)) return false;
    groups_.push_back(group);
    return true;
  }

 private:
  std::vector<fs::path> groups_;
};

// A busy stand-in in a group of its own, in the v1 cpuacct hierarchy and in
// the cpu hierarchy (the same folder where one mount holds both) with a
// quota of half a processor: its group's usage is read, not the test's, and
// its quota is the one found.
TEST(LinuxControlGroupUsageTest, AnotherProcesssGroupIsRead) {
  if (::geteuid() != 0) GTEST_SKIP() << "making a control group needs root";
  const std::optional<fs::path> cpuacct = V1MountOf("cpuacct");
  const std::optional<fs::path> cpu = V1MountOf("cpu");
  if (!cpuacct || !cpu)
    GTEST_SKIP() << "no v1 cpuacct and cpu hierarchies mounted from their roots here";
  const std::string name = "watchdog-test-" + std::to_string(::getpid());
  MadeGroups groups;
  const fs::path usageGroup = *cpuacct / name;
  const fs::path quotaGroup = *cpu / name;
  if (!groups.Make(usageGroup) || !groups.Make(quotaGroup))
    GTEST_SKIP() << "cannot make " << usageGroup << " and " << quotaGroup;
  ASSERT_TRUE(WriteText(quotaGroup / "cpu.cfs_period_us", "100000"));
  ASSERT_TRUE(WriteText(quotaGroup / "cpu.cfs_quota_us", "50000"));

  StandInProcess standIn({}, {"STAND_IN_SPINNERS=1", "STAND_IN_SECONDS=300"});
  ASSERT_TRUE(standIn.AwaitReady(std::chrono::seconds(60))) << standIn.Errors();
  const std::string pid = std::to_string(standIn.pid());
  if (!WriteText(usageGroup / "cgroup.procs", pid) || !WriteText(quotaGroup / "cgroup.procs", pid))
    GTEST_SKIP() << "cannot move the stand-in into " << usageGroup;
  const std::string membership = ReadAll("/proc/" + pid + "/cgroup");
  ASSERT_NE(membership.find(":/" + name + "\n"), std::string::npos) << membership;

  std::string whyNot;
  std::string note;
  const std::unique_ptr<platform::UsageSource> source =
      platform::OpenLinuxControlGroupUsage(static_cast<std::uint32_t>(standIn.pid()), whyNot, note);
  ASSERT_NE(source, nullptr) << whyNot;
  EXPECT_EQ(note, "");
  EXPECT_FALSE(source->IsWholeHierarchy());

  platform::UsageReading first;
  ASSERT_TRUE(source->Read(first)) << source->Failure();
  EXPECT_EQ(first.processorsThousandths, 500u);
  // The spinner's group grows by 100 ms of processor time, however long a
  // busy machine makes that take.
  platform::UsageReading later = first;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (later.used < first.used + 1'000'000 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(source->Read(later)) << source->Failure();
  }
  EXPECT_GE(later.used, first.used + 1'000'000);
  EXPECT_GT(later.now, first.now);

  // What is read is that group's own count (nanoseconds there, 100 ns
  // here), between two readings of the source.
  platform::UsageReading before;
  platform::UsageReading after;
  ASSERT_TRUE(source->Read(before));
  const std::uint64_t direct = std::stoull(ReadAll(usageGroup / "cpuacct.usage")) / 100;
  ASSERT_TRUE(source->Read(after));
  EXPECT_LE(before.used, direct);
  EXPECT_GE(after.used, direct);

  // The control: the test's own group is another (not the stand-in's, in
  // which the test does not run).
  std::string ownWhyNot;
  std::string ownNote;
  const std::unique_ptr<platform::UsageSource> own =
      platform::OpenLinuxControlGroupUsage(0, ownWhyNot, ownNote);
  ASSERT_NE(own, nullptr) << ownWhyNot;
  platform::UsageReading ownReading;
  ASSERT_TRUE(own->Read(ownReading));
  ASSERT_TRUE(source->Read(after));
  EXPECT_NE(ownReading.used, after.used);
}

// A process that has ended has no group to read, and says which file told.
TEST(LinuxControlGroupUsageTest, AnEndedProcessHasNoGroup) {
  std::string whyNot;
  std::string note;
  EXPECT_EQ(platform::OpenLinuxControlGroupUsage(0x7FFFFFF0u, whyNot, note), nullptr);
  EXPECT_EQ(whyNot, "cannot read /proc/2147483632/cgroup: No such file or directory");
}

// The processors this thread may run on, in order.
std::vector<std::size_t> OwnProcessors() {
  std::vector<std::size_t> processors;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return processors;
  for (std::size_t processor = 0; processor < CPU_SETSIZE; ++processor)
    if (CPU_ISSET(processor, &set)) processors.push_back(processor);
  return processors;
}

bool PinThisThread(const std::vector<std::size_t>& processors) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (const std::size_t processor : processors) CPU_SET(processor, &set);
  return ::sched_setaffinity(0, sizeof set, &set) == 0;
}

// `taskset -p PID` narrows the mask of the process's main thread alone; its
// other threads run on what they had. What the process may use is what its
// threads' masks name together, not its main thread's mask.
TEST(LinuxProcessLimitsTest, TheMasksOfAllItsThreadsCount) {
  if (::syscall(SYS_gettid) != ::getpid()) GTEST_SKIP() << "the test runs off the main thread";
  const std::vector<std::size_t> processors = OwnProcessors();
  if (processors.size() < 2) GTEST_SKIP() << "the test may run on one processor only";
  struct Case {
    const char* what;
    std::vector<std::size_t> other;  // the other thread's mask
    std::uint32_t count;
  };
  const Case cases[] = {
      {"the other thread on all", processors, static_cast<std::uint32_t>(processors.size())},
      {"each on one of its own", {processors[1]}, 2},
      {"both on the same one", {processors[0]}, 1},
  };
  for (const Case& c : cases) {
    std::promise<void> pinned;
    std::promise<void> done;
    std::thread other([&] {
      EXPECT_TRUE(PinThisThread(c.other));
      pinned.set_value();
      done.get_future().wait();
    });
    pinned.get_future().wait();
    const bool narrowed = PinThisThread({processors[0]});
    platform::ProcessLimits limits;
    const bool read =
        platform::ReadLinuxProcessLimits(static_cast<std::uint32_t>(::getpid()), limits);
    const bool restored = PinThisThread(processors);
    done.set_value();
    other.join();
    ASSERT_TRUE(narrowed && restored) << c.what;
    EXPECT_TRUE(read) << c.what;
    EXPECT_EQ(limits.affinityProcessors, c.count) << c.what;
  }
}

}  // namespace
