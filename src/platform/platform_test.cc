// The real platform on the machine the tests run on.
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cpu/cpu_sampler.h"

#ifdef _WIN32
#include <windows.h>
// After windows.h.
#include <tlhelp32.h>

#include "win32/standard_handles.h"
#else
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;

// How many processors this process may run on (its affinity mask), and how
// many the machine has: on Windows those of its processor group, whose
// counters GetSystemTimes sums (Wine under taskset counts only the mask's
// processors as the system's number, but sums every processor's times).
struct ProcessorCounts {
  unsigned allowed = 0;
  unsigned machine = 1;
};

ProcessorCounts CountProcessors() {
  ProcessorCounts counts;
#ifdef _WIN32
  DWORD_PTR own = 0;
  DWORD_PTR all = 0;
  if (!::GetProcessAffinityMask(::GetCurrentProcess(), &own, &all)) return counts;
  counts.allowed = static_cast<unsigned>(std::popcount(own));
  counts.machine = std::max(1u, static_cast<unsigned>(std::popcount(all)));
#else
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0)
    counts.allowed = static_cast<unsigned>(CPU_COUNT(&set));
  counts.machine = std::max(1u, std::thread::hardware_concurrency());
#endif
  return counts;
}

// Threads that spin until the object goes.
class Spinners {
 public:
  explicit Spinners(unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
      threads_.emplace_back([this] {
        volatile std::uint64_t n = 0;
        while (!stop_.load(std::memory_order_relaxed)) n = n + 1;
      });
    }
  }
  ~Spinners() {
    stop_ = true;
    for (std::thread& thread : threads_) thread.join();
  }
  Spinners(const Spinners&) = delete;
  Spinners& operator=(const Spinners&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

// About two seconds of samples, as the monitor takes them; the average of
// the last five measurements then covers only busy time.
std::int32_t TwoSecondsOfSamples(platform::Platform& system, CSystemCpuSampler& sampler) {
  std::int32_t usage = 0;
  for (int i = 0; i < 10; ++i) {
    system.Sleep(200);
    usage = sampler.GetUsage();
  }
  return usage;
}

// The machine: spinning on every processor the test may use (under an
// affinity mask, fewer than the machine's), it reads at least their share
// of the machine; other programs only add to that.
TEST(SystemPlatformTest, BusyProcessorsReadAsBusy) {
  platform::Platform& system = platform::System();
  CSystemCpuSampler::ResetSharedState();
  CSystemCpuSampler sampler(system, system, system);
  EXPECT_EQ(sampler.GetUsage(), 0);
  const ProcessorCounts counts = CountProcessors();
  const unsigned allowed = std::min(std::max(1u, counts.allowed), counts.machine);
  std::int32_t usage = 0;
  {
    const Spinners spinners(allowed);
    usage = TwoSecondsOfSamples(system, sampler);
  }
  EXPECT_GE(usage, static_cast<std::int32_t>(90 * allowed / counts.machine))
      << allowed << " of " << counts.machine;
  EXPECT_LE(usage, 100);
}

// What this process may use, as SCOPE process bounds its figure: its
// affinity mask's count where that names fewer than all the processors.
TEST(SystemPlatformTest, ProcessLimitsNameTheAffinityMask) {
  platform::ProcessInformation self;
#ifndef _WIN32
  self.processId = static_cast<std::uint32_t>(::getpid());
#endif
  platform::ProcessLimits limits;
  ASSERT_TRUE(platform::System().ReadProcessLimits(self, limits));
  const ProcessorCounts counts = CountProcessors();
  const unsigned allowed = counts.allowed;
#ifdef _WIN32
  // A mask of every processor of the group bounds nothing, and is read as
  // none.
  EXPECT_EQ(limits.affinityProcessors, allowed >= counts.machine ? 0u : allowed);
#else
  EXPECT_EQ(limits.affinityProcessors, allowed);
  // The watchdog's own (0) are read alike.
  platform::ProcessLimits own;
  ASSERT_TRUE(platform::System().ReadProcessLimits(platform::ProcessInformation{}, own));
  EXPECT_EQ(own.affinityProcessors, allowed);
#endif
}

TEST(SystemPlatformTest, SleepAndClocks) {
  platform::Platform& system = platform::System();
  const std::uint32_t before = system.TickCount();
  const std::uint64_t timeBefore = system.SystemTime();
  system.Sleep(200);
  // Windows advances its tick count in steps of about 16 ms.
  EXPECT_GE(system.TickCount() - before, 184u);
  // Later than 2020-01-01 in 100 ns since 1601.
  EXPECT_GT(timeBefore, 132'223'104'000'000'000u);
  EXPECT_GE(system.SystemTime() - timeBefore, 1'990'000u);
}

// The host's name, for the dump files' headers: on Linux the one the
// kernel keeps for the watchdog's UTS namespace.
TEST(SystemPlatformTest, HostName) {
  const std::string name = platform::System().HostName();
  EXPECT_FALSE(name.empty());
#ifndef _WIN32
  std::ifstream file("/proc/sys/kernel/hostname");
  std::string kept;
  ASSERT_TRUE(std::getline(file, kept));
  EXPECT_EQ(name, kept);
#endif
}

class OpenForUpdateTest : public testing::Test {
 protected:
  void SetUp() override {
    folder = fs::temp_directory_path() /
             ("watchdog-open-" +
              std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id())));
    fs::remove_all(folder);
    fs::create_directories(folder);
  }
  void TearDown() override { fs::remove_all(folder); }
  fs::path folder;
};

