/*
 * Feeds sequences of samples to NoBreakReason and compares the exact lines it returns. Most
 * sequences use five samples as the window and 90 as the threshold, so a stretch is told at its
 * end from five high samples on, or at the tenth while it goes on. State carries over between
 * calls on one object, which is how the tests check that a reason is not repeated.
 */
#include "watchdog/no_break_reason.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const cpu::ScopeThread kMain{{101, 5}, "main"};
const cpu::ScopeThread kCompiler{{102, 5}, "C2 CompilerThre"};

// One sample of SCOPE thread, CPU 90, TIME 1000 (5 samples) after the
// warm-up: a figure, its thread (none: "-"), whether its break was due.
struct Step {
  std::int32_t usage;
  const cpu::ScopeThread* thread;
  bool due = false;
};

// Keeps only the samples that returned a line, in order, so an expected list shows how many were
// told but not at which sample.
std::vector<std::string> Told(NoBreakReason& reason, const std::vector<Step>& steps,
                              bool warmingUp = false, bool threadScope = true) {
  std::vector<std::string> told;
  for (const Step& step : steps) {
    const std::optional<cpu::ScopeThread> thread =
        step.thread != nullptr ? std::optional(*step.thread) : std::nullopt;
    if (std::optional<std::string> line =
            reason.Sample(step.usage, warmingUp, threadScope, thread, step.due))
      told.push_back(*line);
  }
  return told;
}

const std::string kStayed = "the figure was at or above 90 % for 1000 ms or more with no break: ";
// The ids appear in hex and in decimal: 101 is 0x65 and 102 is 0x66.
const std::string kChanged =
    "SCOPE thread: " + kStayed +
    "its busiest thread changed (last from nid=0x65  nid=101  \"main\" to nid=0x66  nid=102  "
    "\"C2 CompilerThre\"), and a run counts the samples of one thread, starting again when the "
    "busiest thread changes";
const std::string kNamedNone =
    "SCOPE thread: " + kStayed +
    "some of its samples named no thread (the threads had no reading before them, or could not "
    "be read), and such a sample is part of no run";

TEST(NoBreakReasonTest, AStretchAsLongAsTheWindowWithoutABreakSaysWhyWhenItEnds) {
  const Step m{95, &kMain};
  const Step c{95, &kCompiler};
  const Step low{50, nullptr};
  const Step none{100, nullptr};
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> told;
  };
  // In the twice-the-window case the tenth sample is the compiler thread after main, which gives
  // the direction in kChanged; the eleventh changes back, but the stretch is already told. In the
  // last case the second stretch also has five high samples and a change, yet adds no line, while
  // the third gives the other reason.
  const std::vector<Case> cases = {
      {"the busiest thread changed", {m, m, m, c, c, c, low}, {kChanged}},
      {"its first sample named no thread, and its thread's run was one short",
       {none, m, m, m, m, low},
       {kNamedNone}},
      {"shorter than the window", {m, m, c, c, low}, {}},
      {"its break came due: nothing to tell", {none, m, m, m, m, {95, &kMain, true}, low}, {}},
      {"twice the window and going on: told then, not again at its end",
       {m, c, m, c, m, c, m, c, m, c, m, low},
       {kChanged}},
      {"each reason once",
       {m, m, m, c, c, low, c, m, c, m, m, low, none, m, m, m, m, low},
       {kChanged, kNamedNone}},
  };
  for (const Case& test : cases) {
    // A new object for each case, since the told flags would otherwise silence later cases.
    NoBreakReason reason(5, 90, 1000);
    EXPECT_EQ(Told(reason, test.steps), test.told) << test.name;
  }
}

TEST(NoBreakReasonTest, WithinTheWarmUpAnyScopeSaysSoOnce) {
  NoBreakReason reason(5, 90, 1000);
  // Six high samples pass the window of five but not the ten that would tell early, so the line
  // comes only with the low sample in the next call.
  const std::vector<Step> high(6, Step{95, nullptr});
  const std::string warmUp =
      "WARMUP: " + kStayed + "the JVM was within its warm-up, during which no run starts";
  EXPECT_EQ(Told(reason, high, true, false), std::vector<std::string>{});
  EXPECT_EQ(Told(reason, {{50, nullptr}}, true, false), std::vector<std::string>{warmUp});
  // Reaches the tenth high sample, where Why() is asked again and finds the warm-up already told.
  EXPECT_EQ(Told(reason, std::vector<Step>(10, Step{95, nullptr}), true, false),
            std::vector<std::string>{});
  // Without a window (TIME under one sample) no run ever completes: nothing.
  NoBreakReason never(0, 90, 100);
  EXPECT_EQ(Told(never, std::vector<Step>(20, Step{95, nullptr}), true, false),
            std::vector<std::string>{});
}

}  // namespace
