/*
 * Runs the warning against a fake platform with set processor limits and compares the whole text,
 * so that both the figures and the wording are fixed.
 */
#include "watchdog/reachable_threshold.h"

#include <gtest/gtest.h>

#include "support/fake_platform.h"

namespace {

using platform::ProcessLimits;

// 500 thousandths print as 0.5 and cap a thread at 50, which is below the 90 asked for.
const char* const kHalfProcessor =
    "SCOPE thread with CPU 90: the control group of process 301 may use 0.5 processors, so no "
    "thread of it reads more than 50: the rule can never fire; set CPU below that";

TEST(UnreachableThresholdWarningTest, OnlyAThreadUnderLessThanAProcessorFallsShort) {
  struct Case {
    cpu::Scope scope;
    // Without a value the fake's read of the limits fails, and no warning may come of it.
    std::optional<ProcessLimits> limits;
    std::int32_t threshold;
    std::string warning;
  };
  // A first limit of 8 beside a second of 500 gives the same text as 500 alone: the tighter one
  // decides. The cases at 50 and 51 stand on either side of the highest figure.
  const Case cases[] = {
      {cpu::Scope::kThread, ProcessLimits{0, 500}, 90, kHalfProcessor},
      {cpu::Scope::kThread, ProcessLimits{8, 500}, 90, kHalfProcessor},
      {cpu::Scope::kThread, ProcessLimits{0, 500}, 50, ""},  // reachable at its top
      {cpu::Scope::kThread, ProcessLimits{0, 500}, 51,
       "SCOPE thread with CPU 51: the control group of process 301 may use 0.5 processors, so "
       "no thread of it reads more than 50: the rule can never fire; set CPU below that"},
      {cpu::Scope::kThread, ProcessLimits{0, 250}, 30,
       "SCOPE thread with CPU 30: the control group of process 301 may use 0.25 processors, so "
       "no thread of it reads more than 25: the rule can never fire; set CPU below that"},
      // One processor or more: a thread can use all of one.
      {cpu::Scope::kThread, ProcessLimits{1, std::nullopt}, 100, ""},
      {cpu::Scope::kThread, ProcessLimits{0, 1500}, 100, ""},
      {cpu::Scope::kThread, ProcessLimits{}, 95, ""},
      {cpu::Scope::kThread, std::nullopt, 95, ""},  // the limits cannot be read
      {cpu::Scope::kThread, ProcessLimits{0, 500}, 0, ""},
      // The other scopes read a share of what may be used: 100 at most.
      {cpu::Scope::kProcess, ProcessLimits{0, 500}, 90, ""},
      {cpu::Scope::kProcess, ProcessLimits{1, 100}, 100, ""},
      {cpu::Scope::kContainer, ProcessLimits{0, 500}, 90, ""},
      {cpu::Scope::kMachine, ProcessLimits{2, 500}, 90, ""},
  };
  for (const Case& c : cases) {
    // A new fake for each case keeps limits and recorded calls from carrying over.
    platform::FakePlatform fake;
    fake.processLimits = {c.limits};
    EXPECT_EQ(UnreachableThresholdWarning(fake, 301, c.scope, c.threshold), c.warning)
        << cpu::ScopeName(c.scope) << " " << c.threshold;
  }
}

TEST(UnreachableThresholdWarningTest, TheWatchdogsOwnLimitsAreThoseOfTheJvmItStarts) {
  platform::FakePlatform fake;
  fake.processLimits = {ProcessLimits{0, 500}};
  // Process 0 is worded as the watchdog instead of by number; the cap of 50 is below 60.
  EXPECT_EQ(UnreachableThresholdWarning(fake, 0, cpu::Scope::kThread, 60),
            "SCOPE thread with CPU 60: the control group of the watchdog may use 0.5 processors, "
            "so no thread of it reads more than 50: the rule can never fire; set CPU below that");
  // The limits are asked for once, with the 0 passed on unchanged.
  EXPECT_EQ(fake.processLimitsAsked, std::vector<std::uint32_t>{0});
}

}  // namespace
