#include "target/jvm_pattern.h"

#include <gtest/gtest.h>

#include <string>

namespace target {
namespace {

TEST(GlobMatchesTest, MatchesTheWholeTextAsAShellDoes) {
  struct Case {
    const char* pattern;
    const char* text;
    bool matches;
  };
  const Case cases[] = {
      {"app.jar", "app.jar", true},
      {"app.jar", "my-app.jar", false},  // the whole text, not a part of it
      {"*app.jar", "my-app.jar", true},
      {"*", "", true},
      {"", "", true},
      {"", "x", false},
      {"?", "", false},
      {"a?c", "abc", true},
      {"a?c", "ac", false},
      {"*shop*", "java -jar /opt/shop/cart.jar", true},
      {"*shop", "shop-cart", false},
      {"a*b*c", "aXXbYYbZZc", true},
      {"a*b*c", "aXXbYYbZZ", false},
      {"*.*", "com.example.Main", true},
      {"**x", "yyx", true},
      {"*a", "*a", true},    // a star in the text is a character like any other
      {"\\*", "\\x", true},  // a backslash escapes nothing
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GlobMatches(c.pattern, c.text), c.matches) << c.pattern << " / " << c.text;
  }
}

TEST(GlobMatchesTest, ALongTextWithManyStarsEndsQuickly) {
  // Backtracking over every star would take 2^30 steps here.
  const std::string text(4000, 'a');
  std::string pattern;
  for (int i = 0; i < 30; ++i) pattern += "*a";
  pattern += "b";
  EXPECT_FALSE(GlobMatches(pattern, text));
  EXPECT_TRUE(GlobMatches(pattern.substr(0, pattern.size() - 1), text));
}

TEST(JvmMatchesTest, TriesTheCommandLineTheMainTheContainerAndThePod) {
  JvmIdentity jvm;
  jvm.processId = 12918;
  jvm.main = {MainKind::kJar, "/opt/cart/cart.jar"};
  jvm.container = {"containerd", std::string(64, 'f'), "0c4e9e4b-8b06-4e0b-a3b5-2a9c5b8f1d11"};
  jvm.pod = Pod{"shop", "cart-7d9f8-x2x4z"};
  const std::string commandLine("java\0-Xmx1g\0-jar\0/opt/cart/cart.jar\0", 36);
  EXPECT_TRUE(JvmMatches("java -Xmx1g *", jvm, commandLine));  // words joined by a space
  EXPECT_TRUE(JvmMatches("*/cart.jar", jvm, commandLine));
  EXPECT_TRUE(JvmMatches("containerd://fff*", jvm, commandLine));
  EXPECT_TRUE(JvmMatches(std::string(64, 'f'), jvm, commandLine));
  EXPECT_TRUE(JvmMatches("ffffffffffff", jvm, commandLine));
  EXPECT_TRUE(JvmMatches("shop/*", jvm, commandLine));
  EXPECT_FALSE(JvmMatches("billing/*", jvm, commandLine));
  EXPECT_FALSE(JvmMatches("fffff", jvm, commandLine));

  // Outside a container and a pod only the command line and the main are
  // there to match: an empty container id and pod match nothing.
  JvmIdentity plain;
  plain.main = {MainKind::kClass, "com.example.Main"};
  const std::string plainLine("java\0com.example.Main\0", 22);
  EXPECT_TRUE(JvmMatches("com.example.*", plain, plainLine));
  EXPECT_FALSE(JvmMatches("", plain, plainLine));
  EXPECT_FALSE(JvmMatches("/", plain, plainLine));
  EXPECT_FALSE(JvmMatches("containerd://*", plain, plainLine));
}

}  // namespace
}  // namespace target
