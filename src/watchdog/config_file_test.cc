/*
 * Pins down how the bytes of a settings file turn into a WatchdogSettings, a list of warnings and
 * the path of the java launcher. Tables pair an input with its expected result, and a loop or a
 * parameterised test runs them. Where a ConfigParser is used directly, it is bound to fresh
 * settings, given the text through Feed and closed with Finish before anything is compared. Many
 * inputs go through twice, whole and a byte at a time, because the outcome must not depend on
 * where a read ends. Tests that open a file put its text into a FakePlatform and read the warnings
 * back from its recorded events.
 */
#include "watchdog/config_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>

#include "support/fake_platform.h"

namespace {

// One file and the three settings it must give. Fields beyond these three, such as keep or
// dumpsFolder, are not compared by the tests that use it.
struct ParseCase {
  // Becomes the last part of the test's name, so it must be unique in the table and made of
  // letters, digits and underscores.
  const char* name;
  // A std::string rather than a char pointer, so that a case can hold zero bytes. Such a case
  // needs the s suffix on its literal, or the text would end at the first zero.
  std::string file;
  std::string parameters;
  std::int32_t cpu;
  std::int32_t time;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ParseCase. Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const ParseCase& c, std::ostream* out) { *out << c.name; }

// The warnings of `file` fed to the reader in pieces of `piece` bytes.
std::vector<std::string> WarningsFedInPieces(std::string_view file, std::size_t piece) {
  // Needed to build the parser but dropped at the end: callers of this helper look at warnings
  // alone.
  WatchdogSettings settings;
  ConfigParser parser(settings);
  // `piece` must be above zero, or the loop would never advance. The last piece may be shorter,
  // since substr stops at the end of the text.
  for (std::size_t i = 0; i < file.size(); i += piece) parser.Feed(file.substr(i, piece));
  // Nothing else tells the parser that no more bytes follow, so a missing key or a last line
  // without a line feed can be judged only from here on.
  parser.Finish();
  return parser.warnings();
}

// Lets two tests run over one table, so a case added there is checked both whole and byte by byte.
class ParseConfigTest : public testing::TestWithParam<ParseCase> {
 protected:
  // Uses EXPECT rather than ASSERT, so one wrong setting does not hide the other two.
  static void ExpectSettingsOf(const ParseCase& c, const WatchdogSettings& settings) {
    EXPECT_EQ(settings.parameters, c.parameters);
    EXPECT_EQ(settings.cpuThreshold, c.cpu);
    EXPECT_EQ(settings.timeWindowMs, c.time);
  }
};

TEST_P(ParseConfigTest, GivesTheSettings) {
  const ParseCase& c = GetParam();
  // Starts from the defaults, which is why a file without keys is expected to give an empty text
  // and two zeros.
  WatchdogSettings settings;
  ParseConfig(c.file, settings);
  ExpectSettingsOf(c, settings);
}

// The same bytes fed one at a time, so every line end and CR LF pair falls
// across a boundary.
TEST_P(ParseConfigTest, GivesTheSameSettingsFedByteByByte) {
  const ParseCase& c = GetParam();
  WatchdogSettings settings;
  ConfigParser parser(settings);
  // The view points at the loop's own copy of the byte, which is gone after this turn. The parser
  // therefore has to copy what it wants to keep of a line.
  for (const char byte : c.file) parser.Feed(std::string_view(&byte, 1));
  parser.Finish();
  ExpectSettingsOf(c, settings);
}

using namespace std::string_literals;

// With the 12 characters of the key and its two spaces this makes a line of 3,000 before the line
// feed. The first piece holds 2,499 of them, so 2,499 - 12 = 2,487 x's survive; the rest begins
// with no key and is dropped.
const std::string kLong3000 = std::string(2988, 'x');

// The PARAMETERS text is cut by position, not by word: it runs from the 13th character through the
// line feed. With one space after the key, the dash of "-jar x" is the 12th character and is lost;
// with three blanks before the key, the 13th is its final S. The URL is joined to the end of that
// text wherever its line stands, with nothing in between, so "p" and "u" give "pu" when the
// PARAMETERS line has no line feed. Numbers follow the last line of their key, even if that line
// has no value and so gives 0.
INSTANTIATE_TEST_SUITE_P(
    Files, ParseConfigTest,
    testing::Values(
        ParseCase{"empty", "", "", 0, 0},
        ParseCase{"all_keys", "TIME 5000\nCPU 85\nPARAMETERS  -jar app.jar\nURL http://h/x\n",
                  "-jar app.jar\nhttp://h/x", 85, 5000},
        ParseCase{"keys_after_blanks_and_tabs", "  TIME 400\n\t CPU\t90\n", "", 90, 400},
        ParseCase{"time_without_value_resets", "TIME 5000\nTIME\n", "", 0, 0},
        ParseCase{"cpu_without_value_resets", "CPU 50\nCPU   \n", "", 0, 0},
        ParseCase{"last_repeat_wins", "CPU 10\nCPU 20\nURL a\nURL b\n", "b", 20, 0},
        ParseCase{"other_case_and_equals_ignored", "CPU 30\ncpu 40\nCPU=50\nTime 7\n", "", 30, 0},
        ParseCase{"unknown_and_blank_lines", "\n   \n# CPU 40\nCPUX 5\nfoo bar\n", "", 0, 0},
        ParseCase{"signs_and_suffixes", "CPU -5\nTIME 5000ms\n", "", -5, 5000},
        ParseCase{"plus_sign_and_percent", "CPU +7%\n", "", 7, 0},
        ParseCase{"letters_give_zero", "CPU 10\nCPU high\nTIME -\n", "", 0, 0},
        ParseCase{"further_words_ignored", "CPU 60 70\n", "", 60, 0},
        ParseCase{"parameters_two_spaces", "PARAMETERS  -Xmx1g  -jar \"a b.jar\"  \n",
                  "-Xmx1g  -jar \"a b.jar\"  \n", 0, 0},
        ParseCase{"parameters_one_space_loses_first", "PARAMETERS -jar x\n", "jar x\n", 0, 0},
        ParseCase{"parameters_tab_and_space", "PARAMETERS\t -jar x\n", "-jar x\n", 0, 0},
        ParseCase{"parameters_last_line_without_lf", "PARAMETERS  -jar x", "-jar x", 0, 0},
        ParseCase{"parameters_exactly_twelve", "PARAMETERS  ", "", 0, 0},
        ParseCase{"parameters_key_alone", "PARAMETERS\n", "", 0, 0},
        ParseCase{"parameters_indented_starts_earlier", "   PARAMETERS  -jar x\n", "S  -jar x\n", 0,
                  0},
        ParseCase{"short_parameters_after_long_line", "PARAMETERS  a-long-text-here\nPARAMETERS\n",
                  "", 0, 0},
        ParseCase{"parameters_with_zero_byte", "PARAMETERS  ab\0cd\n"s, "ab", 0, 0},
        ParseCase{"zero_byte_hides_the_value", "CPU \0 40\n"s, "", 0, 0},
        ParseCase{"crlf_read_as_lf", "CPU 20\r\nPARAMETERS  -jar x\r\nURL u\r\n", "-jar x\nu", 20,
                  0},
        ParseCase{"lone_cr_kept", "PARAMETERS  a\rb\n", "a\rb\n", 0, 0},
        ParseCase{"cr_at_end_kept", "PARAMETERS  a\r", "a\r", 0, 0},
        ParseCase{"url_alone", "URL http://h:8080/x extra\n", "http://h:8080/x", 0, 0},
        ParseCase{"url_before_parameters", "URL u\nPARAMETERS  p\n", "p\nu", 0, 0},
        ParseCase{"url_after_last_line_without_lf", "URL u\nPARAMETERS  p", "pu", 0, 0},
        ParseCase{"ctrl_z_ends_data", "CPU 20\n\x1ATIME 300\nCPU 40\n", "", 20, 0},
        ParseCase{"ctrl_z_mid_line",
                  "CPU 2\x1A"
                  "5\n",
                  "", 2, 0},
        // 2,999 characters and a line feed: pieces of 2,499 and 501 characters.
        ParseCase{"long_parameters_line_cut", "PARAMETERS  " + kLong3000 + "\nCPU 9\n",
                  std::string(2499 - 12, 'x'), 9, 0},
        ParseCase{"second_piece_counts_when_a_key", "URL " + std::string(2495, 'u') + "CPU 33\n",
                  std::string(2495, 'u'), 33, 0},
        ParseCase{"utf8_mark_skipped", "\xEF\xBB\xBFTIME 3000\r\nCPU 5\r\n", "", 5, 3000},
        ParseCase{"utf8_mark_alone", "\xEF\xBB\xBF", "", 0, 0},
        ParseCase{"part_of_a_mark_is_text", "\xEF\xBBTIME 3000\nCPU 5\n", "", 5, 0},
        ParseCase{"mark_later_is_text", "CPU 5\n\xEF\xBB\xBFTIME 300\n", "", 5, 0},
        ParseCase{"utf16_reads_as_nothing", "T\0I\0M\0E\0 \0003\0\r\0\n\0C\0P\0U\0 \0005\0"s, "", 0,
                  0},
        ParseCase{"line_of_exactly_2499_with_lf", "PARAMETERS  " + std::string(2486, 'y') + "\n",
                  std::string(2486, 'y') + "\n", 0, 0}),
    [](const testing::TestParamInfo<ParseCase>& param) { return std::string(param.param.name); });

// What a file without TIME or PARAMETERS is told once it has been read.
const std::string kNoTime =
    "config.dat has no TIME line, so TIME is 0, less than one 200 ms sample: no dump will ever "
    "be asked for";
// Expected after kNoTime wherever both are told. The lists are compared as vectors, so a change in
// that order fails the tests.
const std::string kNoParameters = "config.dat has no PARAMETERS line: no JVM will be started";

// What a line of URL read in two pieces is told.
const std::string kUrlLineInPieces =
    "config.dat line 1: the line is 2505 characters long, more than a line can hold (2499 with "
    "its line feed): it is read in 2 pieces, each as a line of its own; read as a key: piece 1 "
    "(URL)";

// Each mistake a person makes in config.dat is told once with its line; the
// settings stay as the reading rules give them.
TEST(ConfigWarningsTest, TellsOfLinesThatDoNotMeanWhatTheySeem) {
  // An empty list means that nothing may be told. Warnings about lines come first, then those
  // about missing keys. A misspelt "Time" does not count as TIME, so the missing TIME is told as
  // well, while a misplaced PARAMETERS text still counts as given. A UTF-16 file gets its one
  // warning and none about missing keys. In the long-line case the warning for "Cpu" precedes the
  // one about the length, which is known only when the line ends.
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"TIME 3000\nCPU 70\nPARAMETERS  java -cp . Main\nTHREADS 5\nSCOPE container\n", {}},
      {"# PARAMETERS java\n\n  \nURL u\n", {kNoTime, kNoParameters}},
      {"TIME 3000\nPARAMETERS java -cp . Main\n",
       {"config.dat line 2: the PARAMETERS text starts at the line's 13th character, so \"ava -cp "
        ". Main\" will be run; write PARAMETERS, two spaces, then the command line"}},
      {"PARAMETERS\tjava\r\n",
       {"config.dat line 1: the PARAMETERS text starts at the line's 13th character, so \"ava\" "
        "will be run; write PARAMETERS, two spaces, then the command line",
        kNoTime}},
      {" PARAMETERS  java\n",
       {"config.dat line 1: the PARAMETERS text starts at the line's 13th character, so \" java\" "
        "will be run; write PARAMETERS, two spaces, then the command line",
        kNoTime}},
      {"Time 3000\ncpu 70\nThreads 2\n",
       {"config.dat line 1: \"Time\" is ignored: keys are written in capitals, TIME",
        "config.dat line 2: \"cpu\" is ignored: keys are written in capitals, CPU",
        "config.dat line 3: \"Threads\" is ignored: keys are written in capitals, THREADS", kNoTime,
        kNoParameters}},
      {"CPU 5\nJAVA_HOME /opt/jdk\njava_home /x\n",
       {"config.dat line 2: JAVA_HOME is not read from config.dat: set it in the environment the "
        "watchdog starts in",
        "config.dat line 3: JAVA_HOME is not read from config.dat: set it in the environment the "
        "watchdog starts in",
        kNoTime, kNoParameters}},
      {"\xFF\xFET\0I\0M\0E\0 \0003\0\r\0\n\0"s,
       {"config.dat is saved as UTF-16, which reads as no settings at all: save it as ANSI or "
        "UTF-8"}},
      {"\0T\0I\0M\0E\0 \0003\0\r\0\n"s,
       {"config.dat is saved as UTF-16, which reads as no settings at all: save it as ANSI or "
        "UTF-8"}},
      // The line of a long line's second piece is still its own.
      {"URL " + std::string(2495, 'u') + "Cpu 33\nTime 4\n",
       {"config.dat line 1: \"Cpu\" is ignored: keys are written in capitals, CPU",
        kUrlLineInPieces,
        "config.dat line 2: \"Time\" is ignored: keys are written in capitals, TIME", kNoTime,
        kNoParameters}},
  };
  for (const auto& [file, warnings] : cases) {
    // One more than the file's size sends it all in a single Feed and stays above zero even for an
    // empty file. A size of one puts a boundary inside each key, number and CR LF pair.
    for (const std::size_t piece : {file.size() + 1, std::size_t{1}}) {
      EXPECT_EQ(WarningsFedInPieces(file, piece), warnings) << file;
    }
  }
}

