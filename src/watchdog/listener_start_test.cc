#include "watchdog/listener_start.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_platform.h"
#include "watchdog/dump_keeper.h"
#include "watchdog/monitor.h"

namespace {

// When the rule looks at the listener: only while the break's dump has not
// begun, the listener was down at the break, and from 1 s to 10 s after it
// (also across the tick count's wrap).
TEST(ListenerStartRuleTest, LooksOnlyWhileTheDumpIsAwaitedFromOneToTenSeconds) {
  struct Case {
    bool upAtBreak;
    std::uint32_t sentAt;
    std::uint32_t since;
    bool awaited;
    bool due;
  };
  const std::uint32_t nearWrap = 0xFFFF'FF00u;
  for (const Case& c : std::vector<Case>{
           {false, 5000, kListenerLookAfterMs - 1, true, false},
           {false, 5000, kListenerLookAfterMs, true, true},
           {false, nearWrap, kListenerLookAfterMs + 200, true, true},
           {false, 5000, kNoDumpMs - 1, true, true},
           {false, 5000, kNoDumpMs, true, false},
           {false, 5000, kListenerLookAfterMs, false, false},
           {true, 5000, kListenerLookAfterMs, true, false},
       }) {
    ListenerStartRule rule;
    EXPECT_FALSE(rule.LookDue(c.sentAt + c.since, c.awaited)) << "no break yet";
    rule.BreakSent(c.sentAt, c.upAtBreak);
    EXPECT_EQ(rule.LookDue(c.sentAt + c.since, c.awaited), c.due)
        << c.upAtBreak << " " << c.sentAt << " " << c.since << " " << c.awaited;
  }
}

// A break's SIGQUIT that the JVM took to start its attach listener (down at
// the break, up after it) brings no dump: with the dump still awaited 1 s
// after the break, the break goes out once more, told once, and is no break
// of its own (no cause, no count); the next break comes once the dump has
// begun. The controls: a listener up at the break, one that stays down, and
// a dump that began, send nothing more.
TEST(ListenerStartTest, ABreakTheListenersStartTookGoesOutAgain) {
  struct Case {
    const char* what;
    std::deque<bool> listenerUp;  // at the break, then at each look
    std::size_t dumpBegunAt;      // the sample from which no dump is awaited
    std::vector<std::size_t> breaks;
    std::size_t notes;
  };
  // Samples every 200 ms; TIME 600: due at samples 2, 5, 8, 11 (counted from
  // 0). The break at 2 goes out at tick 600, so the look is due at sample 7
  // (tick 1600).
  for (const Case& c : std::vector<Case>{
           {"taken by the listener's start", {false, true}, 9, {2, 7, 11}, 1},
           {"the listener up at the break", {true}, 9, {2, 11}, 0},
           {"the listener stays down", {false}, 9, {2, 11}, 0},
           {"the dump began", {false, true}, 4, {2, 5, 8, 11}, 0},
       }) {
    platform::FakePlatform platform;
    platform.attachListenerUp = c.listenerUp;
    WatchdogSettings settings;
    settings.timeWindowMs = 600;
    settings.cpuThreshold = 50;
    TargetProcess target;
    target.processId = 777;
    Monitor monitor(platform, platform, platform, settings, target);
    std::vector<std::size_t> breaks;
    std::vector<std::uint32_t> ordinals;
    for (std::size_t i = 0; i < 12; ++i) {
      platform.Sleep(200);
      const std::size_t before = platform.EventsOf("break").size();
      const bool awaited = i > 2 && i < c.dumpBegunAt;
      const std::optional<dumps::BreakCause> cause = monitor.Sample(90, awaited);
      if (platform.EventsOf("break").size() > before) breaks.push_back(i);
      if (cause) ordinals.push_back(cause->ordinal);
    }
    EXPECT_EQ(breaks, c.breaks) << c.what;
    const std::vector<std::string> warnings = platform.EventsOf("warn");
    EXPECT_EQ(static_cast<std::size_t>(
                  std::count(warnings.begin(), warnings.end(), std::string(kListenerStartedNote))),
              c.notes)
        << c.what;
    // The break sent again is the same break's.
    std::vector<std::uint32_t> expected;
    for (std::uint32_t n = 1; n <= c.breaks.size() - c.notes; ++n) expected.push_back(n);
    EXPECT_EQ(ordinals, expected) << c.what;
    EXPECT_EQ(monitor.breaks().sent, expected.size()) << c.what;
  }
}

}  // namespace
