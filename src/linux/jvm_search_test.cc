// --all's search on this machine: stand-ins that map the tests' libjvm.so
// are found, others never; a process read once is not read again; a shell
// that execs the stand-in is found once it has.
#include "linux/jvm_search.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/stand_in_process.h"

namespace platform {
namespace {

using testing_support::StandInProcess;

const std::string kLibjvm = "STAND_IN_LIBJVM=" WATCHDOG_STAND_IN_LIBJVM;

bool Holds(const std::vector<std::uint32_t>& ids, pid_t id) {
  return std::find(ids.begin(), ids.end(), static_cast<std::uint32_t>(id)) != ids.end();
}

// Scans until `done` holds for what a scan finds, up to a minute.
bool ScanUntil(JvmSearch& search,
               const std::function<bool(const std::vector<std::uint32_t>&)>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    if (done(search.Scan())) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

TEST(LinuxJvmSearch, FindsAProcessThatMapsLibjvmAndNoOther) {
  ProcFileReader files;
  LinuxJvmSearch search(files);
  StandInProcess plain({}, {"STAND_IN_SECONDS=300"});
  std::vector<std::uint32_t> found;
  {
    StandInProcess jvm({}, {kLibjvm, "STAND_IN_SECONDS=300"});
    ASSERT_TRUE(plain.AwaitReady(std::chrono::seconds(60)));
    ASSERT_TRUE(jvm.AwaitReady(std::chrono::seconds(60))) << jvm.Errors();
    ASSERT_NE(jvm.Report().find("stand-in: mapped "), std::string::npos) << jvm.Report();
    found = search.Scan();
    EXPECT_TRUE(Holds(found, jvm.pid()));
    EXPECT_FALSE(Holds(found, plain.pid()));
    EXPECT_FALSE(Holds(found, ::getpid()));
    EXPECT_TRUE(std::is_sorted(found.begin(), found.end()));
    // Its start time is the one its stat file gives (field 22); none for
    // what the scan did not find.
    std::ifstream statFile("/proc/" + std::to_string(jvm.pid()) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    for (int i = 3; i <= 22 && fields >> field; ++i) {
    }
    EXPECT_EQ(std::to_string(search.StartTime(static_cast<std::uint32_t>(jvm.pid()))), field);
    EXPECT_EQ(search.StartTime(static_cast<std::uint32_t>(plain.pid())), 0u);
    // The next scan, from where this one ended, still has it.
    found = search.Scan();
    EXPECT_TRUE(Holds(found, jvm.pid()));
    EXPECT_FALSE(Holds(found, plain.pid()));
    // Ended and reaped when the block ends.
  }
  found = search.Scan();
  EXPECT_FALSE(Holds(found, plain.pid()));
}

TEST(LinuxJvmSearch, DropsAJvmThatHasEnded) {
  ProcFileReader files;
  LinuxJvmSearch search(files);
  pid_t id = -1;
  {
    StandInProcess jvm({}, {kLibjvm, "STAND_IN_SECONDS=300"});
    ASSERT_TRUE(jvm.AwaitReady(std::chrono::seconds(60)));
    id = jvm.pid();
    EXPECT_TRUE(Holds(search.Scan(), id));
  }
  EXPECT_FALSE(Holds(search.Scan(), id));
}

TEST(LinuxJvmSearch, ReadsAProcessOnceItIsKnown) {
  std::vector<std::uint32_t> read;
  ProcFileReader files;
  // Nothing is young: a process is settled at its first reading.
  LinuxJvmSearch search(
      files, {.settledMs = 0, .mapsRead = [&](std::uint32_t id) { read.push_back(id); }});
  StandInProcess plain({}, {"STAND_IN_SECONDS=300"});
  StandInProcess jvm({}, {kLibjvm, "STAND_IN_SECONDS=300"});
  ASSERT_TRUE(plain.AwaitReady(std::chrono::seconds(60)));
  ASSERT_TRUE(jvm.AwaitReady(std::chrono::seconds(60)));
  ASSERT_TRUE(Holds(search.Scan(), jvm.pid()));
  // Both were read (the positive control), once each.
  EXPECT_EQ(std::count(read.begin(), read.end(), jvm.pid()), 1);
  EXPECT_EQ(std::count(read.begin(), read.end(), plain.pid()), 1);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(Holds(search.Scan(), jvm.pid()));
  EXPECT_EQ(std::count(read.begin(), read.end(), jvm.pid()), 1);
  EXPECT_EQ(std::count(read.begin(), read.end(), plain.pid()), 1);
  EXPECT_GE(search.counts().partListings + search.counts().wholeListings, 1u);
}

// A shell that waits, then execs the stand-in, which maps libjvm.so and
// starts threads, as an entrypoint's `exec java` does.
struct Launcher {
  explicit Launcher(const std::vector<std::string>& more)
      : go(std::filesystem::temp_directory_path() /
           ("watchdog-search-go-" + std::to_string(::getpid()))),
        process(
            {"/bin/sh", "-c", "until [ -e \"$STAND_IN_GO\" ]; do sleep 0.05; done; exec \"$0\""},
            Environment(go, more)) {}
  ~Launcher() {
    std::error_code ignored;
    std::filesystem::remove(go, ignored);
  }
  Launcher(const Launcher&) = delete;
  Launcher& operator=(const Launcher&) = delete;
  static std::vector<std::string> Environment(const std::filesystem::path& go,
                                              std::vector<std::string> more) {
    more.push_back("STAND_IN_GO=" + go.string());
    more.push_back(kLibjvm);
    more.emplace_back("STAND_IN_SECONDS=300");
    return more;
  }
  void Go() { std::ofstream(go) << "go\n"; }
  std::filesystem::path go;
  StandInProcess process;
};

TEST(LinuxJvmSearch, FindsALauncherOnceItHasLoadedTheJvm) {
  ProcFileReader files;
  // Young for the whole test: read again at every scan.
  LinuxJvmSearch search(files, {.settledMs = 600'000});
  Launcher launcher({});
  // The shell is a process now, and no JVM: the control.
  ASSERT_TRUE(ScanUntil(search, [&](const std::vector<std::uint32_t>&) {
    return std::filesystem::exists("/proc/" + std::to_string(launcher.process.pid()) + "/stat");
  }));
  EXPECT_FALSE(Holds(search.Scan(), launcher.process.pid()));
  launcher.Go();
  ASSERT_TRUE(launcher.process.AwaitReady(std::chrono::seconds(60)));
  EXPECT_TRUE(ScanUntil(search, [&](const std::vector<std::uint32_t>& found) {
    return Holds(found, launcher.process.pid());
  }));
}

TEST(LinuxJvmSearch, FindsASettledShellThatExecsTheJvm) {
  std::vector<std::uint32_t> read;
  ProcFileReader files;
  // Nothing is young: the shell is found by the threads the stand-in starts
  // once it has exec'd, whose process has another name now.
  LinuxJvmSearch search(files, {.settledMs = 0,
                                .threadLookups = 1'000'000,
                                .mapsRead = [&](std::uint32_t id) { read.push_back(id); }});
  Launcher launcher({"STAND_IN_IDLERS=4"});
  const pid_t id = launcher.process.pid();
  ASSERT_TRUE(ScanUntil(search, [&](const std::vector<std::uint32_t>&) {
    return std::count(read.begin(), read.end(), id) > 0;
  }));
  // Read once as a shell, and not again while it stays one.
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(Holds(search.Scan(), id));
  EXPECT_EQ(std::count(read.begin(), read.end(), id), 1);
  launcher.Go();
  ASSERT_TRUE(launcher.process.AwaitReady(std::chrono::seconds(60)));
  EXPECT_TRUE(
      ScanUntil(search, [&](const std::vector<std::uint32_t>& found) { return Holds(found, id); }));
}

}  // namespace
}  // namespace platform