// A line longer than a line can hold is read in pieces, each as a line of
// its own; it is told once, with its number and length, naming the pieces
// read as keys, and for PARAMETERS where a longer command line goes.
TEST(ConfigWarningsTest, ALineReadInPiecesIsToldOnce) {
  // Builds the expected warning from its numbers. `length` leaves out the line feed, while the
  // limit of 2,499 includes it: 12 + 2,487 characters count as 2,499, yet with their line feed
  // they need a second piece. `parameters` is true when any of the pieces was read as PARAMETERS,
  // not just the first.
  const auto told = [](int line, std::size_t length, int pieces, const std::string& keys,
                       bool parameters) {
    return "config.dat line " + std::to_string(line) + ": the line is " + std::to_string(length) +
           " characters long, more than a line can hold (2499 with its line feed): it is read "
           "in " +
           std::to_string(pieces) + " pieces, each as a line of its own" +
           (keys.empty() ? "" : "; read as a key: " + keys) +
           (parameters ? "; a longer command line goes into a JDK argument file: PARAMETERS  "
                         "java @FILE"
                       : "");
  };
  // The number of pieces is the length, plus one if there is a line feed, divided by 2,499 and
  // rounded up. At the end of a file 4,998 characters fill exactly two pieces and 4,999 need
  // three. A CR LF pair counts as one character, so the 2,486 y's fit with either line end.
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      // The control: the longest line that is one piece.
      {"PARAMETERS  " + std::string(2486, 'y') + "\n", {}},
      {"PARAMETERS  " + std::string(2486, 'y') + "\r\n", {}},
      {"URL " + std::string(2494, 'u'), {}},
      // Its line feed alone is the second piece.
      {"PARAMETERS  " + std::string(2487, 'y') + "\nCPU 5\n",
       {told(1, 2499, 2, "piece 1 (PARAMETERS)", true)}},
      {"TIME 1\nPARAMETERS  " + std::string(3000, 'y') + "\n",
       {told(2, 3012, 2, "piece 1 (PARAMETERS)", true)}},
      // A key at the start of a later piece is applied, and named.
      {"URL " + std::string(2495, 'u') + "CPU 33\n",
       {told(1, 2505, 2, "piece 1 (URL), piece 2 (CPU)", false)}},
      {"URL " + std::string(2495, 'u') + "PARAMETERS  java\n",
       {told(1, 2515, 2, "piece 1 (URL), piece 2 (PARAMETERS)", true)}},
      // A comment's later pieces are no comment.
      {"#" + std::string(2498, '#') + "TIME 5\n", {told(1, 2505, 2, "piece 2 (TIME)", false)}},
      // Three pieces; the file's end after a full piece, or within one.
      {"URL " + std::string(6000, 'u') + "\n", {told(1, 6004, 3, "piece 1 (URL)", false)}},
      {"URL " + std::string(2495, 'u'), {}},
      {"URL " + std::string(2496, 'u'), {told(1, 2500, 2, "piece 1 (URL)", false)}},
      {"URL " + std::string(4994, 'u'), {told(1, 4998, 2, "piece 1 (URL)", false)}},
      {"CPU 1\n\nURL " + std::string(4995, 'u'), {told(3, 4999, 3, "piece 1 (URL)", false)}},
  };
  for (const auto& [file, warnings] : cases) {
    for (const std::size_t piece : {file.size() + 1, std::size_t{1}}) {
      // Made anew for each piece size, so the warnings of the first run are not counted again in
      // the second.
      std::vector<std::string> long_lines;
      // Drops the warnings about a missing TIME or PARAMETERS, so the table can leave those keys
      // out and list just the warnings on length.
      for (const std::string& warning : WarningsFedInPieces(file, piece))
        if (warning.find("characters long") != std::string::npos) long_lines.push_back(warning);
      // The first 40 characters are enough to tell the case; the whole file would fill the failure
      // message with thousands of repeated letters.
      EXPECT_EQ(long_lines, warnings) << file.substr(0, 40) << " fed in pieces of " << piece;
    }
  }
}

