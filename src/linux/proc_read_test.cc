// The reader of small /proc files, on files of a temporary folder.
#include "linux/proc_read.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "linux/proc_pid.h"

namespace {

namespace fs = std::filesystem;

// A JVM's status file on a host that gives its users hundreds of
// supplementary groups: the Groups line pushes SigCgt past 4 KiB.
std::string StatusWithGroups(int groups) {
  std::string text =
      "Name:\tjava\nUmask:\t0022\nState:\tS (sleeping)\nTgid:\t4242\nNgid:\t0\nPid:\t4242\n"
      "PPid:\t4200\nTracerPid:\t0\nUid:\t1000\t1000\t1000\t1000\n"
      "Gid:\t1000\t1000\t1000\t1000\nFDSize:\t256\nGroups:\t";
  // Each id has ten digits and a blank, so 320 groups add 3520 bytes; the lines around them bring
  // SigCgt past 4096.
  for (int i = 0; i < groups; ++i) text += std::to_string(1'234'500'000 + i) + " ";
  text +=
      "\nNStgid:\t4242\nNSpid:\t4242\nNSpgid:\t4242\nNSsid:\t4100\nKthread:\t0\n"
      "VmPeak:\t 3355440 kB\nVmSize:\t 3355440 kB\nVmLck:\t       0 kB\nVmPin:\t       0 kB\n"
      "VmHWM:\t   61920 kB\nVmRSS:\t   61920 kB\nRssAnon:\t   40352 kB\nRssFile:\t   21568 kB\n"
      "RssShmem:\t       0 kB\nVmData:\t  423188 kB\nVmStk:\t     132 kB\nVmExe:\t       4 kB\n"
      "VmLib:\t   22508 kB\nVmPTE:\t     332 kB\nVmSwap:\t       0 kB\n"
      "HugetlbPages:\t       0 kB\nCoreDumping:\t0\nTHP_enabled:\t1\n"
      "untag_mask:\t0xffffffffffffffff\nThreads:\t19\nSigQ:\t0/96352\n"
      "SigPnd:\t0000000000000000\nShdPnd:\t0000000000000000\nSigBlk:\t0000000000000000\n"
      "SigIgn:\t0000000000000000\nSigCgt:\t2000000181005ccf\nCapInh:\t0000000000000000\n"
      "CapPrm:\t0000000000000000\nCapEff:\t0000000000000000\nCapBnd:\t000001ffffffffff\n"
      "CapAmb:\t0000000000000000\nNoNewPrivs:\t0\nSeccomp:\t0\nSeccomp_filters:\t0\n"
      "Cpus_allowed:\t3\nCpus_allowed_list:\t0-1\nMems_allowed_list:\t0\n"
      "voluntary_ctxt_switches:\t5\nnonvoluntary_ctxt_switches:\t1\n";
  return text;
}

// Gives each test an empty folder of its own, held open as `fd`, since ReadAt resolves its paths
// relative to an open folder.
class ProcFileReaderTest : public testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs that run at the same time apart. A folder left under the
    // same name by an earlier run is removed first.
    folder = fs::temp_directory_path() / ("watchdog-proc-read-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
  }
  void TearDown() override {
    ::close(fd);
    fs::remove_all(folder);
  }
  void Write(const char* name, const std::string& text) {
    // The unnamed stream is closed at the end of this statement, so the file is complete on
    // return. Opening it cuts an existing file to nothing, which lets a test write the same name
    // again.
    std::ofstream(folder / name, std::ios::binary) << text;
  }
  fs::path folder;
  int fd = -1;
};

TEST_F(ProcFileReaderTest, AStatusFileWithManyGroupsIsReadToItsCaughtSignals) {
  const std::string status = StatusWithGroups(320);
  // Guards the test itself: with SigCgt inside the first 4096 bytes, a reader that never grew its
  // buffer could pass.
  ASSERT_GT(status.find("SigCgt:"), 4096u);
  Write("status", status);
  platform::ProcFileReader files;
  const std::string_view text = files.ReadAt(fd, "status");
  EXPECT_EQ(text, status);
  EXPECT_TRUE(platform::SignalCaught(text, SIGQUIT));
}

// Whatever the length, around the buffer's first size and its doublings.
TEST_F(ProcFileReaderTest, FilesAreReadWhole) {
  platform::ProcFileReader files;
  for (const auto pieces :
       {platform::ProcFileReader::Pieces::kOne, platform::ProcFileReader::Pieces::kMany}) {
    // In the first pass 4096 and 8192 fill the buffer exactly as it then stands. Such a read is
    // not shorter than its space, so even kOne must grow the buffer and read again, getting 0, to
    // know the end.
    for (const std::size_t length : {1u, 4095u, 4096u, 4097u, 8192u, 3u * 4096 + 1, 70'000u}) {
      std::string text;
      // 26 does not divide 4096, so a block that was repeated or put in the wrong place would not
      // match.
      for (std::size_t i = 0; i < length; ++i) text.push_back(static_cast<char>('a' + i % 26));
      Write("file", text);
      EXPECT_EQ(files.ReadAt(fd, "file", pieces), text) << length;
    }
  }
}

// Text that comes in pieces with pauses between them is read to its end.
TEST_F(ProcFileReaderTest, AFileOfManyPiecesIsReadToItsEnd) {
  ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
  // Opening a FIFO blocks until its other end is opened too, so the writer needs a thread of its
  // own.
  std::thread writer([this] {
    const int out = ::open((folder / "fifo").c_str(), O_WRONLY | O_CLOEXEC);
    static_cast<void>(::write(out, "4250 4251 ", 10));
    // The pause lets the reader take the first ten bytes as a short read of their own. Under kOne
    // that would count as the end and 4260 would be lost; under kMany only the close below ends
    // the text.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    static_cast<void>(::write(out, "4260 ", 5));
    ::close(out);
  });
  platform::ProcFileReader files;
  EXPECT_EQ(files.ReadAt(fd, "fifo", platform::ProcFileReader::Pieces::kMany), "4250 4251 4260 ");
  writer.join();
}

TEST_F(ProcFileReaderTest, TheBufferGrowsOnceAndIsUsedAgain) {
  platform::ProcFileReader files;
  Write("long", std::string(10'000, 'l'));
  Write("short", "4242 (java) S 1\n");
  // Only the address is kept for comparison, as the text behind it is overwritten by the next
  // read. The buffer doubles from 4096 to 16384 for these 10000 bytes.
  const char* first = files.ReadAt(fd, "long").data();
  const std::size_t grown = files.capacity();
  EXPECT_GE(grown, 10'000u);
  const std::string_view text = files.ReadAt(fd, "short");
  EXPECT_EQ(text, "4242 (java) S 1\n");
  // The same address shows that the buffer was neither replaced nor shrunk. The view covers just
  // the 16 bytes read, so the rest of the long file does not show.
  EXPECT_EQ(text.data(), first);
  EXPECT_EQ(files.ReadAt(fd, "long").size(), 10'000u);
  EXPECT_EQ(files.capacity(), grown);
}

TEST_F(ProcFileReaderTest, NothingWhenTheFileCannotBeRead) {
  platform::ProcFileReader files;
  Write("empty", "");
  // An empty file and a missing one give the same empty view, so a caller cannot tell them apart.
  EXPECT_TRUE(files.ReadAt(fd, "empty").empty());
  EXPECT_TRUE(files.ReadAt(fd, "missing").empty());
  // A folder opens but cannot be read.
  fs::create_directory(folder / "sub");
  EXPECT_TRUE(files.ReadAt(fd, "sub").empty());
}

// The system's own files. A children file comes a page at a time: this
// process's, with a thousand children, is read to its last id.
TEST(ProcFileReaderSystemTest, ReadsAChildrenFileOfManyPagesToItsEnd) {
  std::vector<pid_t> children;
  for (int i = 0; i < 1000; ++i) {
    const pid_t child = ::fork();
    // The child must not return into the test program, so it waits here until it is killed. _exit
    // would leave without running the exit handlers it shares with its parent.
    if (child == 0) {
      ::pause();
      ::_exit(0);
    }
    ASSERT_GT(child, 0);
    children.push_back(child);
  }
  // Linux lists children under the thread that forked them, hence this thread's folder.
  const int task = ::open("/proc/thread-self", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  platform::ProcFileReader files;
  std::vector<int> listed;
  const std::string_view text = files.ReadAt(task, "children");
  // The outcome is stored and checked only after the children are gone, because a fatal failure or
  // a skip returns from the test at once.
  const bool parsed = platform::ParseIdList(text, listed);
  ::close(task);
  // All are killed before the first wait, so they end side by side; the waits then reap them, or
  // they would stay as zombies.
  for (const pid_t child : children) ::kill(child, SIGKILL);
  for (const pid_t child : children) ::waitpid(child, nullptr, 0);
  if (::access("/proc/thread-self/children", F_OK) != 0) GTEST_SKIP() << "no children files";
  // Even with ids of four digits and a blank, a thousand of them take 5000 bytes, more than one
  // page.
  EXPECT_GT(text.size(), 4096u);
  EXPECT_TRUE(parsed);
  // Both lists are sorted since only the set of ids matters, not the order in the file.
  std::sort(listed.begin(), listed.end());
  std::sort(children.begin(), children.end());
  EXPECT_EQ(listed, std::vector<int>(children.begin(), children.end()));
}

// A status file past 4 KiB, read as made in one piece, is read whole.
TEST(ProcFileReaderSystemTest, ReadsALongStatusFileInOnePiece) {
  if (::geteuid() != 0) GTEST_SKIP() << "setting supplementary groups needs root";
  // The child reports through this pipe once its groups are set; without that, its status could be
  // read while the Groups line is still short.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    std::vector<gid_t> groups;
    for (gid_t i = 0; i < 320; ++i) groups.push_back(1'234'500'000u + i);
    const char answer = ::setgroups(groups.size(), groups.data()) == 0 ? 'y' : 'n';
    static_cast<void>(::write(ready[1], &answer, 1));
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char answer = 0;
  // Blocks until the child has answered. The parent's own write end is closed by now, so a child
  // that died early gives 0 here instead of an endless wait.
  ASSERT_EQ(::read(ready[0], &answer, 1), 1);
  ::close(ready[0]);
  const int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  platform::ProcFileReader files;
  const std::string path = std::to_string(child) + "/status";
  // A first read that fills all 4096 bytes is no end even under kOne: the buffer doubles, and the
  // next read, which leaves space, is the last.
  const std::string text(files.ReadAt(proc, path.c_str(), platform::ProcFileReader::Pieces::kOne));
  ::close(proc);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ASSERT_EQ(answer, 'y');
  EXPECT_GT(text.find("\nSigCgt:"), 4096u);
  // The line before showed that the text outgrew the first buffer; this one and the next show that
  // its tail was not cut off.
  EXPECT_NE(text.find("\nnonvoluntary_ctxt_switches:"), std::string::npos);
  EXPECT_EQ(text.back(), '\n');
}

// The system's own files: this process's status is read to its last line.
TEST(ProcFileReaderSystemTest, ReadsAProcessStatusToItsEnd) {
  const int proc = ::open("/proc/self", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(proc, 0);
  platform::ProcFileReader files;
  // The view points into the buffer of `files`, so it outlives the closing of the folder.
  const std::string_view text = files.ReadAt(proc, "status");
  ::close(proc);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.substr(0, 5), "Name:");
  EXPECT_EQ(text.back(), '\n');
  EXPECT_NE(text.find("\nnonvoluntary_ctxt_switches:"), std::string_view::npos);
}

}  // namespace
