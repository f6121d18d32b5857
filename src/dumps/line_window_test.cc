/*
 * Feeds LineWindow lines shorter than, equal to and longer than kWindow, in one or more pieces,
 * and checks the size, the whole flag and both kept ends.
 */
#include "dumps/line_window.h"

#include <gtest/gtest.h>

namespace {

using dumps::LineWindow;

TEST(LineWindowTest, KeepsAShortLineWhole) {
  LineWindow line;
  line.Append("Full thread ");
  line.Append("dump");
  EXPECT_TRUE(line.whole());
  EXPECT_EQ(line.size(), 16u);
  EXPECT_EQ(line.head(), "Full thread dump");
  EXPECT_EQ(line.tail(), "Full thread dump");
  line.Clear();
  EXPECT_EQ(line.size(), 0u);
  EXPECT_EQ(line.head(), "");
  EXPECT_EQ(line.tail(), "");
}

TEST(LineWindowTest, KeepsALongLineByItsEndsHoweverItComes) {
  std::string text;
  // Running numbers instead of one repeated letter, so that an end cut at the wrong place shows.
  for (int i = 0; text.size() < 5 * LineWindow::kWindow; ++i) text += std::to_string(i) + ' ';
  // Byte by byte, the tail is trimmed several times on the way; the pieces longer than kWindow are
  // cut before they are stored.
  for (const std::size_t piece :
       {std::size_t{1}, std::size_t{7}, LineWindow::kWindow + 3, text.size()}) {
    LineWindow line;
    for (std::size_t at = 0; at < text.size(); at += piece) line.Append(text.substr(at, piece));
    EXPECT_FALSE(line.whole()) << piece;
    EXPECT_EQ(line.size(), text.size()) << piece;
    EXPECT_EQ(line.head(), text.substr(0, LineWindow::kWindow)) << piece;
    EXPECT_EQ(line.tail(), text.substr(text.size() - LineWindow::kWindow)) << piece;
  }
}

TEST(LineWindowTest, ALineOfTheWindowsLengthIsWhole) {
  LineWindow line;
  line.Append(std::string(LineWindow::kWindow, 'x'));
  EXPECT_TRUE(line.whole());
  line.Append("y");
  EXPECT_FALSE(line.whole());
  EXPECT_EQ(line.head(), std::string(LineWindow::kWindow, 'x'));
  EXPECT_EQ(line.tail(), std::string(LineWindow::kWindow - 1, 'x') + "y");
}

}  // namespace
