#include "watchdog/config_keys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <string_view>

namespace {

// Each row holds what its shape and its place in the echo need: a row
// added with a part left out is caught here, not by a user.
TEST(ConfigKeysTest, EachRowHoldsWhatItsShapeAndEchoNeed) {
  std::set<std::string_view> names;
  std::set<std::size_t> headRanks;
  for (const ConfigKey& key : ConfigKeys()) {
    SCOPED_TRACE(std::string(key.name));
    EXPECT_TRUE(names.insert(key.name).second);
    EXPECT_TRUE(std::all_of(key.name.begin(), key.name.end(),
                            [](char c) { return (c >= 'A' && c <= 'Z') || c == '_'; }));
    EXPECT_EQ(FindConfigKey(key.name), &key);
    EXPECT_EQ(ConfigKeyNames()[ConfigKeyIndex(key)], key.name);
    switch (key.shape) {
      case KeyShape::kNumber:
        EXPECT_NE(key.number, nullptr);
        break;
      case KeyShape::kBytes:
        EXPECT_NE(key.bytes, nullptr);
        break;
      case KeyShape::kWord:
        EXPECT_GE(key.words.size(), 2U);
        EXPECT_NE(std::find(key.words.begin(), key.words.end(), key.fallback), key.words.end());
        EXPECT_NE(key.setWord, nullptr);
        EXPECT_NE(key.wordOf, nullptr);
        break;
      case KeyShape::kRest:
        EXPECT_NE(key.text, nullptr);
        EXPECT_FALSE(key.whenEmpty.empty());
        break;
      case KeyShape::kParameters:
        EXPECT_NE(key.text, nullptr);
        break;
      case KeyShape::kAppended:
        EXPECT_EQ(key.echo, EchoPlace::kNever);
        break;
    }
    if (key.echo == EchoPlace::kWhenGiven) {
      EXPECT_NE(key.given, nullptr);
    }
    if (key.echo == EchoPlace::kHead) {
      EXPECT_TRUE(headRanks.insert(key.headRank).second);
    }
  }
  EXPECT_EQ(names.size(), kConfigKeyCount);
  EXPECT_EQ(FindConfigKey("time"), nullptr);
  // The head lines' places follow on from 0.
  EXPECT_EQ(headRanks.size(), headRanks.empty() ? 0 : *headRanks.rbegin() + 1);
}

// A word key's setting reads back as the word that set it: the echo shows
// what was given.
TEST(ConfigKeysTest, AWordKeysSettingReadsBackAsItsWord) {
  for (const ConfigKey& key : ConfigKeys()) {
    if (key.shape != KeyShape::kWord) continue;
    for (const std::string_view word : key.words) {
      SCOPED_TRACE(std::string(key.name) + " " + std::string(word));
      WatchdogSettings settings;
      key.setWord(settings, word);
      EXPECT_EQ(ConfigValueText(key, settings), word);
    }
  }
}

}  // namespace
