/*
 * Runs WithCrLf over a table of inputs and compares each whole result with the expected bytes.
 */
#include "win32/line_ends.h"

#include <gtest/gtest.h>

namespace {

TEST(WithCrLfTest, EveryLineFeedBecomesCrLfAndNothingElseChanges) {
  // The zero-byte case gives its lengths, 10 and 11, because a view made from the bare literal
  // would stop at the zero.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {"CPU System  : 7% \n", "CPU System  : 7% \r\n"},
      {"TIME       = 0 \n\n\n", "TIME       = 0 \r\n\r\n\r\n"},
      {"java -cp a\nhttp://u \n", "java -cp a\r\nhttp://u \r\n"},
      {"lone\rcr", "lone\rcr"},
      {"cr lf\r\n", "cr lf\r\r\n"},
      {std::string_view("zero\0byte\n", 10), std::string_view("zero\0byte\r\n", 11)},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(platform::WithCrLf(text), expected);
}

}  // namespace