TEST_F(OpenForUpdateTest, ReadsAnExistingFileWithoutCreatingOthers) {
  platform::Platform& system = platform::System();
  const fs::path file = folder / "config.dat";
  {
    std::FILE* out = std::fopen(file.string().c_str(), "wb");
    ASSERT_NE(out, nullptr);
    ASSERT_GE(std::fputs("CPU 5\r\n", out), 0);
    ASSERT_EQ(std::fclose(out), 0);
  }
  auto input = system.OpenForUpdate(file.string().c_str());
  ASSERT_NE(input, nullptr);
  char buffer[16];
  EXPECT_EQ(input->Read(buffer, sizeof buffer), 7);
  EXPECT_EQ(std::string(buffer, 7), "CPU 5\r\n");  // raw bytes
  EXPECT_EQ(input->Read(buffer, sizeof buffer), 0);

  const fs::path missing = folder / "missing.dat";
  EXPECT_EQ(system.OpenForUpdate(missing.string().c_str()), nullptr);
  EXPECT_FALSE(fs::exists(missing));
  EXPECT_EQ(system.OpenForUpdate(folder.string().c_str()), nullptr);  // a folder
}

// Through -c: read only, a file that may not be written too; a failure names
// the path and the system's reason.
TEST_F(OpenForUpdateTest, OpensForReadingOnlyAndSaysWhyNot) {
  platform::Platform& system = platform::System();
  const fs::path file = folder / "settings";
  {
    std::FILE* out = std::fopen(file.string().c_str(), "wb");
    ASSERT_NE(out, nullptr);
    ASSERT_GE(std::fputs("CPU 5\r\n", out), 0);
    ASSERT_EQ(std::fclose(out), 0);
  }
  fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  std::string whyNot;
  auto input = system.OpenForReading(file.string(), whyNot);
  ASSERT_NE(input, nullptr) << whyNot;
  char buffer[16];
  EXPECT_EQ(input->Read(buffer, sizeof buffer), 7);
  EXPECT_EQ(std::string(buffer, 7), "CPU 5\r\n");
  EXPECT_EQ(input->Read(buffer, sizeof buffer), 0);
  input.reset();
  fs::permissions(file, fs::perms::owner_all);

  for (const fs::path& refused : {folder / "missing.dat", folder}) {
    whyNot.clear();
    EXPECT_EQ(system.OpenForReading(refused.string(), whyNot), nullptr) << refused;
    EXPECT_EQ(whyNot.rfind(refused.string() + ": ", 0), 0u) << whyNot;
    EXPECT_GT(whyNot.size(), refused.string().size() + 2) << whyNot;
  }
  EXPECT_FALSE(fs::exists(folder / "missing.dat"));
}

