// The children files of /proc, read from a folder laid out as /proc is, and
// the watchdog's own children on this machine.
#include "linux/children.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

class ListChildrenTest : public testing::Test {
 protected:
  void SetUp() override {
    folder = fs::temp_directory_path() / ("watchdog-children-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    // A JVM (4242) whose second thread started a process (4260) and whose
    // main thread started two (4250, 4251); 4250 started 4270.
    Write("4242/task/4242/children", "4250 4251 ");
    Write("4242/task/4243/children", "4260 ");
    Write("4242/task/4244/children", "");
    Write("4250/task/4250/children", "4270 ");
    fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
  }
  void TearDown() override {
    ::close(fd);
    fs::remove_all(folder);
  }
  void Write(const std::string& path, const std::string& text) {
    fs::create_directories((folder / path).parent_path());
    std::ofstream(folder / path, std::ios::binary) << text;
  }
  std::vector<int> List(int pid, std::uint64_t threads) {
    std::vector<int> children{1};
    platform::ListChildren(fd, pid, threads, files, children);
    std::sort(children.begin(), children.end());
    return children;
  }
  fs::path folder;
  int fd = -1;
  platform::ProcFileReader files;
};

TEST_F(ListChildrenTest, ReadsTheChildrenOfEveryThread) {
  EXPECT_EQ(List(4242, 3), (std::vector<int>{1, 4250, 4251, 4260}));
  // The number of threads not known.
  EXPECT_EQ(List(4242, 0), (std::vector<int>{1, 4250, 4251, 4260}));
}

TEST_F(ListChildrenTest, OneThreadIsTheProcessItself) {
  EXPECT_EQ(List(4250, 1), (std::vector<int>{1, 4270}));
  EXPECT_EQ(List(4242, 1), (std::vector<int>{1, 4250, 4251}));
}

TEST_F(ListChildrenTest, AProcessThatHasEndedHasNone) {
  EXPECT_EQ(List(4299, 1), (std::vector<int>{1}));
  EXPECT_EQ(List(4299, 5), (std::vector<int>{1}));
}

// This process adopts the orphans below it; one that ends is reaped by its
// id, and the child that is kept (the target) is not, whether it has ended
// too or not.
TEST(ReapEndedOrphansTest, ReapsAdoptedOrphansButNeverTheTarget) {
  platform::WatchChildren();
  EXPECT_TRUE(platform::AdoptsOrphans());
  platform::ProcFileReader files;
  for (const bool targetEnded : {false, true}) {
    const pid_t target = ::fork();
    if (target == 0) {
      if (!targetEnded) ::pause();
      ::_exit(0);
    }
    // A child that starts the orphan and ends; the orphan ends once adopted.
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    const pid_t middle = ::fork();
    if (middle == 0) {
      const pid_t orphan = ::fork();
      if (orphan == 0) {
        while (::getppid() == middle) ::usleep(1000);
        ::_exit(0);
      }
      static_cast<void>(::write(pipe[1], &orphan, sizeof orphan));
      ::_exit(0);
    }
    ::close(pipe[1]);
    pid_t orphan = 0;
    ASSERT_EQ(::read(pipe[0], &orphan, sizeof orphan), static_cast<ssize_t>(sizeof orphan));
    ::close(pipe[0]);
    ASSERT_EQ(::waitpid(middle, nullptr, 0), middle);
    siginfo_t info{};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(orphan), &info, WEXITED | WNOWAIT), 0)
        << "the orphan is this process's child once adopted";
    if (targetEnded) {
      ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(target), &info, WEXITED | WNOWAIT), 0);
    }

    platform::ReapEndedOrphans(static_cast<int>(target), files);
    EXPECT_EQ(::waitpid(orphan, nullptr, WNOHANG), -1) << targetEnded;
    EXPECT_EQ(errno, ECHILD) << targetEnded;
    info.si_pid = 0;
    EXPECT_EQ(::waitid(P_PID, static_cast<id_t>(target), &info, WEXITED | WNOHANG | WNOWAIT), 0);
    EXPECT_EQ(info.si_pid, targetEnded ? target : 0) << targetEnded;
    ::kill(target, SIGKILL);
    EXPECT_EQ(::waitpid(target, nullptr, 0), target);
  }
}

// A parent that blocks SIGCHLD passes the block on through exec: the
// watchdog would never hear of an orphan's end, and its zombies would pile
// up.
TEST(WatchChildrenTest, ASigchldBlockedByTheParentIsUnblocked) {
  sigset_t childEnd;
  sigset_t before;
  sigemptyset(&childEnd);
  sigaddset(&childEnd, SIGCHLD);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &childEnd, &before), 0);
  platform::WatchChildren();
  sigset_t now;
  ASSERT_EQ(::pthread_sigmask(SIG_SETMASK, nullptr, &now), 0);
  EXPECT_FALSE(sigismember(&now, SIGCHLD));
  platform::ProcFileReader files;
  // Whatever an earlier test's children left noted is taken first.
  platform::ReapEndedOrphans(-1, files);
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
  platform::ReapEndedOrphans(-1, files);
  const pid_t left = ::waitpid(child, nullptr, WNOHANG);
  EXPECT_EQ(left, -1) << "the ended child was not reaped";
  ASSERT_EQ(::pthread_sigmask(SIG_SETMASK, &before, nullptr), 0);
}

}  // namespace
