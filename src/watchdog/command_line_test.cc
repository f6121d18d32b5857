#include "watchdog/command_line.h"

#include <gtest/gtest.h>

namespace {

struct Case {
  std::vector<std::string_view> arguments;
  bool given;
  std::string settingsPath;
  bool check;
  std::string usageError;
};

TEST(ReadCommandLineTest, EachFormGivesItsOptionsOrItsUsageError) {
  const std::string kDefault = kDefaultSettingsPath;
  const Case cases[] = {
      // Without any of the options the line is ignored, whatever it holds.
      {{}, false, kDefault, false, ""},
      {{"foo", "bar"}, false, kDefault, false, ""},
      {{"-x"}, false, kDefault, false, ""},
      {{"--help", "--version"}, false, kDefault, false, ""},
      {{"-C", "x"}, false, kDefault, false, ""},
      {{"--CHECK"}, false, kDefault, false, ""},
      {{"-cfile"}, false, kDefault, false, ""},
      {{"--configure"}, false, kDefault, false, ""},
      {{"--checks"}, false, kDefault, false, ""},
      // The options, alone and together, in any order.
      {{"-c", "a.dat"}, true, "a.dat", false, ""},
      {{"--config", "/etc/w/b.dat"}, true, "/etc/w/b.dat", false, ""},
      {{"--config=c d.dat"}, true, "c d.dat", false, ""},
      {{"--check"}, true, kDefault, true, ""},
      {{"--check", "--check"}, true, kDefault, true, ""},
      {{"-c", "a.dat", "--check"}, true, "a.dat", true, ""},
      {{"--check", "--config", "a.dat"}, true, "a.dat", true, ""},
      {{"--check", "--config=a.dat"}, true, "a.dat", true, ""},
      // The word after -c is its file, whatever it looks like.
      {{"-c", "--check"}, true, "--check", false, ""},
      {{"-c", "-"}, true, "-", false, ""},
      {{"-c", ""}, true, "", false, ""},
      // Missing values.
      {{"-c"}, true, kDefault, false, "-c needs a FILE"},
      {{"--check", "--config"}, true, kDefault, true, "--config needs a FILE"},
      {{"--config="}, true, kDefault, false, "--config= needs a FILE"},
      // The file named twice.
      {{"-c", "a", "--config", "b"},
       true,
       "a",
       false,
       "--config: the settings file is named more than once"},
      {{"--config=a", "-c", "a"},
       true,
       "a",
       false,
       "-c: the settings file is named more than once"},
      // Unknown options and other words, once the line is read strictly.
      {{"--check", "-x"}, true, kDefault, true, "unknown option -x"},
      {{"-x", "--check"}, true, kDefault, false, "unknown option -x"},
      {{"--check", "--help"}, true, kDefault, true, "unknown option --help"},
      {{"--check", "-cfile"}, true, kDefault, true, "unknown option -cfile"},
      {{"-c", "a", "config.dat"}, true, "a", false, "unexpected argument config.dat"},
      {{"--check", "-"}, true, kDefault, true, "unexpected argument -"},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string_view argument : c.arguments) line.append(argument).append(" | ");
    const CommandLineOptions options = ReadCommandLine(c.arguments);
    EXPECT_EQ(options.given, c.given) << line;
    EXPECT_EQ(options.settingsPath, c.settingsPath) << line;
    EXPECT_EQ(options.check, c.check) << line;
    EXPECT_EQ(options.usageError, c.usageError) << line;
  }
}

TEST(ReadCommandLineTest, TheShortUsageNamesEveryOption) {
  const std::string usage = kShortUsage;
  for (const char* option : {"-c FILE", "--config FILE", "--check", "--help", "--version"})
    EXPECT_NE(usage.find(option), std::string::npos) << option;
}

}  // namespace
