/*
 * Runs ReadCommandLine over tables of command lines and compares the options and the exact text of
 * the usage error. Each table has its own row type with just the fields its test is about: the
 * settings file and the check, the process id, or --all. Rows with a fault also state the options
 * expected beside the message, which pins down that reading stops at the first fault and keeps
 * what came before it. The last test holds the usage text to the list of options.
 */
#include "watchdog/command_line.h"

#include <gtest/gtest.h>

namespace {

// The arguments, for a failure's message.
std::string Line(const std::vector<std::string_view>& arguments) {
  // The bar after each word shows where words end: \"-c\" and \"a\" give \"-c | a | \", while the
  // single word \"-c a\" gives \"-c a | \".
  std::string line;
  for (const std::string_view argument : arguments) line.append(argument).append(" | ");
  return line;
}

// A command line and what it should give. An empty usageError means the line is accepted or
// ignored, and given tells these two apart.
struct Case {
  std::vector<std::string_view> arguments;
  std::string settingsPath;
  std::string usageError;
  bool given;
  bool check;
};

TEST(ReadCommandLineTest, EachFormGivesItsOptionsOrItsUsageError) {
  const std::string kDefault = kDefaultSettingsPath;
  // The order of words shows in check: after \"--check -x\" it is true, but after \"-x --check\"
  // it is false, as reading stopped at -x. In both rows given is true, because the search for an
  // option covers the whole line before any word is read.
  const Case cases[] = {
      // Without any of the options the line is ignored, whatever it holds.
      {{}, kDefault, "", false, false},
      {{"foo", "bar"}, kDefault, "", false, false},
      {{"-x"}, kDefault, "", false, false},
      {{"--help", "--version"}, kDefault, "", false, false},
      {{"-C", "x"}, kDefault, "", false, false},
      {{"--CHECK"}, kDefault, "", false, false},
      {{"-cfile"}, kDefault, "", false, false},
      {{"--configure"}, kDefault, "", false, false},
      {{"--checks"}, kDefault, "", false, false},
      // The options, alone and together, in any order.
      {{"-c", "a.dat"}, "a.dat", "", true, false},
      {{"--config", "/etc/w/b.dat"}, "/etc/w/b.dat", "", true, false},
      {{"--config=c d.dat"}, "c d.dat", "", true, false},
      {{"--check"}, kDefault, "", true, true},
      {{"--check", "--check"}, kDefault, "", true, true},
      {{"-c", "a.dat", "--check"}, "a.dat", "", true, true},
      {{"--check", "--config", "a.dat"}, "a.dat", "", true, true},
      {{"--check", "--config=a.dat"}, "a.dat", "", true, true},
      // The word after -c is its file, whatever it looks like.
      {{"-c", "--check"}, "--check", "", true, false},
      {{"-c", "-"}, "-", "", true, false},
      {{"-c", ""}, "", "", true, false},
      // Missing values.
      {{"-c"}, kDefault, "-c needs a FILE", true, false},
      {{"--check", "--config"}, kDefault, "--config needs a FILE", true, true},
      {{"--config="}, kDefault, "--config= needs a FILE", true, false},
      // The file named twice.
      {{"-c", "a", "--config", "b"},
       "a",
       "--config: the settings file is named more than once",
       true,
       false},
      {{"--config=a", "-c", "a"},
       "a",
       "-c: the settings file is named more than once",
       true,
       false},
      // Unknown options and other words, once the line is read strictly.
      {{"--check", "-x"}, kDefault, "unknown option -x", true, true},
      {{"-x", "--check"}, kDefault, "unknown option -x", true, false},
      {{"--check", "--help"}, kDefault, "unknown option --help", true, true},
      {{"--check", "-cfile"}, kDefault, "unknown option -cfile", true, true},
      {{"-c", "a", "config.dat"}, "a", "unexpected argument config.dat", true, false},
      {{"--check", "-"}, kDefault, "unexpected argument -", true, true},
  };
  for (const Case& c : cases) {
    const std::string line = Line(c.arguments);
    const CommandLineOptions options = ReadCommandLine(c.arguments);
    // EXPECT_EQ goes on after a mismatch, so one run tells every wrong field of every row; the
    // line printed with it says which row it was.
    EXPECT_EQ(options.given, c.given) << line;
    EXPECT_EQ(options.settingsPath, c.settingsPath) << line;
    EXPECT_EQ(options.check, c.check) << line;
    EXPECT_EQ(options.usageError, c.usageError) << line;
  }
}

// A line and the process it should name; nullopt stands for none, which differs from the valid
// number 0.
struct PidCase {
  std::vector<std::string_view> arguments;
  std::optional<std::uint32_t> processId;
  std::string usageError;
};

TEST(ReadCommandLineTest, PidTakesADecimalNumberAndCombinesWithTheOtherOptions) {
  // The number of twenty nines passes 0xffffffff at its tenth digit and is held there by each
  // later one. When the process is named twice the first id stays, so \"--pid=1 --pid 2\" expects
  // 1 beside the error. With --PID the line has no known option, so the 1 after it is no fault
  // either.
  const PidCase cases[] = {
      {{"--pid", "4711"}, 4711, ""},
      {{"--pid=4711"}, 4711, ""},
      {{"--check", "--pid", "1", "-c", "a.dat"}, 1, ""},
      {{"--pid=0"}, 0u, ""},
      // Too large for any process: still a number, which no process has.
      {{"--pid", "99999999999999999999"}, 0xffffffffu, ""},
      {{"--pid"}, std::nullopt, "--pid needs a PID"},
      {{"--pid="}, std::nullopt, "--pid \"\" is no process id"},
      {{"--pid", "12ab"}, std::nullopt, "--pid \"12ab\" is no process id"},
      {{"--pid", "-5"}, std::nullopt, "--pid \"-5\" is no process id"},
      {{"--pid", "+5"}, std::nullopt, "--pid \"+5\" is no process id"},
      {{"--pid", " 5"}, std::nullopt, "--pid \" 5\" is no process id"},
      {{"--pid", "--check"}, std::nullopt, "--pid \"--check\" is no process id"},
      {{"--pid=1", "--pid", "2"}, 1, "--pid: the process is named more than once"},
      {{"--pid", "1", "2"}, 1, "unexpected argument 2"},
      // The pid alone makes the line strict.
      {{"--pid", "1", "-x"}, 1, "unknown option -x"},
      {{"--PID", "1"}, std::nullopt, ""},
  };
  for (const PidCase& c : cases) {
    const std::string line = Line(c.arguments);
    const CommandLineOptions options = ReadCommandLine(c.arguments);
    EXPECT_EQ(options.processId, c.processId) << line;
    EXPECT_EQ(options.usageError, c.usageError) << line;
  }
}

// Leaves out the process id: where --pid is given as well, the clash shows in usageError.
struct AllCase {
  std::vector<std::string_view> arguments;
  bool all;
  bool check;
  std::string settingsPath;
  std::string usageError;
};

TEST(ReadCommandLineTest, AllCombinesWithTheSettingsFileAndTheCheckButNotWithPid) {
  const std::string kDefault = kDefaultSettingsPath;
  // The clash of --all with --pid is found only once the line has been read, so \"--pid=12 --check
  // --all\" still has check and all set. With \"--pid x\" the bad number ends the reading first,
  // and its message stands instead of the clash.
  const AllCase cases[] = {
      {{"--all"}, true, false, kDefault, ""},
      {{"--all", "--all"}, true, false, kDefault, ""},
      {{"--all", "-c", "a.dat"}, true, false, "a.dat", ""},
      {{"--check", "--config=a.dat", "--all"}, true, true, "a.dat", ""},
      // Alone, it makes the line strict.
      {{"--all", "extra"}, true, false, kDefault, "unexpected argument extra"},
      {{"--all", "-x"}, true, false, kDefault, "unknown option -x"},
      {{"--all", "--pid", "12"},
       true,
       false,
       kDefault,
       "--pid and --all cannot be given together: --all watches every JVM"},
      {{"--pid=12", "--check", "--all"},
       true,
       true,
       kDefault,
       "--pid and --all cannot be given together: --all watches every JVM"},
      // The first fault is told.
      {{"--all", "--pid", "x"}, true, false, kDefault, "--pid \"x\" is no process id"},
      // Written otherwise, it is no option.
      {{"--ALL"}, false, false, kDefault, ""},
      {{"--check", "--all=yes"}, false, true, kDefault, "unknown option --all=yes"},
  };
  // The settings file is compared in rows with a fault too, where it must still be the default
  // unless a file was read before the fault.
  for (const AllCase& c : cases) {
    const std::string line = Line(c.arguments);
    const CommandLineOptions options = ReadCommandLine(c.arguments);
    EXPECT_EQ(options.all, c.all) << line;
    EXPECT_EQ(options.check, c.check) << line;
    EXPECT_EQ(options.settingsPath, c.settingsPath) << line;
    EXPECT_EQ(options.usageError, c.usageError) << line;
  }
}

TEST(ReadCommandLineTest, TheShortUsageNamesEveryOption) {
  const std::string usage = kShortUsage;
  // Each text is searched for with its value's name, so dropping PID after --pid fails the test as
  // well as dropping the option. An option added to the usage text must be added here by hand to
  // be checked.
  for (const char* option :
       {"-c FILE", "--config FILE", "--check", "--pid PID", "--all", "--help", "--version"})
    EXPECT_NE(usage.find(option), std::string::npos) << option;
}

}  // namespace
