#include "platform/temporary_name.h"

#include <gtest/gtest.h>

namespace {

bool IsProm(std::string_view name) { return name == "jvm.prom"; }

TEST(TemporaryNameTest, HidesTheNameAndEndsOtherwise) {
  const std::string name = platform::TemporaryFileName("jvm.prom", "a1B2c3");
  EXPECT_EQ(name, ".jvm.prom.a1B2c3.tmp");
  EXPECT_FALSE(name.ends_with(".prom"));
  EXPECT_TRUE(platform::IsTemporaryNameOf(name, IsProm));
}

TEST(TemporaryNameTest, KnowsOnlyTheNamesItMakesAndEarlierOnes) {
  struct Case {
    const char* candidate;
    bool temporary;
  };
  const Case cases[] = {
      {".jvm.prom.tmp", true},           // the earlier fixed name
      {".jvm.prom.Zz09aA.tmp", true},    // a random part
      {".jvm.prom.Zz09a.tmp", false},    // too short
      {".jvm.prom.Zz09aAb.tmp", false},  // too long
      {".jvm.prom.Zz-9aA.tmp", false},   // not a letter or digit
      {".jvm.prom.Zz09aA", false},       // no ".tmp"
      {"jvm.prom.Zz09aA.tmp", false},    // not hidden
      {".other.prom.Zz09aA.tmp", false}, {"jvm.prom", false}, {".tmp", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(platform::IsTemporaryNameOf(c.candidate, IsProm), c.temporary) << c.candidate;
}

// Every byte gives a letter or digit, and the part is one IsTemporaryNameOf
// knows; the seed's bytes differ from one seed to the next.
TEST(TemporaryNameTest, RandomPartIsLettersAndDigitsOfItsBytes) {
  EXPECT_EQ(platform::TemporaryRandomPart({0, 25, 26, 51, 52, 61}), "azAZ09");
  EXPECT_EQ(platform::TemporaryRandomPart({62, 255, 123, 124, 0, 0}), "ah9aaa");
  for (std::uint64_t seed : {0ULL, 1ULL, 0x123456789ULL}) {
    const std::string part = platform::TemporaryRandomPart(platform::TemporaryBytesOfSeed(seed));
    EXPECT_TRUE(platform::IsTemporaryNameOf(platform::TemporaryFileName("jvm.prom", part), IsProm))
        << part;
  }
  EXPECT_NE(platform::TemporaryBytesOfSeed(1), platform::TemporaryBytesOfSeed(2));
}

// A name that itself ends in six letters after a dot, in its earlier
// temporary form: taken for the name, not cut as a random part.
TEST(TemporaryNameTest, EarlierFormOfANameEndingLikeARandomPart) {
  const auto isFolded = [](std::string_view name) { return name == "stacks.folded"; };
  EXPECT_TRUE(platform::IsTemporaryNameOf(".stacks.folded.tmp", isFolded));
  EXPECT_TRUE(platform::IsTemporaryNameOf(".stacks.folded.q1w2e3.tmp", isFolded));
}

}  // namespace