// --check: the launcher is there and may be run; a folder or a missing file
// is not a launcher.
TEST_F(OpenForUpdateTest, CanRunAProgramButNotAFolderNorAMissingFile) {
  platform::Platform& system = platform::System();
  std::string whyNot;
#ifdef _WIN32
  char own[MAX_PATH + 1] = {};
  ASSERT_GT(::GetModuleFileNameA(nullptr, own, MAX_PATH), 0u);
  EXPECT_TRUE(system.CanRun(own, whyNot)) << whyNot;
#else
  EXPECT_TRUE(system.CanRun("/proc/self/exe", whyNot)) << whyNot;
  // A file without permission to run it.
  const fs::path plain = folder / "plain";
  std::FILE* out = std::fopen(plain.string().c_str(), "wb");
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(std::fclose(out), 0);
  fs::permissions(plain, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_FALSE(system.CanRun(plain.string(), whyNot));
  EXPECT_EQ(whyNot, plain.string() + ": Permission denied");
#endif
  for (const fs::path& refused : {folder / "missing", folder}) {
    whyNot.clear();
    EXPECT_FALSE(system.CanRun(refused.string(), whyNot)) << refused;
    EXPECT_EQ(whyNot.rfind(refused.string() + ": ", 0), 0u) << whyNot;
  }
}

// The DUMPS folder: made with the folders above it and held, files written
// whole under a temporary name and renamed, listed with their sizes,
// removed; failures say why.
TEST_F(OpenForUpdateTest, FoldersAndTheFilesInThem) {
  platform::Platform& system = platform::System();
  std::string whyNot;
  std::string warning;
  const std::string dumps = (folder / "a b" / "dumps").string();
  const std::shared_ptr<platform::HeldFolder> held =
      system.HoldFolder(dumps, true, warning, whyNot);
  ASSERT_TRUE(held) << whyNot;
  EXPECT_EQ(warning, "");
  EXPECT_EQ(held->path(), dumps);
  EXPECT_TRUE(fs::is_directory(dumps));
  // The same path while it names the same folder: the same folder held.
  EXPECT_EQ(system.HoldFolder(dumps, true, warning, whyNot), held) << whyNot;
  constexpr char kBytes[] = "# head\n\0\r\nbody\r\n\xff";
  const std::string bytes(kBytes, sizeof kBytes - 1);
  ASSERT_TRUE(held->WriteFileWhole("one.txt", bytes, whyNot)) << whyNot;
  ASSERT_TRUE(held->WriteFileWhole("two.txt", "old", whyNot)) << whyNot;
  ASSERT_TRUE(held->WriteFileWhole("two.txt", "new", whyNot)) << whyNot;
  std::vector<platform::FolderFile> files;
  ASSERT_TRUE(held->ListFiles(files, whyNot)) << whyNot;
  std::sort(files.begin(), files.end(),
            [](const auto& a, const auto& b) { return a.name < b.name; });
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].name, "one.txt");
  EXPECT_TRUE(files[0].regular);
  EXPECT_EQ(files[0].bytes, bytes.size());
  EXPECT_GT(files[0].modified, 0u);
  EXPECT_EQ(files[1].name, "two.txt");
  EXPECT_EQ(files[1].bytes, 3u);
  const auto read = [](const fs::path& path) {
    std::string text;
    if (std::FILE* in = std::fopen(path.string().c_str(), "rb")) {
      char buffer[64];
      std::size_t count = 0;
      while ((count = std::fread(buffer, 1, sizeof buffer, in)) > 0) text.append(buffer, count);
      static_cast<void>(std::fclose(in));
    }
    return text;
  };
  EXPECT_EQ(read(fs::path(dumps) / "one.txt"), bytes);
  EXPECT_EQ(read(fs::path(dumps) / "two.txt"), "new");
  EXPECT_TRUE(held->RemoveFile("one.txt", whyNot)) << whyNot;
  EXPECT_FALSE(fs::exists(fs::path(dumps) / "one.txt"));
  // One that is gone already is no failure.
  EXPECT_TRUE(held->RemoveFile("one.txt", whyNot)) << whyNot;
  // A folder of a file's name is no regular file: left as it is.
  fs::create_directory(fs::path(dumps) / "sub.txt");
  EXPECT_FALSE(held->RemoveFile("sub.txt", whyNot));
  EXPECT_TRUE(fs::is_directory(fs::path(dumps) / "sub.txt"));

  // A file where a folder would be.
  const std::string blocked = (fs::path(dumps) / "two.txt" / "more").string();
  EXPECT_FALSE(system.HoldFolder(blocked, true, warning, whyNot));
  EXPECT_EQ(whyNot.rfind(blocked + ": ", 0), 0u) << whyNot;
  std::vector<std::string> names;
  whyNot.clear();
  EXPECT_FALSE(system.ListFolder(blocked, names, whyNot));
  EXPECT_NE(whyNot, "");
  // Not made where it is not to be.
  const std::string missing = (folder / "missing").string();
  whyNot.clear();
  EXPECT_FALSE(system.HoldFolder(missing, false, warning, whyNot));
  EXPECT_EQ(whyNot.rfind(missing + ": ", 0), 0u) << whyNot;
  EXPECT_FALSE(fs::exists(missing));