// DUMPS takes the rest of its line, blanks inside and all, but not the
// blanks after the key nor the line's end; KEEP is a number as CPU is. Both
// fed whole and a byte at a time.
TEST(DumpsKeysTest, DumpsTakesTheRestOfTheLineAndKeepANumber) {
  // What one file must give for the two keys, together with its complete list of warnings.
  struct Case {
    std::string file;
    std::string folder;
    // Stays at the default of 50 when no KEEP line is read. A KEEP without digits does change it,
    // to 0.
    std::int32_t keep;
    // Tells that the key was seen, not that it named a folder: a bare DUMPS line sets it and
    // leaves the folder empty.
    bool dumpsGiven;
    bool keepGiven;
    std::vector<std::string> warnings;
  };
  // Blanks at the end of a folder's name are kept, as in "My Dumps  ", but a lone CR at the end of
  // the file is removed, unlike in PARAMETERS. A zero byte ends the name. A later KEEP without
  // digits replaces an earlier 3 with 0, a number too large for 32 bits becomes 2,147,483,647, and
  // a negative one is stored as it is.
  const Case cases[] = {
      {"TIME 3000\n", "", 50, false, false, {kNoParameters}},
      {"DUMPS /var/log/app dumps\n",
       "/var/log/app dumps",
       50,
       true,
       false,
       {kNoTime, kNoParameters}},
      {"  DUMPS \t My Dumps  \r\nKEEP 7\n", "My Dumps  ", 7, true, true, {kNoTime, kNoParameters}},
      {"DUMPS C:\\dumps\r", "C:\\dumps", 50, true, false, {kNoTime, kNoParameters}},
      {"DUMPS a\nDUMPS b\nKEEP 3\nKEEP x\n",
       "b",
       0,
       true,
       true,
       {"config.dat line 4: KEEP \"x\" has no digits: read as 0", kNoTime, kNoParameters}},
      {"KEEP -4\n", "", -4, false, true, {kNoTime, kNoParameters}},
      {"KEEP 99999999999\nDUMPS d\0e\n"s, "d", 2147483647, true, true, {kNoTime, kNoParameters}},
      {"DUMPS\nDUMPS \t\n",
       "",
       50,
       true,
       false,
       {"config.dat line 1: DUMPS names no folder: write DUMPS, then the folder the dumps are "
        "saved in",
        "config.dat line 2: DUMPS names no folder: write DUMPS, then the folder the dumps are "
        "saved in",
        kNoTime, kNoParameters}},
      {"Dumps d\nkeep 3\nDUMPSX d\n",
       "",
       50,
       false,
       false,
       {"config.dat line 1: \"Dumps\" is ignored: keys are written in capitals, DUMPS",
        "config.dat line 2: \"keep\" is ignored: keys are written in capitals, KEEP",
        "config.dat line 3: \"DUMPSX\" is no key of config.dat and is ignored: did you mean DUMPS?",
        kNoTime, kNoParameters}},
  };
  for (const Case& c : cases) {
    for (const std::size_t piece : {c.file.size() + 1, std::size_t{1}}) {
      // Fresh for both piece sizes; otherwise values left by the first run could hide a key that
      // the second run missed.
      WatchdogSettings settings;
      ConfigParser parser(settings);
      for (std::size_t i = 0; i < c.file.size(); i += piece)
        parser.Feed(std::string_view(c.file).substr(i, piece));
      // Has to come before the comparisons: the line "DUMPS C:\dumps" followed by a lone CR has no
      // line feed, so it is complete only here.
      parser.Finish();
      EXPECT_EQ(settings.dumpsFolder, c.folder) << c.file;
      EXPECT_EQ(settings.dumpsGiven, c.dumpsGiven) << c.file;
      EXPECT_EQ(settings.keep, c.keep) << c.file;
      EXPECT_EQ(settings.keepGiven, c.keepGiven) << c.file;
      EXPECT_EQ(parser.warnings(), c.warnings) << c.file;
    }
  }
}

