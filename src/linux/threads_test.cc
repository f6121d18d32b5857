// The threads of a process on this machine, also of one in a PID namespace
// of its own, as a container's JVM is seen from its node.
#include "linux/threads.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "linux/clock_ticks.h"
#include "linux/monotonic_clock.h"
#include "linux/proc_pid.h"
#include "linux/proc_read.h"
#include "support/stand_in_process.h"

namespace {

using testing_support::StandInProcess;

// The folder names of /proc/PID/task: the threads' ids in the namespace of
// /proc.
std::set<std::uint32_t> TaskIds(pid_t process) {
  std::set<std::uint32_t> ids;
  if (DIR* task = ::opendir(("/proc/" + std::to_string(process) + "/task").c_str())) {
    while (const dirent* entry = ::readdir(task))
      if (platform::IsIdEntry(entry->d_name))
        ids.insert(static_cast<std::uint32_t>(std::strtoul(entry->d_name, nullptr, 10)));
    ::closedir(task);
  }
  return ids;
}

// The threads' names and the ids the stand-in reported for them, as it sees
// them itself: "stand-in: pid N" for its main thread, then a line for each
// thread it started.
std::map<std::string, std::uint32_t> ReportedIds(const std::string& report) {
  std::map<std::string, std::uint32_t> ids;
  std::smatch match;
  if (std::regex_search(report, match, std::regex("stand-in: pid (\\d+) ")))
    ids["stand-in-java"] = static_cast<std::uint32_t>(std::stoul(match[1]));
  const std::regex thread("stand-in: thread (\\S+) tid (\\d+)\n");
  for (auto it = std::sregex_iterator(report.begin(), report.end(), thread);
       it != std::sregex_iterator(); ++it)
    ids[(*it)[1]] = static_cast<std::uint32_t>(std::stoul((*it)[2]));
  return ids;
}

std::map<std::string, std::uint32_t> ReadIds(pid_t process, bool& read) {
  platform::ProcFileReader files;
  std::vector<platform::ThreadTimes> threads;
  read = platform::ReadLinuxThreadTimes(static_cast<std::uint32_t>(process),
                                        platform::ClockTicksPerSecond(), threads, files);
  std::map<std::string, std::uint32_t> ids;
  for (const platform::ThreadTimes& thread : threads) ids[thread.name] = thread.id;
  return ids;
}

// In the namespace of /proc the ids are the task folder's names, and the
// same as the process's own (its report): the control for the test below.
TEST(LinuxThreadTimesTest, AProcessInTheNamespaceOfProcHasItsThreadsByTheirTaskIds) {
  StandInProcess standIn({}, {"STAND_IN_IDLERS=3", "STAND_IN_SECONDS=300"});
  ASSERT_TRUE(standIn.AwaitReady(std::chrono::seconds(60))) << standIn.Errors();
  bool read = false;
  const std::map<std::string, std::uint32_t> ids = ReadIds(standIn.pid(), read);
  ASSERT_TRUE(read);
  EXPECT_EQ(ids, ReportedIds(standIn.Report()));
  std::set<std::uint32_t> values;
  for (const auto& [name, id] : ids) values.insert(id);
  EXPECT_EQ(values, TaskIds(standIn.pid()));
  EXPECT_EQ(ids.size(), 4u);
}

// A stand-in as the first process of a PID namespace of its own (as a JVM
// in a container): its threads are listed by the ids it sees itself, which
// are not the task folder's names, and which its status files' NSpid lines
// end with.
TEST(LinuxThreadTimesTest, AProcessInANestedPidNamespaceHasItsThreadsByItsOwnIds) {
  const std::string unshare = testing_support::FindProgram("unshare");
  if (unshare.empty()) GTEST_SKIP() << "no unshare (util-linux) on PATH";
  StandInProcess standIn({unshare, "--pid", "--fork"},
                         {"STAND_IN_IDLERS=3", "STAND_IN_SECONDS=300"});
  if (!standIn.AwaitReady(std::chrono::seconds(60)))
    GTEST_SKIP() << "unshare --pid --fork did not run the stand-in (a PID namespace needs root "
                    "or a user namespace): "
                 << standIn.Errors();
  // unshare's child, the namespace's first process, is the stand-in.
  const pid_t inner = testing_support::OnlyChild(standIn.pid());
  ASSERT_GT(inner, 0);
  standIn.AlsoEnd(inner);

  const std::map<std::string, std::uint32_t> reported = ReportedIds(standIn.Report());
  ASSERT_EQ(reported.size(), 4u) << standIn.Report();
  EXPECT_EQ(reported.at("stand-in-java"), 1u);

  bool read = false;
  const std::map<std::string, std::uint32_t> ids = ReadIds(inner, read);
  ASSERT_TRUE(read);
  EXPECT_EQ(ids, reported);

  // Not the folder's names, and each the last NSpid id of its thread.
  const std::set<std::uint32_t> taskIds = TaskIds(inner);
  ASSERT_EQ(taskIds.size(), 4u);
  std::set<std::uint32_t> values;
  for (const auto& [name, id] : ids) values.insert(id);
  std::set<std::uint32_t> nspidIds;
  platform::ProcFileReader files;
  for (const std::uint32_t task : taskIds) {
    EXPECT_EQ(values.count(task), 0u) << task;
    const std::string status =
        "/proc/" + std::to_string(inner) + "/task/" + std::to_string(task) + "/status";
    const std::string_view text = files.ReadAt(AT_FDCWD, status.c_str());
    EXPECT_EQ(platform::NamespaceIdCount(text), 2u) << status;
    const std::optional<std::uint32_t> last = platform::LastNamespaceId(text);
    ASSERT_TRUE(last.has_value()) << status;
    nspidIds.insert(*last);
  }
  EXPECT_EQ(values, nspidIds);

  // unshare itself runs in the namespace of /proc: its id is its folder's.
  const std::map<std::string, std::uint32_t> outer = ReadIds(standIn.pid(), read);
  ASSERT_TRUE(read);
  ASSERT_EQ(outer.size(), 1u);
  EXPECT_EQ(outer.begin()->second, static_cast<std::uint32_t>(standIn.pid()));
}

}  // namespace

