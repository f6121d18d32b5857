#include "linux/file_descriptor.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace {

namespace fs = std::filesystem;
using platform::FileDescriptor;
using platform::OpenForReading;

// Whether `fd` names an open descriptor of this process.
bool IsOpenDescriptor(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

class FileDescriptorTest : public testing::Test {
 protected:
  void SetUp() override {
    folder = fs::temp_directory_path() / ("watchdog-fd-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
  }
  void TearDown() override { fs::remove_all(folder); }
  // Writes `text` as the file's whole content, in place.
  void Write(std::string_view text) const {
    std::ofstream out(file(), std::ios::binary | std::ios::trunc);
    out << text;
  }
  std::string file() const { return (folder / "value").string(); }
  static std::string ReadFromStart(const FileDescriptor& fd) {
    char buffer[64];
    const ssize_t count = fd.ReadFromStart(buffer, sizeof buffer);
    return count < 0 ? "<failed>" : std::string(buffer, static_cast<std::size_t>(count));
  }
  fs::path folder;
};

TEST_F(FileDescriptorTest, EveryReadGivesTheWholeTextAsItIsNow) {
  Write("50000 100000\n");
  const FileDescriptor fd = OpenForReading(file().c_str());
  ASSERT_TRUE(fd.IsOpen());
  EXPECT_EQ(ReadFromStart(fd), "50000 100000\n");
  EXPECT_EQ(ReadFromStart(fd), "50000 100000\n");
  // The offset has not moved: a plain read starts at the beginning too.
  char first = 0;
  EXPECT_EQ(::read(fd.get(), &first, 1), 1);
  EXPECT_EQ(first, '5');
  // A value changed in place is read through the same descriptor.
  Write("max 100000\n");
  EXPECT_EQ(ReadFromStart(fd), "max 100000\n");
  Write("");
  EXPECT_EQ(ReadFromStart(fd), "");
}

TEST_F(FileDescriptorTest, OpensForReadingOnlyAndClosedOnExec) {
  Write("1\n");
  const FileDescriptor fd = OpenForReading(file().c_str());
  ASSERT_TRUE(fd.IsOpen());
  EXPECT_NE(::fcntl(fd.get(), F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_EQ(::fcntl(fd.get(), F_GETFL) & O_ACCMODE, O_RDONLY);
}

TEST_F(FileDescriptorTest, AMissingFileIsNotOpenAndReadsFail) {
  const FileDescriptor fd = OpenForReading((folder / "missing").string().c_str());
  EXPECT_FALSE(fd.IsOpen());
  char buffer[8];
  EXPECT_EQ(fd.ReadFromStart(buffer, sizeof buffer), -1);
  EXPECT_EQ(errno, EBADF);
}

TEST_F(FileDescriptorTest, TheOwnerClosesItOnceMovesIncluded) {
  Write("7\n");
  int held = -1;
  {
    FileDescriptor last = OpenForReading(file().c_str());
    const int replaced = last.get();
    ASSERT_TRUE(IsOpenDescriptor(replaced));
    {
      FileDescriptor first = OpenForReading(file().c_str());
      held = first.get();
      ASSERT_TRUE(IsOpenDescriptor(held));
      {
        FileDescriptor second(std::move(first));
        EXPECT_EQ(second.get(), held);
        EXPECT_EQ(ReadFromStart(second), "7\n");
        last = std::move(second);
        // What `last` held is closed as it takes the other one.
        EXPECT_FALSE(IsOpenDescriptor(replaced));
        EXPECT_EQ(last.get(), held);
      }
      // Those moved from own nothing: their end leaves the descriptor open.
      EXPECT_TRUE(IsOpenDescriptor(held));
    }
    EXPECT_TRUE(IsOpenDescriptor(held));
    EXPECT_EQ(ReadFromStart(last), "7\n");
  }
  EXPECT_FALSE(IsOpenDescriptor(held));
}

}  // namespace