// The fake stands in for both platform arguments, so the file is read from it and the warnings are
// recorded in it.
TEST(ConfigWarningsTest, ReadConfigFileTellsThemOnTheErrorStream) {
  platform::FakePlatform platform;
  // With a single space after PARAMETERS the j is the 12th character, so the text kept is "ava".
  // The UTF-8 mark in front must neither spoil the TIME key nor shift the line numbers.
  platform.files["./config.dat"] = "\xEF\xBB\xBFTIME 3000\nPARAMETERS java\n";
  WatchdogSettings settings;
  ASSERT_TRUE(ReadConfigFile(platform, platform, settings));
  EXPECT_EQ(settings.timeWindowMs, 3000);
  EXPECT_EQ(settings.parameters, "ava\n");
  // An ASSERT, because the next line indexes the list and must not run if it is empty.
  ASSERT_EQ(platform.EventsOf("warn").size(), 1u);
  // rfind with position 0 can match at the start alone, which makes this a test of the prefix; the
  // full wording is compared in the tests above.
  EXPECT_EQ(platform.EventsOf("warn")[0].rfind("config.dat line 2: the PARAMETERS text", 0), 0u);
}

// A file's warnings stop after 20, then one line counts the rest by kind:
// the settings as a whole are counted among them, and all are counted for
// --check.
TEST(ConfigWarningsTest, AFileTellsTwentyWarningsAndCountsTheRest) {
  // The expected text begins with the name of the file that was read, so it differs from the
  // config.dat messages even for the same mistake.
  const auto unknown = [](int line) {
    return "s.dat line " + std::to_string(line) +
           ": \"TMIE\" is no key of config.dat and is ignored: did you mean TIME?";
  };
  const std::string noTime =
      "s.dat has no TIME line, so TIME is 0, less than one 200 ms sample: no dump will ever be "
      "asked for";
  const std::string noParameters = "s.dat has no PARAMETERS line: no JVM will be started";
  struct Case {
    // At least 18 in each case, since the loop below compares the first 18 told lines with this
    // kind of warning.
    int faulty;        // lines "TMIE 5", before "CPU 5x" and "Cpu 7"
    bool extra;        // whether those two follow
    // Counts the closing summary too, so it is at most 21: 20 warnings and the line that sums up
    // the rest.
    std::size_t told;  // lines told
    std::size_t all;   // warnings there were
    std::string at19;  // the 19th line told
    std::string last;  // the last line told
  };
  const std::string number =
      "s.dat line 19: CPU \"5x\" has \"x\" after its digits: read as 5 (only % may follow them)";
  // Without the two extra lines a file has `faulty` + 2 warnings, as TIME and PARAMETERS are both
  // missing; with them it has two more. For 100,000 faulty lines that is 100,004. Twenty are
  // shown, all of them unknown keys, so 99,980 of that kind remain, and with one key in the wrong
  // case, one faulty number and two missing settings the summary comes to 99,984.
  const Case cases[] = {
      // 20 warnings: told as they always were.
      {18, false, 20, 20, noTime, noParameters},
      {19, false, 21, 21, unknown(19),
       "s.dat has 1 more warning, not shown: 1 setting that never leads to a dump or a JVM"},
      {18, true, 21, 22, number,
       "s.dat has 2 more warnings, not shown: 2 settings that never lead to a dump or a JVM"},
      {100000, true, 21, 100004, unknown(19),
       "s.dat has 99984 more warnings, not shown: 99980 unknown keys, 1 key not in capitals, 1 "
       "faulty number, 2 settings that never lead to a dump or a JVM"},
  };
  for (const Case& c : cases) {
    // A new fake for each case, since the events recorded for an earlier file would be counted
    // with this one's.
    platform::FakePlatform platform;
    std::string file;
    for (int i = 0; i < c.faulty; ++i) file += "TMIE 5\n";
    if (c.extra) file += "CPU 5x\nCpu 7\n";
    platform.files["s.dat"] = file;
    WatchdogSettings settings;
    // Receives the number of warnings there were, shown or not, and leaves out the summary line,
    // which `told` includes.
    std::size_t warned = 0;
    ASSERT_TRUE(ReadSettingsFile(platform, platform, "s.dat", settings, &warned)) << c.faulty;
    // "CPU 5x" is read as 5 in spite of its warning, and "Cpu 7" after it must not replace that
    // value.
    EXPECT_EQ(settings.cpuThreshold, c.extra ? 5 : 0) << c.faulty;
    EXPECT_EQ(warned, c.all) << c.faulty;
    const std::vector<std::string> told = platform.EventsOf("warn");
    // Stops the test when the count is wrong, as the lines below index up to the 19th entry.
    ASSERT_EQ(told.size(), c.told) << c.faulty;
    for (std::size_t i = 0; i < 18; ++i)
      EXPECT_EQ(told[i], unknown(static_cast<int>(i) + 1)) << c.faulty;
    EXPECT_EQ(told[18], c.at19) << c.faulty;
    EXPECT_EQ(told.back(), c.last) << c.faulty;
  }
  // config.dat is bounded alike.
  platform::FakePlatform platform;
  std::string file;
  for (int i = 0; i < 30; ++i) file += "TMIE 5\n";
  // Both keys are present and well formed here, so the warnings are the 30 unknown keys alone: 20
  // told and 10 summed up.
  platform.files["./config.dat"] = file + "TIME 3000\nPARAMETERS  java\n";
  WatchdogSettings settings;
  ASSERT_TRUE(ReadConfigFile(platform, platform, settings));
  ASSERT_EQ(platform.EventsOf("warn").size(), 21u);
  EXPECT_EQ(platform.EventsOf("warn").back(),
            "config.dat has 10 more warnings, not shown: 10 unknown keys");
}

