/*
 * Checks the warning helpers with tables of cases, each test looping over its own array and
 * streaming the case's input into the failure message. Optional results are compared through
 * value_or(""), so one string column can hold both the expected text and the expected absence. The
 * last test instead replays a sequence of Add calls and compares the complete output of Lines.
 */
#include "watchdog/config_warnings.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace {

// The pairs separate the kinds of edit: "ABCD" to "BADC" is two independent swaps, while "LIFE" to
// "TIME" is two changed letters. The empty strings exercise the first row and the first column
// alone.
TEST(EditDistanceTest, CountsInsertionsDeletionsChangesAndSwaps) {
  struct Case {
    const char* a;
    const char* b;
    std::size_t distance;
  };
  const Case cases[] = {
      {"", "", 0},
      {"TIME", "TIME", 0},
      {"", "CPU", 3},
      {"CPU", "", 3},
      {"time", "TIME", 0},
      {"TMIE", "TIME", 1},
      {"CPU:", "CPU", 1},
      {"THREAD", "THREADS", 1},
      {"SCOPES", "SCOPE", 1},
      {"TIMX", "TIME", 1},
      {"PARAMETER", "PARAMETERS", 1},
      {"KEPE", "KEEP", 1},
      {"ABCD", "BADC", 2},
      {"LIFE", "TIME", 2},
      {"URL", "CPU", 3},
      {"XYZ", "TIME", 4},
      {"LIFETIM", "LIFETIME", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EditDistance(c.a, c.b), c.distance) << c.a << " " << c.b;
    // Turning the arguments round exchanges letters put in with letters taken out, which cost the
    // same. With unequal lengths this also catches a mix-up of the table's rows and columns.
    EXPECT_EQ(EditDistance(c.b, c.a), c.distance) << c.b << " " << c.a;
  }
}

TEST(ClosestKeyTest, NamesANearKeyOnly) {
  // A fixed list, not ConfigKeyNames(), so a new row in the key table does not change what these
  // words should match.
  constexpr std::array<std::string_view, 11> keys = {"TIME",     "CPU",   "PARAMETERS", "URL",
                                                     "THREADS",  "SCOPE", "DUMPS",      "KEEP",
                                                     "LIFETIME", "PAUSE", "SAMPLES"};
  struct Case {
    const char* word;
    const char* closest;  // empty: none
  };
  // The words without a match mark the limits: "TIMEOUT" is 3 from "TIME", which allows 1, and
  // "PARAM" is 5 from "PARAMETERS", which allows 3. "PARAMETRES" passes because its swap counts as
  // one edit.
  const Case cases[] = {
      {"TMIE", "TIME"},
      {"CPU:", "CPU"},
      {"THREAD", "THREADS"},
      {"SCOPES", "SCOPE"},
      {"PARAMTERS", "PARAMETERS"},
      {"PARAMETRES", "PARAMETERS"},
      {"SAMPLE", "SAMPLES"},
      {"PAUSES", "PAUSE"},
      {"LIFE", ""},
      {"FOO", ""},
      {"CP", "CPU"},
      {"XX", ""},
      {"TIMES", "TIME"},
      {"TIMEOUT", ""},
      {"URI", "URL"},
      {"ABC", ""},
      {"DUMP_DIR", ""},
      {"JAVA", ""},
      {"LIFETIMES", "LIFETIME"},
      {"PARAM", ""},
  };
  for (const Case& c : cases) {
    const std::optional<std::string_view> closest = ClosestKey(c.word, keys);
    EXPECT_EQ(closest.value_or(""), std::string_view(c.closest)) << c.word;
  }
}

