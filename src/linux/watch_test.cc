// Watching a running process by its id: children of the test, one that does
// not catch SIGQUIT (sleep) and one that does (a shell with a trap); and
// ids that name no process to watch.
#include "linux/watch.h"

#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

namespace {

class Told : public platform::Console {
 public:
  void Print(std::string_view) override {}
  void PassOn(std::string_view) override {}
  void PassOnError(std::string_view) override {}
  void PrintError(std::string_view) override {}
  void Warn(std::string_view text) override { warnings += std::string(text) + "\n"; }
  void ShowMessage(std::string_view) override {}
  std::string warnings;
};

// A child of the test's, ended by its id when the test ends, whichever way.
class Child {
 public:
  Child(const char* program, char* const* arguments,
        const posix_spawn_file_actions_t* actions = nullptr) {
    if (::posix_spawnp(&pid_, program, actions, nullptr, arguments, environ) != 0) pid_ = -1;
  }
  ~Child() {
    if (pid_ <= 0 || reaped_) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  pid_t pid() const { return pid_; }
  void Reap() {
    ::waitpid(pid_, nullptr, 0);
    reaped_ = true;
  }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
};

char kSleep[] = "sleep";
char kSeconds[] = "600";
char* kSleepArguments[] = {kSleep, kSeconds, nullptr};

// Whether `predicate` holds within a generous time.
template <typename Predicate>
bool Within(Predicate predicate) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

class WatchTest : public testing::Test {
 protected:
  std::unique_ptr<platform::WatchedProcess> Watch(pid_t pid) {
    return platform::WatchLinuxProcess(static_cast<std::uint32_t>(pid), told, files, refusal, why);
  }
  Told told;
  platform::ProcFileReader files;
  platform::WatchRefusal refusal = platform::WatchRefusal::kNone;
  std::string why;
};

TEST_F(WatchTest, AProcessThatDoesNotCatchTheBreakGetsNoneAndItsEndIsSeen) {
  Child sleeping("sleep", kSleepArguments);
  const pid_t child = sleeping.pid();
  ASSERT_GT(child, 0);
  std::unique_ptr<platform::WatchedProcess> watched = Watch(child);
  ASSERT_NE(watched, nullptr) << why;
  EXPECT_FALSE(watched->CatchesBreak());
  EXPECT_EQ(watched->SendBreak().outcome, platform::BreakOutcome::kNoReceiver);
  EXPECT_FALSE(watched->HasEnded());
  // Still running: SIGQUIT would have ended it.
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, WNOHANG), 0);
  ::kill(child, SIGKILL);
  // A zombie has ended, and gets no break.
  EXPECT_TRUE(Within([&] { return watched->HasEnded(); }));
  EXPECT_EQ(watched->SendBreak().outcome, platform::BreakOutcome::kGone);
  // So is a zombie refused from the start.
  EXPECT_EQ(Watch(child), nullptr);
  EXPECT_EQ(refusal, platform::WatchRefusal::kEnded);
  sleeping.Reap();
  EXPECT_TRUE(watched->HasEnded());
  EXPECT_EQ(Watch(child), nullptr);
  EXPECT_EQ(refusal, platform::WatchRefusal::kNoSuchProcess);
  // Told once, at the start: sleep is no JVM.
  EXPECT_EQ(told.warnings, "process " + std::to_string(child) +
                               " maps no libjvm.so, so it may be no JVM: where it takes SIGQUIT "
                               "as a stop (as nginx, php-fpm, gunicorn and Go programs do), each "
                               "break stops it\n");
}

// Its command line: its words, each ended by a zero byte, while it runs;
// nothing once it has ended.
TEST_F(WatchTest, ItsCommandLineIsItsWordsWhileItRuns) {
  Child sleeping("sleep", kSleepArguments);
  ASSERT_GT(sleeping.pid(), 0);
  std::unique_ptr<platform::WatchedProcess> watched = Watch(sleeping.pid());
  ASSERT_NE(watched, nullptr) << why;
  // Just after its exec, until the kernel has set its words up, it reads
  // as none.
  const std::string words(
      "sleep\0"
      "600\0",
      10);
  EXPECT_TRUE(Within([&] { return watched->CommandLine() == words; })) << watched->CommandLine();
  ::kill(sleeping.pid(), SIGKILL);
  EXPECT_TRUE(Within([&] { return watched->HasEnded(); }));
  EXPECT_EQ(watched->CommandLine(), "");
}