// One sign may stand before the digits, and reading stops at the first character that is no digit:
// "5000ms" gives 5000, while "+-3" has no digit after its sign and gives 0. A value outside the
// 32-bit range goes to the nearest end of it instead of wrapping round.
TEST(ToInt32Test, FollowsTheDecimalRuleAndClamps) {
  struct {
    const char* word;
    std::int32_t value;
  } const cases[] = {
      {"", 0},
      {"85", 85},
      {"-5", -5},
      {"+7", 7},
      {"5000ms", 5000},
      {"x12", 0},
      {"-", 0},
      {"+-3", 0},
      {"007", 7},
      {"2147483647", std::numeric_limits<std::int32_t>::max()},
      {"2147483648", std::numeric_limits<std::int32_t>::max()},
      {"-2147483648", std::numeric_limits<std::int32_t>::min()},
      {"-2147483649", std::numeric_limits<std::int32_t>::min()},
      {"99999999999999999999999999", std::numeric_limits<std::int32_t>::max()},
  };
  // The quotes make the case of the empty word visible in a failure message.
  for (const auto& c : cases) EXPECT_EQ(ToInt32(c.word), c.value) << '"' << c.word << '"';
}

// KEEPBYTES: digits and a unit of 1024s; what the rule passes over is told,
// and the echo shows the count with its largest unit.
TEST(ToBytesTest, ReadsDigitsAndAUnitAndTellsWhatItPassesOver) {
  // The value a count too large for 64 bits is clamped to. 17179869184 is 2 to the 34th, and times
  // 2 to the 30th that is 2 to the 64th, one more than this.
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  struct {
    const char* word;
    std::uint64_t bytes;
    // Null where the word is read without complaint. A count that is clamped counts as such, so it
    // brings no message.
    const char* problem;
    // The text for the number of bytes, not for the word as written: "2048m" comes back as "2g".
    // The clamped maximum is odd, so no unit divides it and it is shown digit by digit.
    const char* echoed;
  } const cases[] = {
      {"1g", 1ULL << 30U, nullptr, "1g"},
      {"1G", 1ULL << 30U, nullptr, "1g"},
      {"500m", 500ULL << 20U, nullptr, "500m"},
      {"1536k", 1536ULL << 10U, nullptr, "1536k"},
      {"2048m", 2ULL << 30U, nullptr, "2g"},
      {"100", 100, nullptr, "100"},
      {"0", 0, nullptr, "0"},
      {"1gb", 1ULL << 30U,
       "KEEPBYTES \"1gb\" has \"b\" after its unit: read as 1g (only k, m or g may "
       "follow them)",
       "1g"},
      {"5t", 5,
       "KEEPBYTES \"5t\" has \"t\" after its digits: read as 5 (only k, m or g may follow "
       "them)",
       "5"},
      {"-1g", 0, "KEEPBYTES \"-1g\" has no digits: read as 0 (no bound)", "0"},
      {"", 0, "KEEPBYTES has no value: read as 0 (no bound)", "0"},
      {"99999999999999999999g", kMax, nullptr, "18446744073709551615"},
      {"17179869184g", kMax, nullptr, "18446744073709551615"},
  };
  for (const auto& c : cases) {
    // Declared inside the loop so that a message from one word cannot be taken for the next one's.
    std::optional<std::string> problem;
    EXPECT_EQ(ToBytes("KEEPBYTES", c.word, problem), c.bytes) << c.word;
    // Both sides turn "no message" into a dash, because comparing a string with a null char
    // pointer would be undefined behaviour.
    EXPECT_EQ(problem.value_or("-"), c.problem != nullptr ? c.problem : "-") << c.word;
    EXPECT_EQ(BytesText(c.bytes), c.echoed) << c.word;
  }
}

