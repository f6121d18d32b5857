// The break on this machine, to children of the test's own, each in a group
// of its own.
#include "linux/break.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "linux/children.h"

namespace {

volatile sig_atomic_t quitsSeen = 0;

void OnQuit(int /*signal*/) { quitsSeen = quitsSeen + 1; }

// In a child: SIGQUIT blocked until the child waits for it, so that it cannot
// come between the test and the wait, and then caught (or left at its
// default action). The mask to wait with.
sigset_t AwaitQuit(bool catching) {
  sigset_t quit;
  sigset_t others;
  sigemptyset(&quit);
  sigaddset(&quit, SIGQUIT);
  ::sigprocmask(SIG_BLOCK, &quit, &others);
  struct sigaction action {};
  action.sa_handler = catching ? OnQuit : SIG_DFL;
  ::sigaction(SIGQUIT, &action, nullptr);
  return others;
}

// A child heading a group of its own that catches SIGQUIT or not, and ends
// with status 7 after a SIGQUIT or when it is told to end at once.
struct Child {
  enum Kind { kCatching, kNotCatching, kEndingAtOnce };

  explicit Child(Kind kind) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid = ::fork();
    if (pid == 0) {
      ::setpgid(0, 0);
      if (kind == kEndingAtOnce) ::_exit(0);
      const sigset_t others = AwaitQuit(kind == kCatching);
      static_cast<void>(::write(ready[1], "r", 1));
      while (quitsSeen == 0) ::sigsuspend(&others);
      ::_exit(7);
    }
    // The group exists before the parent goes on.
    ::setpgid(pid, pid);
    ::close(ready[1]);
    char byte = 0;
    if (kind != kEndingAtOnce) static_cast<void>(::read(ready[0], &byte, 1));
    ::close(ready[0]);
  }
  ~Child() {
    if (pid > 0 && !reaped) {
      ::kill(pid, SIGKILL);
      Reap();
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Waits until it has ended, leaving it a zombie.
  void AwaitEnd() const {
    siginfo_t info{};
    ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
  }
  int Reap() {
    int status = 0;
    ::waitpid(pid, &status, 0);
    reaped = true;
    return status;
  }

  pid_t pid = -1;
  bool reaped = false;
};

TEST(ErrorTextTest, NamesTheNumberAndTheSystemsText) {
  EXPECT_EQ(platform::ErrorText(EPERM), "error 1, Operation not permitted");
  EXPECT_EQ(platform::ErrorText(ESRCH), "error 3, No such process");
}

using Search = platform::QuitSender::Search;

// Each way of looking for the group's members: below this process, which
// adopts orphans as the watchdog does, and through all of /proc.
class QuitSenderTest : public testing::TestWithParam<Search> {
 protected:
  void SetUp() override { platform::WatchChildren(); }
  platform::BreakResult Send(pid_t group) { return quits.Send(group, GetParam()); }
  platform::ProcFileReader files;
  platform::QuitSender quits{files};
};

TEST_P(QuitSenderTest, ACatcherGetsIt) {
  Child child(Child::kCatching);
  ASSERT_GT(child.pid, 0);
  EXPECT_EQ(Send(child.pid).outcome, platform::BreakOutcome::kSent);
  const int status = child.Reap();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << status;
  EXPECT_EQ(quits.TakeNote(), "");
}

TEST_P(QuitSenderTest, AProcessThatDoesNotCatchItIsSpared) {
  Child child(Child::kNotCatching);
  ASSERT_GT(child.pid, 0);
  EXPECT_EQ(Send(child.pid).outcome, platform::BreakOutcome::kNoReceiver);
  siginfo_t info{};
  info.si_pid = 0;
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child.pid), &info, WEXITED | WNOHANG), 0);
  EXPECT_EQ(info.si_pid, 0);  // still running
}

// Neither a zombie, kept so that its id is not reused, nor a process that has
// been reaped is reported as a break that went wrong.
TEST_P(QuitSenderTest, ATargetThatHasEndedIsGone) {
  Child child(Child::kEndingAtOnce);
  ASSERT_GT(child.pid, 0);
  child.AwaitEnd();
  const platform::BreakResult zombie = Send(child.pid);
  EXPECT_EQ(zombie.outcome, platform::BreakOutcome::kGone);
  EXPECT_EQ(zombie.failure, "");
  child.Reap();
  EXPECT_EQ(Send(child.pid).outcome, platform::BreakOutcome::kGone);
}

// The target has ended; a process it started, still in its group and now
// an orphan that this process adopted, catches SIGQUIT.
TEST_P(QuitSenderTest, AnOrphanOfTheGroupGetsIt) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t head = ::fork();
  if (head == 0) {
    ::setpgid(0, 0);
    if (::fork() == 0) {
      const sigset_t others = AwaitQuit(true);
      const pid_t own = ::getpid();
      static_cast<void>(::write(ready[1], &own, sizeof own));
      while (quitsSeen == 0) ::sigsuspend(&others);
      ::_exit(7);
    }
    ::_exit(0);
  }
  ::close(ready[1]);
  pid_t orphan = 0;
  ASSERT_EQ(::read(ready[0], &orphan, sizeof orphan), static_cast<ssize_t>(sizeof orphan));
  ::close(ready[0]);
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(head), &info, WEXITED | WNOWAIT), 0);
  EXPECT_EQ(Send(head).outcome, platform::BreakOutcome::kSent);
  int status = 0;
  EXPECT_EQ(::waitpid(orphan, &status, 0), orphan) << "adopted by this process";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << status;
  EXPECT_EQ(::waitpid(head, nullptr, 0), head);
}

std::string SearchName(const testing::TestParamInfo<Search>& info) {
  switch (info.param) {
    case Search::kTree:
      return "Tree";
    case Search::kGroupIds:
      return "GroupIds";
    case Search::kStatFiles:
      return "StatFiles";
  }
  return "";
}

INSTANTIATE_TEST_SUITE_P(Searches, QuitSenderTest,
                         testing::Values(Search::kTree, Search::kGroupIds, Search::kStatFiles),
                         SearchName);

}  // namespace