namespace {

// A thread's start time is in the clock of ThreadStartClock (the time since
// the boot): a thread started after a reading of that clock starts at or
// after it, less the clock tick its start time is cut to; one that was
// there before starts before it.
TEST(LinuxThreadTimesTest, AThreadsStartTimeIsInTheClockSinceTheBoot) {
  const std::uint64_t tick = platform::TicksTo100ns(1, platform::ClockTicksPerSecond());
  ASSERT_GT(tick, 0u);
  const std::uint64_t before = platform::BootNanoseconds() / 100;
  std::thread worker([] { std::this_thread::sleep_for(std::chrono::seconds(2)); });
  platform::ProcFileReader files;
  std::vector<platform::ThreadTimes> threads;
  ASSERT_TRUE(platform::ReadLinuxThreadTimes(static_cast<std::uint32_t>(::getpid()),
                                             platform::ClockTicksPerSecond(), threads, files));
  const std::uint64_t after = platform::BootNanoseconds() / 100;
  worker.join();
  const auto own = static_cast<std::uint32_t>(::getpid());
  bool sawMain = false;
  bool sawNew = false;
  for (const platform::ThreadTimes& thread : threads) {
    EXPECT_LE(thread.startTime, after) << thread.id;
    if (thread.id == own) {
      sawMain = true;
      EXPECT_LE(thread.startTime, before);
    } else if (thread.startTime + tick > before) {
      sawNew = true;
    }
  }
  EXPECT_TRUE(sawMain);
  EXPECT_TRUE(sawNew);
}

}  // namespace