// Without the key the bound is 1 GiB where KEEP keeps a number of files,
// none where it keeps all; given, it is what it says (0: none).
TEST(ToBytesTest, TheBoundInForce) {
  WatchdogSettings settings;
  // Nothing has been read yet: keep is at its default of 50, a number of files, so the default
  // bound applies.
  EXPECT_EQ(KeepBytesInForce(settings), 1ULL << 30U);
  settings.keep = 0;
  EXPECT_EQ(KeepBytesInForce(settings), 0U);
  settings.keep = -3;
  EXPECT_EQ(KeepBytesInForce(settings), 0U);
  // A given KEEPBYTES holds even though KEEP 0 alone would mean no bound.
  ParseConfig("KEEP 0\nKEEPBYTES 500m\n", settings);
  EXPECT_EQ(KeepBytesInForce(settings), 500ULL << 20U);
  ParseConfig("KEEPBYTES 0\n", settings);
  // Reading again into the same settings leaves a key that the new text does not name as it was; a
  // reset would have brought keep back to 50.
  EXPECT_EQ(settings.keep, 0);
  EXPECT_EQ(KeepBytesInForce(settings), 0U);
}

// GoogleTest builds a new fixture for each test, so files, environment and events set in one test
// are not seen in another.
class ReadConfigFileTest : public testing::Test {
 protected:
  platform::FakePlatform platform;
  WatchdogSettings settings;
};

