/*
 * Runs SplitCommandWords over a table of texts with the words expected of each, then over texts
 * whose quote is left open, which must give no result.
 */
#include "target/command_words.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

using Words = std::vector<std::string>;

TEST(SplitCommandWordsTest, SplitsAndGroupsAsTheShellDoes) {
  struct {
    const char* text;
    Words words;
  } const cases[] = {
      {"", {""}},
      {" \t\n ", {""}},
      {"java -version", {"java", "-version"}},
      {"java -cp a.jar Main\nhttp://h/x", {"java", "-cp", "a.jar", "Main", "http://h/x"}},
      {"java\r\n\v\f-jar", {"java", "-jar"}},
      {"  java  ", {"java"}},
      {"java -Dname=\"a b\" x", {"java", "-Dname=a b", "x"}},
      {"'a b'c\"d e\"", {"a bcd e"}},
      {"java '' \"\" x", {"java", "", "", "x"}},
      {"a\\ b c", {"a b", "c"}},
      {"'a\\b' \"c\\d\" \"e\\\"f\" \"g\\\\h\"", {"a\\b", "c\\d", "e\"f", "g\\h"}},
      {"\"a\\$b\"", {"a$b"}},
      {"a\\\nb", {"ab"}},
      {"\"a\\\nb\"", {"ab"}},
      {"tail\\", {"tail\\"}},
      // Nothing is expanded.
      {"$HOME ~ *.jar $(id) `id` a;b|c", {"$HOME", "~", "*.jar", "$(id)", "`id`", "a;b|c"}},
      {"'it''s'", {"its"}},
  };
  for (const auto& c : cases) {
    const auto words = SplitCommandWords(c.text);
    // Ends the test when there is no result, because the next line reads through it.
    ASSERT_TRUE(words.has_value()) << c.text;
    EXPECT_EQ(*words, c.words) << c.text;
  }
}

// In the fifth text the last quote is escaped and so closes nothing; in the sixth the double quote
// is plain text within the open single quote.
TEST(SplitCommandWordsTest, OpenQuoteIsRefused) {
  for (const char* text : {"java 'a", "java \"a", "\"", "'", "a \"b\\\"", "x 'y\"z"})
    EXPECT_FALSE(SplitCommandWords(text).has_value()) << text;
}

}  // namespace
}  // namespace platform
