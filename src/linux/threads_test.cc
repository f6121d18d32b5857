// The threads of a process on this machine, also of one in a PID namespace
// of its own, as a container's JVM is seen from its node.
#include "linux/threads.h"

#include <dirent.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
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

// The threads' ids by their names, from two readings in a row: the second
// finds every thread known, and must give the same ids and start times.
std::map<std::string, std::uint32_t> ReadIds(pid_t process, bool& read) {
  platform::ProcFileReader files;
  platform::LinuxThreadReader reader(files, platform::ClockTicksPerSecond(), 64);
  const auto id = static_cast<std::uint32_t>(process);
  std::vector<platform::ThreadTimes> first;
  std::vector<platform::ThreadTimes> second;
  read = reader.Read(id, platform::BootNanoseconds() / 100, first) &&
         reader.Read(id, platform::BootNanoseconds() / 100, second);
  std::map<std::string, std::uint32_t> ids;
  if (!read) return ids;
  EXPECT_EQ(first.size(), second.size());
  std::map<std::uint32_t, platform::ThreadTimes> byId;
  for (const platform::ThreadTimes& thread : first) byId[thread.id] = thread;
  for (const platform::ThreadTimes& thread : second) {
    const auto before = byId.find(thread.id);
    EXPECT_NE(before, byId.end()) << thread.id;
    if (before == byId.end()) continue;
    EXPECT_EQ(before->second.startTime, thread.startTime);
    EXPECT_LE(before->second.cpuTime, thread.cpuTime);
  }
  for (const platform::ThreadTimes& thread : second) ids[reader.Name(id, thread.id)] = thread.id;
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
  platform::LinuxThreadReader reader(files, platform::ClockTicksPerSecond(), 64);
  std::vector<platform::ThreadTimes> threads;
  ASSERT_TRUE(reader.Read(static_cast<std::uint32_t>(::getpid()), before, threads));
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

namespace {

TEST(LinuxThreadTimesTest, ARunTimeIsTheFirstNumberOfTheSchedstatLine) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> runTime;
  };
  for (const Case& c :
       {Case{"1234567 89 10\n", 12345}, Case{"99 0 0\n", 0}, Case{"0 0 0\n", 0},
        Case{"18446744073709551615 1 1\n", 184467440737095516}, Case{"", std::nullopt},
        Case{"12345", std::nullopt}, Case{"x 1 2\n", std::nullopt}, Case{" 1 2 3\n", std::nullopt},
        Case{"184467440737095516150 1 1\n", std::nullopt}})
    EXPECT_EQ(platform::ParseSchedstatRunTime(c.text), c.runTime) << c.text;
}

// A thread found under the id of one the last reading saw is that thread
// while the reading is at most a second old and its time did not go back.
TEST(LinuxThreadTimesTest, AThreadSeenIsKnownWithinASecondWhileItsTimeGoesOn) {
  const platform::SeenThread seen{7, 1'000, 5'000};
  struct Case {
    const platform::SeenThread* seen;
    std::uint64_t since;
    std::uint64_t cpuTime;
    bool same;
  };
  for (const Case& c : {Case{&seen, 2'000'000, 5'000, true}, Case{&seen, 2'000'000, 9'000, true},
                        Case{&seen, 10'000'000, 9'000, true}, Case{&seen, 10'000'001, 9'000, false},
                        Case{&seen, 2'000'000, 4'999, false}, Case{nullptr, 0, 9'000, false}})
    EXPECT_EQ(platform::StillTheThreadSeen(c.seen, c.since, c.cpuTime), c.same)
        << c.since << " " << c.cpuTime;
}