#ifdef _WIN32
  // While held, its path names it: it cannot be renamed nor removed.
  std::error_code refused;
  fs::rename(dumps, dumps + " moved", refused);
  EXPECT_TRUE(refused);
  EXPECT_TRUE(fs::is_directory(dumps));
  EXPECT_TRUE(held->WriteFileWhole("three.txt", "3", whyNot)) << whyNot;
  EXPECT_EQ(read(fs::path(dumps) / "three.txt"), "3");
#else
  // A folder removed and made again at its path: the new one is held.
  fs::remove_all(dumps);
  const std::shared_ptr<platform::HeldFolder> again =
      system.HoldFolder(dumps, true, warning, whyNot);
  ASSERT_TRUE(again) << whyNot;
  EXPECT_NE(again, held);
  EXPECT_TRUE(again->WriteFileWhole("three.txt", "3", whyNot)) << whyNot;
  EXPECT_EQ(read(fs::path(dumps) / "three.txt"), "3");
#endif
}

// A folder's path that is a link to a folder (on Windows, a reparse point):
// not held, and nothing written through it.
TEST_F(OpenForUpdateTest, AFolderThatIsALinkIsNotHeld) {
  platform::Platform& system = platform::System();
  const fs::path elsewhere = folder / "elsewhere";
  fs::create_directory(elsewhere);
  std::error_code error;
  fs::create_directory_symlink(elsewhere, folder / "dumps", error);
  if (error) GTEST_SKIP() << "no link can be made here: " << error.message();
  std::string warning;
  std::string whyNot;
  EXPECT_FALSE(system.HoldFolder((folder / "dumps").string(), true, warning, whyNot));
  EXPECT_EQ(whyNot.rfind((folder / "dumps").string() + ": ", 0), 0u) << whyNot;
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

// What stands at a folder's path, looked at without changing anything:
// a folder this user may write in, nothing (and the folder above it), a file.
TEST_F(OpenForUpdateTest, LookingAtAFolderChangesNothing) {
  platform::Platform& system = platform::System();
  std::string above;
  std::string whyNot;
  EXPECT_EQ(system.LookAtFolder(folder.string(), above, whyNot), platform::PathState::kFolder)
      << whyNot;
  const std::string missing = (folder / "missing").string();
  EXPECT_EQ(system.LookAtFolder(missing, above, whyNot), platform::PathState::kMissing);
  EXPECT_EQ(above, folder.string());
  EXPECT_EQ(whyNot.rfind(missing + ": ", 0), 0u) << whyNot;
  EXPECT_FALSE(fs::exists(missing));
  const std::string file = (folder / "file.txt").string();
  { std::ofstream(file) << "x"; }
  EXPECT_EQ(system.LookAtFolder(file, above, whyNot), platform::PathState::kNotFolder);
  EXPECT_EQ(whyNot.rfind(file + ": ", 0), 0u) << whyNot;
  // Below a file nothing can be made, whether the system says so of the path
  // or of the file above it.
  EXPECT_NE(system.LookAtFolder((folder / "file.txt" / "d").string(), above, whyNot),
            platform::PathState::kFolder);
  EXPECT_EQ(system.LookAtFolder("missing-here", above, whyNot), platform::PathState::kMissing);
  EXPECT_EQ(above, ".");
}

// Not a test: the process that the next test starts writes a line on each of
// its standard output and error.
TEST(SystemPlatformTest, DISABLED_WritesOnBothStreams) {
  EXPECT_GE(std::fputs("to the error stream\n", stderr), 0);
  EXPECT_EQ(std::fflush(stderr), 0);
  std::printf("to the output\n");
  EXPECT_EQ(std::fflush(stdout), 0);
}

// A process started with pipes as its standard output and error: what it
// prints on each comes through that one's pipe, and the pipes end when the
// process does, since the watchdog holds no writing end of them.
TEST(SystemPlatformTest, AProcessWithPipesAsItsOutputAndError) {
  platform::Platform& system = platform::System();
#ifdef _WIN32
  char path[MAX_PATH + 1] = {};
  ASSERT_NE(::GetModuleFileNameA(nullptr, path, MAX_PATH), 0u);
  const std::string self = path;
#else
  const std::string self = fs::read_symlink("/proc/self/exe").string();
#endif
  platform::ProcessInformation process;
  std::string whyNot;
  // This program again, running the one helper above.
  const std::unique_ptr<platform::OutputPipe> output = system.LaunchProcessGroupWithOutput(
      self,
      "platform_tests --gtest_also_run_disabled_tests "
      "--gtest_filter=SystemPlatformTest.DISABLED_WritesOnBothStreams",
      process, whyNot);
  ASSERT_NE(output, nullptr) << whyNot;
  std::string read[2];
  char buffers[2][7];
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::ptrdiff_t count = 0;
  platform::OutputStream from = platform::OutputStream::kOutput;
  while ((count = output->Read({buffers[0], sizeof buffers[0]}, {buffers[1], sizeof buffers[1]},
                               200, from)) >= 0) {
    const int index = from == platform::OutputStream::kOutput ? 0 : 1;
    read[index].append(buffers[index], static_cast<std::size_t>(count));
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << read[0] << read[1];
  }
  EXPECT_NE(read[0].find("to the output"), std::string::npos) << read[0];
  EXPECT_NE(read[0].find("Running 1 test"), std::string::npos) << read[0];
  EXPECT_EQ(read[0].find("to the error stream"), std::string::npos) << read[0];
  // (On Windows the C library ends the line in CR LF.)
  EXPECT_EQ(read[1].rfind("to the error stream", 0), 0u) << read[1];
  EXPECT_EQ(read[1].find("to the output"), std::string::npos) << read[1];
  // Ended: nothing more.
  EXPECT_EQ(output->Read({buffers[0], sizeof buffers[0]}, {buffers[1], sizeof buffers[1]}, 0, from),
            -1);
  std::optional<int> status;
  while (!(status = system.ReapChildren(process.processId))) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    system.Sleep(10);
  }
  EXPECT_EQ(*status, 0);
  // A program that cannot be run gives no pipe.
  EXPECT_EQ(system.LaunchProcessGroupWithOutput("(null)/bin/java.exe", "java", process, whyNot),
            nullptr);
}