TEST(NumberValueProblemTest, TellsWhatTheValueWasReadAs) {
  struct Case {
    const char* key;
    const char* value;
    const char* unit;
    std::int32_t readAs;
    const char* problem;  // empty: none
  };
  // readAs is an input that should reappear in the message, so each row supplies the value itself.
  // "-5" is no problem here, because the function looks at the form of a value and not at its
  // range. THREADS has an empty unit, so its message ends without the hint about what may follow.
  const Case cases[] = {
      {"TIME", "3000", "ms", 3000, ""},
      {"TIME", "3000ms", "ms", 3000, ""},
      {"TIME", "-5", "ms", -5, ""},
      {"CPU", "+70%", "%", 70, ""},
      {"TIME", "3s", "ms", 3,
       "TIME \"3s\" has \"s\" after its digits: read as 3 (only ms may follow them)"},
      {"TIME", "3000MS", "ms", 3000,
       "TIME \"3000MS\" has \"MS\" after its digits: read as 3000 (only ms may follow them)"},
      {"CPU", "70%%", "%", 70,
       "CPU \"70%%\" has \"%%\" after its digits: read as 70 (only % may follow them)"},
      {"CPU", "70ms", "%", 70,
       "CPU \"70ms\" has \"ms\" after its digits: read as 70 (only % may follow them)"},
      {"THREADS", "5%", "", 5, "THREADS \"5%\" has \"%\" after its digits: read as 5"},
      {"THREADS", "five", "", 0, "THREADS \"five\" has no digits: read as 0"},
      {"KEEP", "-", "", 0, "KEEP \"-\" has no digits: read as 0"},
      {"PAUSE", "", "ms", 0, "PAUSE has no value: read as 0"},
      {"PAUSE", "2000ms", "ms", 2000, ""},
  };
  for (const Case& c : cases) {
    const std::optional<std::string> problem = NumberValueProblem(c.key, c.value, c.unit, c.readAs);
    EXPECT_EQ(problem.value_or(""), std::string(c.problem)) << c.key << " " << c.value;
  }
}

// A file's warnings are told up to 20; of more, one line counts the rest by
// kind, the kinds in a fixed order whatever order they came in.
TEST(BoundedWarningsTest, TellsTwentyThenCountsTheRestByKind) {
  using enum WarningKind;
  struct Case {
    const char* what;
    // A list of pairs, not a map, so that one kind can come up again later in the sequence, as it
    // does in "mixed".
    std::vector<std::pair<WarningKind, std::size_t>> added;  // kind, how many, in turn
    const char* leftOut;                                     // empty: none left out
  };
  // In "mixed" the first two entries fill the twenty places, and the remaining counts 3 + 2 + 1 +
  // 1 + 2 + 1 + 1 + 1 make 12. Three kNoDumpOrJvm warnings are added, yet only 2 are counted as
  // left out, since the first of them was shown.
  const Case cases[] = {
      {"none", {}, ""},
      {"one", {{kNumber, 1}}, ""},
      {"twenty", {{kUnknownKey, 20}}, ""},
      {"twenty-one", {{kUnknownKey, 21}}, "f.dat has 1 more warning, not shown: 1 unknown key"},
      {"many",
       {{kUnknownKey, 100000}},
       "f.dat has 99980 more warnings, not shown: 99980 unknown keys"},
      {"the first twenty are not counted by kind",
       {{kNumber, 20}, {kValue, 2}},
       "f.dat has 2 more warnings, not shown: 2 faulty values"},
      {"mixed",
       {{kNumber, 19},
        {kNoDumpOrJvm, 1},
        {kUnknownKey, 3},
        {kNoDumpOrJvm, 2},
        {kParameters, 1},
        {kValue, 1},
        {kNumber, 2},
        {kKeyLetters, 1},
        {kUnknownKey, 1},
        {kEncoding, 1}},
       "f.dat has 12 more warnings, not shown: 4 unknown keys, 1 key not in capitals, 2 faulty "
       "numbers, 1 faulty value, 1 faulty PARAMETERS line, 2 settings that never lead to a dump "
       "or a JVM, 1 file saved as UTF-16"},
  };
  for (const Case& c : cases) {
    BoundedWarnings warnings("f.dat");
    std::vector<std::string> all;
    for (const auto& [kind, count] : c.added) {
      for (std::size_t i = 0; i < count; ++i) {
        // Numbering each text makes them all different, so keeping the wrong twenty, or the right
        // ones in another order, fails the comparison.
        all.push_back("f.dat line " + std::to_string(all.size() + 1) + ": w");
        warnings.Add(kind, all.back());
      }
    }
    EXPECT_EQ(warnings.count(), all.size()) << c.what;
    std::vector<std::string> expected = all;
    // The limit is written out as 20 and not taken from kShown, so changing the constant makes
    // this test fail.
    if (expected.size() > 20) expected.resize(20);
    // The counting line is expected after the kept texts, and not at all when nothing was left
    // out.
    if (*c.leftOut != '\0') expected.emplace_back(c.leftOut);
    EXPECT_EQ(warnings.Lines(), expected) << c.what;
  }
}

}  // namespace
