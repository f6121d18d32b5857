#include "platform/output_writer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "win32/line_ends.h"

namespace {

// What the sink was given, one entry per write, and how many writes were
// under way at once at the most.
std::vector<std::pair<platform::Stream, std::string>> writes;
std::atomic<int> inside{0};
std::atomic<int> mostInside{0};

void Record(platform::Stream stream, std::string_view bytes) {
  const int now = ++inside;
  if (now > mostInside) mostInside = now;
  // A write that takes a while, so that an unguarded one would overlap.
  std::this_thread::yield();
  writes.emplace_back(stream, std::string(bytes));
  --inside;
}

class OutputWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    writes.clear();
    inside = 0;
    mostInside = 0;
  }
};

TEST_F(OutputWriterTest, OwnTextIsTranslatedAndRawBytesAreNot) {
  platform::OutputWriter windows(Record, platform::WithCrLf);
  windows.Own(platform::Stream::kOutput, "CPU System  : 5% \n");
  windows.Raw(platform::Stream::kOutput, std::string("dump\n\r\n\0\xff", 9));
  windows.Warning("jvm-watchdog", "a\nb");
  platform::OutputWriter linux(Record);
  linux.Own(platform::Stream::kOutput, "CPU System  : 5% \n");
  ASSERT_EQ(writes.size(), 4u);
  EXPECT_EQ(writes[0].first, platform::Stream::kOutput);
  EXPECT_EQ(writes[0].second, "CPU System  : 5% \r\n");
  EXPECT_EQ(writes[1].second, std::string("dump\n\r\n\0\xff", 9));
  EXPECT_EQ(writes[2].first, platform::Stream::kError);
  EXPECT_EQ(writes[2].second, "jvm-watchdog: a\r\nb\r\n");
  EXPECT_EQ(writes[3].second, "CPU System  : 5% \n");
}

TEST_F(OutputWriterTest, TwoThreadsNeverWriteAtOnce) {
  platform::OutputWriter writer(Record, platform::WithCrLf);
  constexpr int kEach = 2000;
  std::thread relay([&] {
    for (int i = 0; i < kEach; ++i) writer.Raw(platform::Stream::kOutput, "relayed line\n");
  });
  for (int i = 0; i < kEach; ++i) writer.Own(platform::Stream::kOutput, "own line\n");
  relay.join();
  EXPECT_EQ(mostInside.load(), 1);
  ASSERT_EQ(writes.size(), 2u * kEach);
  int own = 0;
  for (const auto& write : writes) {
    // Each write is one whole line of one kind.
    EXPECT_TRUE(write.second == "relayed line\n" || write.second == "own line\r\n") << write.second;
    own += write.second == "own line\r\n" ? 1 : 0;
  }
  EXPECT_EQ(own, kEach);
}

}  // namespace