TEST_F(ReadConfigFileTest, BuildsTheCommandPathFromJavaHome) {
  // The file has to exist, or ReadConfigFile would return false and leave the command path empty.
  platform.files["./config.dat"] = "CPU 1\n";
  struct {
    // Empty optional for a variable that is not set, which is different from one set to empty
    // text: the first gives "(null)" in front of the suffix, the second nothing at all.
    std::optional<std::string> javaHome;
    const char* suffix;
    std::string commandPath;
  } const cases[] = {
      {"/usr/lib/jvm/java-17", "/bin/java", "/usr/lib/jvm/java-17/bin/java"},
      {"C:\\Java\\jdk", "/bin/java.exe", "C:\\Java\\jdk/bin/java.exe"},
      {"C:\\Java\\jdk\\", "/bin/java.exe", "C:\\Java\\jdk\\/bin/java.exe"},
      {"", "/bin/java.exe", "/bin/java.exe"},
      {std::nullopt, "/bin/java.exe", "(null)/bin/java.exe"},
      {std::nullopt, "/bin/java", "(null)/bin/java"},
      // Longer than the 2,499 characters of the original field: kept whole.
      {std::string(100000, 'j'), "/bin/java", std::string(100000, 'j') + "/bin/java"},
  };
  for (const auto& c : cases) {
    // Removes the JAVA_HOME of the case before; the cases with an unset variable would otherwise
    // see it.
    platform.environment.clear();
    if (c.javaHome) platform.environment["JAVA_HOME"] = *c.javaHome;
    platform.launcherSuffix = c.suffix;
    // A separate object for each case, so that a path left by the previous one cannot pass for
    // this one's.
    WatchdogSettings read;
    ASSERT_TRUE(ReadConfigFile(platform, platform, read));
    EXPECT_EQ(read.commandPath, c.commandPath);
    EXPECT_EQ(read.cpuThreshold, 1);
  }
}