TEST(SystemPlatformTest, EnvironmentLookup) {
  platform::Platform& system = platform::System();
  EXPECT_FALSE(system.GetEnv("JVM_WATCHDOG_SURELY_UNSET_VARIABLE").has_value());
  const auto path = system.GetEnv("PATH");
  ASSERT_TRUE(path.has_value());
  EXPECT_FALSE(path->empty());
}

TEST(SystemPlatformTest, BreakToNoGroupIsNeverSent) {
  platform::Platform& system = platform::System();
  platform::ProcessInformation none;
  const platform::BreakResult result = system.SendBreak(none);
  EXPECT_EQ(result.outcome, platform::BreakOutcome::kFailed);
  EXPECT_FALSE(result.failure.empty());
  // A group id no process can have.
  platform::ProcessInformation nobody;
  nobody.processId = 0x7FFFFFF0u;
  EXPECT_NE(system.SendBreak(nobody).outcome, platform::BreakOutcome::kSent);
}

#ifdef _WIN32
std::uint32_t OwnProcessId() { return ::GetCurrentProcessId(); }
std::uint32_t OwnThreadId() { return ::GetCurrentThreadId(); }
// The calling thread's processor time, user and kernel, in 100 ns.
std::uint64_t OwnThreadTime() {
  FILETIME created;
  FILETIME exited;
  FILETIME kernel;
  FILETIME user;
  if (!::GetThreadTimes(::GetCurrentThread(), &created, &exited, &kernel, &user)) return 0;
  const auto total = [](const FILETIME& time) {
    return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  };
  return total(kernel) + total(user);
}
void NameOwnThread() {
  using Entry = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  const auto entry = reinterpret_cast<Entry>(reinterpret_cast<void (*)()>(
      ::GetProcAddress(::GetModuleHandleA("kernel32.dll"), "SetThreadDescription")));
  if (entry != nullptr) entry(::GetCurrentThread(), L"watchdog-spin");
}
#else
std::uint32_t OwnProcessId() { return static_cast<std::uint32_t>(::getpid()); }
std::uint32_t OwnThreadId() { return static_cast<std::uint32_t>(::syscall(SYS_gettid)); }
std::uint64_t OwnThreadTime() {
  timespec time{};
  if (::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time) != 0) return 0;
  return static_cast<std::uint64_t>(time.tv_sec) * 10'000'000u +
         static_cast<std::uint64_t>(time.tv_nsec) / 100u;
}
void NameOwnThread() { ::pthread_setname_np(::pthread_self(), "watchdog-spin"); }
#endif

