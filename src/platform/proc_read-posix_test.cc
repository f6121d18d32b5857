// The reader of small /proc files, on files of a temporary folder.
#include "platform/proc_read-posix.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/proc_pid.h"

namespace {

namespace fs = std::filesystem;

// A JVM's status file on a host that gives its users hundreds of
// supplementary groups: the Groups line pushes SigCgt past 4 KiB.
std::string StatusWithGroups(int groups) {
  // The kernel's layout of one tab-separated field per line is kept, so the text has a Groups line
  // of variable length well before SigCgt.
  std::string text =
      "Name:\tjava\nUmask:\t0022\nState:\tS (sleeping)\nTgid:\t4242\nNgid:\t0\nPid:\t4242\n"
      "PPid:\t4200\nTracerPid:\t0\nUid:\t1000\t1000\t1000\t1000\n"
      "Gid:\t1000\t1000\t1000\t1000\nFDSize:\t256\nGroups:\t";
  // Each entry is ten digits and a space, so 320 groups put 3520 bytes on this line.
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

// Gives each test an empty folder of its own and a descriptor of it, since ReadAt opens paths
// relative to a folder's descriptor.
class ProcFileReaderTest : public testing::Test {
 protected:
  void SetUp() override {
    folder = fs::temp_directory_path() / ("watchdog-proc-read-" + std::to_string(::getpid()));
    // A run that ended early may have left a folder under the same process id.
    fs::remove_all(folder);
    fs::create_directories(folder);
    fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
  }
  void TearDown() override {
    ::close(fd);
    fs::remove_all(folder);
  }
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before a test reads it. An existing file is replaced.
  void Write(const char* name, const std::string& text) {
    std::ofstream(folder / name, std::ios::binary) << text;
  }
  fs::path folder;
  int fd = -1;
};

TEST_F(ProcFileReaderTest, AStatusFileWithManyGroupsIsReadToItsCaughtSignals) {
  const std::string status = StatusWithGroups(320);
  // Guards the test's own premise: with SigCgt inside the first 4096 bytes, a single read would be
  // enough to pass.
  ASSERT_GT(status.find("SigCgt:"), 4096u);
  Write("status", status);
  platform::ProcFileReader files;
  const std::string_view text = files.ReadAt(fd, "status");
  EXPECT_EQ(text, status);
  // The mask ends in f, so bit 2 is set, which stands for signal 3, SIGQUIT.
  EXPECT_TRUE(platform::SignalCaught(text, SIGQUIT));
}

// Whatever the length, around the buffer's first size and its doublings.
TEST_F(ProcFileReaderTest, FilesAreReadWhole) {
  platform::ProcFileReader files;
  // One reader takes all lengths, so its buffer stays grown: 4096 bytes fill it and double it to
  // 8192 before the read that finds the end, 8192 bytes double it to 16384, 12289 then fit, and
  // 70,000 take it to 131072.
  for (const std::size_t length : {1u, 4095u, 4096u, 4097u, 8192u, 3u * 4096 + 1, 70'000u}) {
    std::string text;
    // The pattern's period of 26 does not divide 4096, so a block stored at the wrong offset shows
    // as a difference.
    for (std::size_t i = 0; i < length; ++i) text.push_back(static_cast<char>('a' + i % 26));
    Write("file", text);
    EXPECT_EQ(files.ReadAt(fd, "file"), text) << length;
  }
}

TEST_F(ProcFileReaderTest, TheBufferGrowsOnceAndIsUsedAgain) {
  platform::ProcFileReader files;
  Write("long", std::string(10'000, 'l'));
  Write("short", "4242 (java) S 1\n");
  // The address is kept only for comparison, as the next ReadAt overwrites the bytes. Reaching
  // 10,000 takes two doublings, 4096 to 16384.
  const char* first = files.ReadAt(fd, "long").data();
  const std::size_t grown = files.capacity();
  EXPECT_GE(grown, 10'000u);
  const std::string_view text = files.ReadAt(fd, "short");
  // The longer file's bytes still lie behind these in the buffer and must not show in the view.
  EXPECT_EQ(text, "4242 (java) S 1\n");
  EXPECT_EQ(text.data(), first);
  EXPECT_EQ(files.ReadAt(fd, "long").size(), 10'000u);
  EXPECT_EQ(files.capacity(), grown);
}

TEST_F(ProcFileReaderTest, NothingWhenTheFileCannotBeRead) {
  platform::ProcFileReader files;
  Write("empty", "");
  // The file opens, but its first read already returns 0, which gives the same empty view as a
  // failed open.
  EXPECT_TRUE(files.ReadAt(fd, "empty").empty());
  EXPECT_TRUE(files.ReadAt(fd, "missing").empty());
  // A folder opens but cannot be read.
  fs::create_directory(folder / "sub");
  EXPECT_TRUE(files.ReadAt(fd, "sub").empty());
}

// The system's own files: this process's status is read to its last line.
TEST(ProcFileReaderSystemTest, ReadsAProcessStatusToItsEnd) {
  const int proc = ::open("/proc/self", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(proc, 0);
  platform::ProcFileReader files;
  const std::string_view text = files.ReadAt(proc, "status");
  ::close(proc);
  // Stops the test here on an empty view, on which back() would be undefined.
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.substr(0, 5), "Name:");
  EXPECT_EQ(text.back(), '\n');
  // The leading newline ties the match to the start of a line.
  EXPECT_NE(text.find("\nnonvoluntary_ctxt_switches:"), std::string_view::npos);
}

}  // namespace