// The time a thread used is counted from one reading to the next: a thread
// that spins 200 ms between them shows at least that much more.
TEST(LinuxThreadTimesTest, TheTimeOfAKnownThreadGoesOnBetweenReadings) {
  std::atomic<bool> spin{false};
  std::atomic<bool> stop{false};
  std::atomic<std::uint32_t> spinnerId{0};
  std::thread spinner([&] {
    spinnerId = static_cast<std::uint32_t>(::gettid());
    while (!stop) {
      if (!spin) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      timespec start{};
      ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
      for (timespec now = start; now.tv_sec * 1'000'000'000LL + now.tv_nsec -
                                     (start.tv_sec * 1'000'000'000LL + start.tv_nsec) <
                                 200'000'000LL;)
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
      spin = false;
    }
  });
  while (spinnerId == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  platform::ProcFileReader files;
  platform::LinuxThreadReader reader(files, platform::ClockTicksPerSecond(), 64);
  const auto own = static_cast<std::uint32_t>(::getpid());
  const auto timeOf = [&](const std::vector<platform::ThreadTimes>& threads) {
    for (const platform::ThreadTimes& thread : threads)
      if (thread.id == spinnerId) return std::optional<platform::ThreadTimes>(thread);
    return std::optional<platform::ThreadTimes>();
  };
  std::vector<platform::ThreadTimes> before;
  std::vector<platform::ThreadTimes> after;
  const bool readBefore = reader.Read(own, platform::BootNanoseconds() / 100, before);
  spin = true;
  while (spin) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const bool readAfter = reader.Read(own, platform::BootNanoseconds() / 100, after);
  stop = true;
  spinner.join();
  ASSERT_TRUE(readBefore && readAfter);
  const std::optional<platform::ThreadTimes> first = timeOf(before);
  const std::optional<platform::ThreadTimes> second = timeOf(after);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->startTime, second->startTime);
  // 200 ms, less a clock tick where the time is read from stat files.
  EXPECT_GE(second->cpuTime - first->cpuTime, 1'900'000u);
  EXPECT_EQ(reader.Name(own, 0x7FFFFFF0u), "");
  EXPECT_EQ(reader.Name(0x7FFFFFF0u, spinnerId), "");
}

// A thread's file is kept from one reading to the next, up to the reader's
// bound, and closed once the thread has ended; past the bound the threads
// are read all the same.
TEST(LinuxThreadTimesTest, FilesAreKeptUpToTheBoundAndClosedWhenTheirThreadsEnd) {
  const auto own = static_cast<std::uint32_t>(::getpid());
  platform::ProcFileReader files;
  std::vector<platform::ThreadTimes> threads;
  std::atomic<bool> stop{false};
  std::thread worker([&] {
    while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  platform::LinuxThreadReader reader(files, platform::ClockTicksPerSecond(), 64);
  platform::LinuxThreadReader bounded(files, platform::ClockTicksPerSecond(), 1);
  std::vector<platform::ThreadTimes> boundedThreads;
  const bool read = reader.Read(own, platform::BootNanoseconds() / 100, threads);
  const std::size_t count = threads.size();
  const bool readBounded = bounded.Read(own, platform::BootNanoseconds() / 100, boundedThreads) &&
                           bounded.Read(own, platform::BootNanoseconds() / 100, boundedThreads);
  stop = true;
  worker.join();
  ASSERT_TRUE(read && readBounded);
  ASSERT_GE(count, 2u);
  if (reader.kept() == 0)
    GTEST_SKIP() << "this kernel keeps no run times in schedstat files: none is kept open";
  EXPECT_EQ(reader.kept(), count);
  EXPECT_EQ(bounded.kept(), 1u);
  EXPECT_EQ(boundedThreads.size(), count);
  ASSERT_TRUE(reader.Read(own, platform::BootNanoseconds() / 100, threads));
  EXPECT_EQ(threads.size(), count - 1);
  EXPECT_EQ(reader.kept(), count - 1);
  // A process that has gone: nothing is kept for it.
  EXPECT_FALSE(reader.Read(0x7FFFFFF0u, platform::BootNanoseconds() / 100, threads));
  EXPECT_EQ(reader.kept(), count - 1);
}

// One thread ends and another starts between two readings, so the process
// has as many threads as before: the new one is found and the ended one left
// out, with its file kept and without.
TEST(LinuxThreadTimesTest, AThreadThatTookTheEndedOnesPlaceInTheCountIsFound) {
  const auto own = static_cast<std::uint32_t>(::getpid());
  const auto ids = [](const std::vector<platform::ThreadTimes>& threads) {
    std::set<std::uint32_t> found;
    for (const platform::ThreadTimes& thread : threads) found.insert(thread.id);
    return found;
  };
  for (const std::size_t bound : {std::size_t{64}, std::size_t{0}}) {
    platform::ProcFileReader files;
    platform::LinuxThreadReader reader(files, platform::ClockTicksPerSecond(), bound);
    std::atomic<std::uint32_t> firstId{0};
    std::atomic<std::uint32_t> secondId{0};
    std::atomic<bool> stop{false};
    const auto work = [&](std::atomic<std::uint32_t>& id) {
      id = static_cast<std::uint32_t>(::gettid());
      while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    std::thread first(work, std::ref(firstId));
    while (firstId == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::vector<platform::ThreadTimes> before;
    std::vector<platform::ThreadTimes> again;
    std::vector<platform::ThreadTimes> after;
    // The second reading finds the same threads: the control.
    const bool readBefore = reader.Read(own, platform::BootNanoseconds() / 100, before) &&
                            reader.Read(own, platform::BootNanoseconds() / 100, again);
    stop = true;
    first.join();
    stop = false;
    std::thread second(work, std::ref(secondId));
    while (secondId == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const bool readAfter = reader.Read(own, platform::BootNanoseconds() / 100, after);
    stop = true;
    second.join();
    ASSERT_TRUE(readBefore && readAfter) << bound;
    EXPECT_EQ(ids(before), ids(again)) << bound;
    EXPECT_EQ(ids(before).count(firstId), 1u) << bound;
    EXPECT_EQ(ids(after).count(firstId), 0u) << bound;
    EXPECT_EQ(ids(after).count(secondId), 1u) << bound;
    EXPECT_EQ(after.size(), before.size()) << bound;
  }
}

}  // namespace
