#include "win32/console_stops.h"

#include <gtest/gtest.h>

namespace {

using platform::ConsoleStop;
using platform::ConsoleStopAction;

// The first of a kind goes on and is told once; a second of the same kind
// ends, whether the first was told or not; the other kind counts apart.
TEST(ConsoleStopsTest, TheFirstOfAKindGoesOnAndIsToldOnceTheSecondEnds) {
  platform::ConsoleStops stops;
  EXPECT_EQ(stops.Untold(), std::nullopt);
  EXPECT_EQ(stops.Arrived(ConsoleStop::kCtrlBreak), ConsoleStopAction::kGoOn);
  EXPECT_EQ(stops.Arrived(ConsoleStop::kCtrlC), ConsoleStopAction::kGoOn);
  EXPECT_EQ(stops.Untold(), ConsoleStop::kCtrlC);
  EXPECT_EQ(stops.Untold(), ConsoleStop::kCtrlBreak);
  EXPECT_EQ(stops.Untold(), std::nullopt);
  EXPECT_EQ(stops.Arrived(ConsoleStop::kCtrlC), ConsoleStopAction::kEnd);
  EXPECT_EQ(stops.Untold(), std::nullopt);

  platform::ConsoleStops untold;
  EXPECT_EQ(untold.Arrived(ConsoleStop::kCtrlBreak), ConsoleStopAction::kGoOn);
  EXPECT_EQ(untold.Arrived(ConsoleStop::kCtrlBreak), ConsoleStopAction::kEnd);
  EXPECT_EQ(untold.Arrived(ConsoleStop::kCtrlC), ConsoleStopAction::kGoOn);
}

}  // namespace