// Its age (WARMUP) counts from its start: a process started after a look at
// the watchdog's clock is at most that old, and grows older as time passes.
TEST_F(WatchTest, AProcessesAgeCountsFromItsStart) {
  const auto before = std::chrono::steady_clock::now();
  Child sleeping("sleep", kSleepArguments);
  ASSERT_GT(sleeping.pid(), 0);
  std::unique_ptr<platform::WatchedProcess> watched = Watch(sleeping.pid());
  ASSERT_NE(watched, nullptr) << why;
  const std::optional<std::uint64_t> first = watched->AgeMs();
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - before)
                           .count();
  ASSERT_TRUE(first);
  // Its start time is cut to a clock tick (10 ms): up to one more.
  EXPECT_LE(*first, static_cast<std::uint64_t>(elapsed) + 20);
  EXPECT_TRUE(Within([&] { return watched->AgeMs().value_or(0) >= *first + 300; }));
}

TEST_F(WatchTest, AProcessThatCatchesTheBreakGetsItAlone) {
  // A child of this test's that catches SIGQUIT: a shell with a trap, which
  // writes to a pipe for each one.
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, report[1], 1);
  posix_spawn_file_actions_addclose(&actions, report[0]);
  char sh[] = "sh";
  char dashC[] = "-c";
  char script[] = "trap 'echo quit' QUIT; echo ready; while :; do sleep 0.05; done";
  char* arguments[] = {sh, dashC, script, nullptr};
  Child shell("sh", arguments, &actions);
  posix_spawn_file_actions_destroy(&actions);
  const pid_t child = shell.pid();
  ASSERT_GT(child, 0);
  ::close(report[1]);
  std::string heard;
  char buffer[64];
  while (heard.find("ready\n") == std::string::npos) {
    const ssize_t count = ::read(report[0], buffer, sizeof buffer);
    ASSERT_GT(count, 0);
    heard.append(buffer, static_cast<std::size_t>(count));
  }
  std::unique_ptr<platform::WatchedProcess> watched = Watch(child);
  ASSERT_NE(watched, nullptr) << why;
  EXPECT_TRUE(Within([&] { return watched->CatchesBreak(); }));
  // A shell is no JVM: SIGQUIT may mean something else to it.
  EXPECT_EQ(told.warnings, "process " + std::to_string(child) +
                               " maps no libjvm.so, so it may be no JVM: where it takes SIGQUIT "
                               "as a stop (as nginx, php-fpm, gunicorn and Go programs do), each "
                               "break stops it\n");
  EXPECT_EQ(watched->SendBreak().outcome, platform::BreakOutcome::kSent);
  while (heard.find("quit\n") == std::string::npos) {
    const ssize_t count = ::read(report[0], buffer, sizeof buffer);
    ASSERT_GT(count, 0);
    heard.append(buffer, static_cast<std::size_t>(count));
  }
  EXPECT_FALSE(watched->HasEnded());
  ::close(report[0]);
}

TEST_F(WatchTest, TheWatchdogItselfAThreadAndNoProcessAreRefused) {
  EXPECT_EQ(Watch(::getpid()), nullptr);
  EXPECT_EQ(refusal, platform::WatchRefusal::kOwn);
  // A thread of this process: its id is no process's.
  // It runs until the checks are done.
  std::atomic<pid_t> thread = 0;
  std::atomic<bool> done = false;
  std::thread waiting([&] {
    thread = static_cast<pid_t>(::syscall(SYS_gettid));
    while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  });
  const bool started = Within([&] { return thread != 0; });
  if (started) {
    EXPECT_EQ(Watch(thread), nullptr);
    EXPECT_EQ(refusal, platform::WatchRefusal::kNoSuchProcess);
    EXPECT_EQ(why, "it is a thread of process " + std::to_string(::getpid()) + ", not a process");
  }
  done = true;
  waiting.join();
  ASSERT_TRUE(started);
  EXPECT_EQ(Watch(0), nullptr);
  EXPECT_EQ(refusal, platform::WatchRefusal::kNoSuchProcess);
}

}  // namespace
