// What a watched process's standard output is, and reading it where it is a
// regular file: children of the test with their output in a file, a pipe,
// /dev/null.
#include "linux/output_file.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

TEST(DescribeOutputTest, EachKindOfFileIsNamed) {
  const struct {
    unsigned mode;
    const char* link;
    const char* said;
  } cases[] = {
      {S_IFIFO, "pipe:[4711]", "a pipe (pipe:[4711])"},
      {S_IFSOCK, "socket:[4712]", "a socket (socket:[4712]), such as the journal's"},
      {S_IFCHR, "/dev/null", "/dev/null, where they are lost"},
      {S_IFCHR, "/dev/pts/3", "the terminal /dev/pts/3"},
      {S_IFCHR, "/dev/tty1", "the terminal /dev/tty1"},
      {S_IFCHR, "/dev/ttyS0", "the terminal /dev/ttyS0"},
      {S_IFCHR, "/dev/zero", "the device /dev/zero"},
      {S_IFDIR, "/tmp", "a folder (/tmp)"},
      {S_IFBLK, "/dev/sda", "no regular file (/dev/sda)"},
      {S_IFIFO, "", "a pipe"},
  };
  // The link is printed on a failure to tell which row it was.
  for (const auto& c : cases) EXPECT_EQ(platform::DescribeOutput(c.mode, c.link), c.said) << c.link;
}

// A child that sleeps with `stdoutFd` as its standard output; ended by its id.
class SleepingChild {
 public:
  explicit SleepingChild(int stdoutFd) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicate made as descriptor 1 does not inherit close-on-exec, so the child keeps its
    // output even when `stdoutFd` was opened with O_CLOEXEC.
    posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
    char sleep[] = "sleep";
    char seconds[] = "600";
    char* arguments[] = {sleep, seconds, nullptr};
    // posix_spawnp returns its error and may leave the id unspecified, so -1 marks that there is
    // no child.
    if (::posix_spawnp(&pid_, "sleep", &actions, nullptr, arguments, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~SleepingChild() {
    // kill with -1 would signal every process it may, and with 0 the test's own group.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  // A copy would kill and wait for the same id a second time.
  SleepingChild(const SleepingChild&) = delete;
  SleepingChild& operator=(const SleepingChild&) = delete;
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

TEST(OpenProcessOutputFileTest, AFileIsReadFromAnyOffsetAndGrows) {
  char path[] = "/tmp/watchdog-output-XXXXXX";
  const int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "one\ntwo\n", 8), 8);
  // The child only holds the file open; the test writes through its own `fd`.
  SleepingChild child(fd);
  ASSERT_GT(child.pid(), 0);
  std::string where;
  const std::unique_ptr<platform::OutputFile> file =
      platform::OpenProcessOutputFile(static_cast<std::uint32_t>(child.pid()), where);
  ASSERT_NE(file, nullptr) << where;
  EXPECT_EQ(file->Size(), 8);
  // Written after the reader was opened: `fd` stands at 8, so these bytes follow the first ones,
  // and the size becomes 14.
  ASSERT_EQ(::write(fd, "three\n", 6), 6);
  EXPECT_EQ(file->Size(), 14);
  char buffer[16];
  // From offset 4 of 14 bytes only 10 are left, fewer than the 16 asked for.
  ASSERT_EQ(file->ReadAt(4, buffer, sizeof buffer), 10);
  EXPECT_EQ(std::string(buffer, 10), "two\nthree\n");
  // Reading at the very end gives 0, not the -1 of a failure.
  EXPECT_EQ(file->ReadAt(14, buffer, sizeof buffer), 0);
  ::close(fd);
  ::unlink(path);
}

TEST(OpenProcessOutputFileTest, APipeOrDevNullIsNoFileAndIsSaidWhatItIs) {
  int pipeFds[2];
  ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(null, 0);
  {
    // The child gets the writing end, and the block ends it before the test closes its own
    // descriptors.
    SleepingChild child(pipeFds[1]);
    ASSERT_GT(child.pid(), 0);
    std::string where;
    EXPECT_EQ(platform::OpenProcessOutputFile(static_cast<std::uint32_t>(child.pid()), where),
              nullptr);
    // Only the start is compared, since the number in the brackets differs from run to run.
    EXPECT_TRUE(where.starts_with("a pipe (pipe:[")) << where;
  }
  {
    SleepingChild child(null);
    ASSERT_GT(child.pid(), 0);
    std::string where;
    EXPECT_EQ(platform::OpenProcessOutputFile(static_cast<std::uint32_t>(child.pid()), where),
              nullptr);
    // The device's name is fixed, so the whole text can be compared.
    EXPECT_EQ(where, "/dev/null, where they are lost");
  }
  ::close(pipeFds[0]);
  ::close(pipeFds[1]);
  ::close(null);
}

}  // namespace