TEST_F(ReadConfigFileTest, MissingFileIsToldAndNothingIsFilled) {
  // Set so that the empty command path below shows that the missing file ended the work, not a
  // missing variable.
  platform.environment["JAVA_HOME"] = "/jdk";
  EXPECT_FALSE(ReadConfigFile(platform, platform, settings));
  EXPECT_EQ(platform.EventsOf("message"),
            std::vector<std::string>{"Could not open config.dat file."});
  EXPECT_EQ(settings.commandPath, "");
  EXPECT_TRUE(platform.output.empty());
}

TEST_F(ReadConfigFileTest, ReadsLargeFilesAcrossBufferBoundaries) {
  // Many lines of filler, the keys at the end: the reader streams through.
  std::string file;
  while (file.size() < std::size_t{300} * 1024) file += "filler line that is ignored\r\n";
  // The last line has no line feed, so its URL is taken only if the reader also finishes the line
  // that the end of the file cuts off.
  file += "PARAMETERS  -jar big.jar\r\nCPU 77\r\nURL u";
  platform.files["./config.dat"] = file;
  ASSERT_TRUE(ReadConfigFile(platform, platform, settings));
  EXPECT_EQ(settings.parameters, "-jar big.jar\nu");
  EXPECT_EQ(settings.cpuThreshold, 77);
}

TEST_F(ReadConfigFileTest, ReadErrorKeepsWhatWasReadBefore) {
  platform.files["./config.dat"] = "CPU 40\nTIME 800\nURL u\n";
  // "CPU 40" and its line feed are 7 bytes, so the TIME and URL lines are never delivered.
  platform.readErrorAfter = 7;  // just after the CPU line
  // An error in mid-file still counts as success, unlike a file that cannot be opened, so the
  // caller goes on with the settings read so far.
  ASSERT_TRUE(ReadConfigFile(platform, platform, settings));
  EXPECT_EQ(settings.cpuThreshold, 40);
  EXPECT_EQ(settings.timeWindowMs, 0);
  EXPECT_EQ(settings.parameters, "");
}

}  // namespace
