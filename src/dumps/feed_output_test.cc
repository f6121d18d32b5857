#include "dumps/feed_output.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "dumps/testdata/fixtures.h"

namespace {

using dumps::DumpRecogniser;
using dumps::RecognisedDump;

void Append(std::vector<RecognisedDump>& all, std::vector<RecognisedDump> more) {
  all.insert(all.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

// A program's lines around each real dump, fed in pieces of many sizes: the
// lines passed over by the search change nothing, wherever the pieces cut the
// output (a time line of the program's own just before the dump's, the dump's
// first line cut, a piece with the whole dump and lines on both sides).
TEST(FeedOutputTest, FindsTheSameDumpsAsFeedingEveryByte) {
  std::string before;
  for (int i = 0; i < 200; ++i) before += "line " + std::to_string(i) + " of the program\n";
  before += "2026-12-15 12:23:51\n";
  const std::string after = "after the dump\n2026-12-15 12:30:00\nmore\n";
  for (const char* name : {"jdk17", "jdk17-no-heap", "jdk17-shenandoah", "temurin25",
                           "temurin25-deadlock", "temurin25-virtual"}) {
    const std::string_view dump = dumps::testdata::Fixture(name);
    ASSERT_FALSE(dump.empty()) << name;
    std::string output = before;
    output += dump;
    output += after;
    DumpRecogniser byBytes;
    std::vector<RecognisedDump> expected;
    for (const char byte : output) Append(expected, byBytes.Feed(std::string_view(&byte, 1), 0));
    Append(expected, byBytes.Finish());
    ASSERT_EQ(expected.size(), 1u) << name;
    EXPECT_EQ(expected[0].bytes, dump) << name;
    for (const std::size_t piece : {std::size_t{2}, std::size_t{37}, std::size_t{1000},
                                    before.size() - 5, before.size() + 21, output.size()}) {
      DumpRecogniser recogniser;
      std::vector<RecognisedDump> found;
      for (std::size_t at = 0; at < output.size(); at += piece) {
        Append(found, dumps::FeedOutput(recogniser, std::string_view(output).substr(at, piece), 0));
      }
      Append(found, recogniser.Finish());
      ASSERT_EQ(found.size(), expected.size()) << name << " " << piece;
      EXPECT_EQ(found[0].bytes, expected[0].bytes) << name << " " << piece;
      EXPECT_EQ(found[0].end, expected[0].end) << name << " " << piece;
    }
  }
}

}  // namespace