TEST(SystemPlatformTest, ThreadTimesOfAProcess) {
  platform::Platform& system = platform::System();
  std::atomic<std::uint32_t> spinnerId{0};
  std::atomic<bool> spun{false};
  std::atomic<bool> stop{false};
  // The spinner keeps a processor busy until it has used 150 ms of it, by its
  // own clock, however long a busy machine makes that take; then it waits,
  // its time standing still while it is read.
  std::thread spinner([&] {
    NameOwnThread();
    spinnerId = OwnThreadId();
    volatile std::uint64_t n = 0;
    while (!stop && OwnThreadTime() < 1'500'000u)
      for (int i = 0; i < 100'000; ++i) n = n + 1;
    spun = true;
    while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  });
  for (int waited = 0; !spun && waited < 120'000; waited += 10) system.Sleep(10);
  const bool spunInTime = spun;
  std::vector<platform::ThreadTimes> threads;
  const bool read = spunInTime && system.ReadThreadTimes(OwnProcessId(), threads);
  const std::string name = read ? system.ThreadName(OwnProcessId(), spinnerId) : std::string();
  stop = true;
  spinner.join();
  ASSERT_TRUE(spunInTime);
  ASSERT_TRUE(read);
  const platform::ThreadTimes* found = nullptr;
  for (const platform::ThreadTimes& thread : threads)
    if (thread.id == spinnerId) found = &thread;
  ASSERT_NE(found, nullptr);
  // About the 150 ms it used (100 ns units; Linux counts in 10 ms ticks).
  EXPECT_GE(found->cpuTime, 1'000'000u);
  EXPECT_LE(found->cpuTime, 10'000'000u);
#ifdef _WIN32
  // Windows keeps names from 10 1607 on (Wine 8 too); without them the name
  // is empty.
  if (::GetProcAddress(::GetModuleHandleA("kernel32.dll"), "GetThreadDescription") != nullptr) {
    EXPECT_EQ(name, "watchdog-spin");
  } else {
    EXPECT_EQ(name, "");
  }
#else
  EXPECT_EQ(name, "watchdog-spin");
#endif
  EXPECT_GE(threads.size(), 2u);

  // A process that does not exist has no threads to read.
  EXPECT_FALSE(system.ReadThreadTimes(0x7FFFFFF0u, threads));
}

#ifdef _WIN32
// Whether one of this process's handles refers to the thread `threadId`: the
// handle values are small multiples of four, so they can all be tried.
bool HoldsThread(DWORD threadId) {
  for (std::uintptr_t value = 4; value < 0x10000; value += 4)
    if (::GetThreadId(reinterpret_cast<HANDLE>(value)) == threadId) return true;
  return false;
}

// A started process is held by its process handle alone: the primary
// thread's handle is closed at once, and the held handle tells that the
// process has ended, so a break to it is not reported as a failure.
TEST(SystemPlatformTest, ALaunchKeepsOnlyTheProcessHandle) {
  platform::Platform& system = platform::System();
  char self[MAX_PATH + 1] = {};
  ASSERT_NE(::GetModuleFileNameA(nullptr, self, MAX_PATH), 0u);
  // The search finds a thread's handle that is held.
  HANDLE held = nullptr;
  ASSERT_TRUE(::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentThread(), ::GetCurrentProcess(),
                                &held, 0, FALSE, DUPLICATE_SAME_ACCESS));
  EXPECT_TRUE(HoldsThread(::GetCurrentThreadId()));
  ::CloseHandle(held);
  platform::ProcessInformation process;
  std::string whyNot;
  // This program again, running no test.
  ASSERT_TRUE(system.LaunchProcessGroup(self, "platform_tests --gtest_filter=-*", process, whyNot));
  EXPECT_EQ(process.threadHandle, 0u);
  ASSERT_NE(process.threadId, 0u);
  EXPECT_FALSE(HoldsThread(process.threadId));
  const auto handle = reinterpret_cast<HANDLE>(process.processHandle);
  ASSERT_EQ(::WaitForSingleObject(handle, 60'000), WAIT_OBJECT_0);
  DWORD status = 1;
  EXPECT_TRUE(::GetExitCodeProcess(handle, &status));
  EXPECT_EQ(status, 0u);
  // Wine fails the call for want of a console and the held handle then tells
  // the end; Windows may count a break to an empty group as sent.
  EXPECT_NE(system.SendBreak(process).outcome, platform::BreakOutcome::kFailed);
  ::CloseHandle(handle);
}

// The threads of this process now.
std::size_t OwnThreadCount() {
  const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  std::size_t count = 0;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Thread32First(snapshot, &entry); more;
       more = ::Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == ::GetCurrentProcessId()) ++count;
  }
  ::CloseHandle(snapshot);
  return count;
}

// A standard handle whose value names nothing open in this process (a parent
// passed one this process did not inherit) is cleared at the start: Windows
// gives a free value to the next handle opened, and the watchdog's words
// would go into that file (config.dat).
TEST(SystemPlatformTest, AStandardHandleThatNamesNothingIsClearedBeforeAFileTakesItsValue) {
  platform::Platform& system = platform::System();
  const fs::path path = fs::temp_directory_path() / "watchdog-stale-handle.txt";
  const auto open = [&path] {
    return ::CreateFileA(path.string().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                         CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  };
  const HANDLE saved = ::GetStdHandle(STD_ERROR_HANDLE);
  const HANDLE stale = open();
  ASSERT_NE(stale, INVALID_HANDLE_VALUE);
  ::CloseHandle(stale);
  ::SetStdHandle(STD_ERROR_HANDLE, stale);
  platform::ClearStaleStandardHandles();
  const HANDLE cleared = ::GetStdHandle(STD_ERROR_HANDLE);
  const HANDLE file = open();
  system.PrintError("into the file?\n");
  const DWORD length = ::GetFileSize(file, nullptr);
  ::CloseHandle(file);
  ::SetStdHandle(STD_ERROR_HANDLE, saved);
  fs::remove(path);
  EXPECT_EQ(cleared, nullptr);
  // The control: the file opened took the value the standard handle held.
  EXPECT_EQ(file, stale);
  EXPECT_EQ(length, 0u);
  // A standard handle that names an open object stays.
  platform::ClearStaleStandardHandles();
  EXPECT_EQ(::GetStdHandle(STD_ERROR_HANDLE), saved);
}

// Not a test: the process that the next test starts says it is there, then
// holds its output open for up to two minutes.
TEST(SystemPlatformTest, DISABLED_HoldsItsOutputOpen) {
  std::printf("holding\n");
  std::fflush(stdout);
  ::Sleep(120'000);
}

// The pipes' ends are destroyed while their reading threads wait in reads
// that only the process that holds the pipes would end (as a child of the
// JVM's may): the reads are cancelled and the threads have ended when it
// returns.
TEST(SystemPlatformTest, APipeThatIsStillHeldEndsItsReadingThread) {
  platform::Platform& system = platform::System();
  char self[MAX_PATH + 1] = {};
  ASSERT_NE(::GetModuleFileNameA(nullptr, self, MAX_PATH), 0u);
  const std::size_t before = OwnThreadCount();
  ASSERT_GT(before, 0u);
  platform::ProcessInformation process;
  std::string whyNot;
  std::unique_ptr<platform::OutputPipe> output = system.LaunchProcessGroupWithOutput(
      self,
      "platform_tests --gtest_also_run_disabled_tests "
      "--gtest_filter=SystemPlatformTest.DISABLED_HoldsItsOutputOpen",
      process, whyNot);
  ASSERT_NE(output, nullptr) << whyNot;
  const auto handle = reinterpret_cast<HANDLE>(process.processHandle);
  std::string read;
  char buffer[256];
  char errors[256];
  platform::OutputStream from = platform::OutputStream::kOutput;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (read.find("holding") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    const std::ptrdiff_t count =
        output->Read({buffer, sizeof buffer}, {errors, sizeof errors}, 200, from);
    if (count < 0) break;
    if (from == platform::OutputStream::kOutput)
      read.append(buffer, static_cast<std::size_t>(count));
  }
  EXPECT_NE(read.find("holding"), std::string::npos) << read;
  // The control: the reading threads are there (one a pipe), waiting in
  // their next reads.
  EXPECT_EQ(OwnThreadCount(), before + 2);
  output.reset();
  EXPECT_EQ(OwnThreadCount(), before);
  // The process is still there, holding the pipe; it is ended here.
  EXPECT_EQ(::WaitForSingleObject(handle, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  ::TerminateProcess(handle, 1);
  ::WaitForSingleObject(handle, 60'000);
  ::CloseHandle(handle);
}
#endif

TEST(SystemPlatformTest, LaunchOfAMissingProgramFails) {
  platform::Platform& system = platform::System();
  platform::ProcessInformation process;
  std::string whyNot;
  EXPECT_FALSE(system.LaunchProcessGroup("(null)/bin/java.exe", "java -version", process, whyNot));
#ifdef _WIN32
  EXPECT_EQ(whyNot, "");
#else
  EXPECT_EQ(whyNot, "(null)/bin/java.exe: No such file or directory");
#endif
  EXPECT_EQ(process.processId, 0u);
}

}  // namespace
