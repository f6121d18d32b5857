#include "cpu/cpu_arithmetic.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace cpu {
namespace {

TEST(GateTest, MeasuresOnlyAfterMoreThan200Ms) {
  struct {
    std::uint32_t stamp;
    std::uint32_t now;
    bool passes;
  } const cases[] = {
      {1000, 1200, false},                // exactly 200
      {1000, 1201, true},                 // 201
      {1000, 1000, false},                // nothing elapsed
      {0xFFFFFF00u, 16, true},            // the count wrapped: 272 elapsed
      {0xFFFFFF00u, 0xFFFFFFC8u, false},  // 200 before the wrap
      {0, 0x80000064u, false},            // 2^31 + 100 reads as 100
      {0, 0x800000C9u, true},             // 2^31 + 201 reads as 201
      {500, 400, true},                   // a clock that went back reads as almost 2^31
  };
  for (const auto& c : cases)
    EXPECT_EQ(GatePasses(c.stamp, c.now), c.passes) << c.stamp << " -> " << c.now;
}

TEST(FigureTest, BusyShareOfTheTimeThatPassed) {
  struct {
    CpuTimes baseline;
    CpuTimes reading;
    std::int32_t figure;
  } const cases[] = {
      {{10, 30, 10}, {15, 37, 13}, 50},  // busy 5 of 10
      {{0, 0, 0}, {1, 2, 1}, 66},        // busy 2 of 3, truncated
      {{0, 0, 0}, {0, 0, 0}, 0},         // no time passed: no division
      {{5, 5, 5}, {5, 5, 5}, 0},
      {{0, 0, 0}, {20, 10, 0}, -100},  // inconsistent: not clamped
      {{0, 0, 0}, {0, 100, 100}, 100},
      {{0, 0, 0}, {100, 100, 0}, 0},
      // Counters that wrap modulo 2^64 still give the right differences.
      {{~0ull - 4, ~0ull - 9, ~0ull}, {5, 10, 9}, 66},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BusyPercent(c.baseline, c.reading), c.figure)
        << c.reading.idle << "/" << c.reading.kernel << "/" << c.reading.user;
  }
}

TEST(FigureTest, HugeDifferencesWrapWithoutUndefinedBehaviour) {
  // A total of -1 and a busy time of 2^61, whose product with 100 wraps to
  // the most negative value: the one signed division that would overflow.
  // It wraps to itself, whose low 32 bits are 0. (The sanitizer build traps
  // if it is ever divided.)
  const CpuTimes reading{~0ull - (1ull << 61), 0, ~0ull};
  EXPECT_EQ(BusyPercent({0, 0, 0}, reading), 0);
  // The low 32 bits of a quotient beyond the 32-bit range.
  const CpuTimes big{static_cast<std::uint64_t>(-100'000'000'000), 1, 0};
  EXPECT_EQ(BusyPercent({0, 0, 0}, big),
            static_cast<std::int32_t>(static_cast<std::uint32_t>(
                static_cast<std::uint64_t>((1 + 100'000'000'000LL) * 100))));
}

TEST(UsageRingTest, AveragesTheFiveMostRecentFigures) {
  struct {
    std::vector<std::int32_t> figures;
    std::vector<std::int32_t> averages;
  } const cases[] = {
      {{10, 20, 30}, {10, 15, 20}},
      {{10, 20, 30, 40, 50, 60}, {10, 15, 20, 25, 30, 40}},
      {{33, 34}, {33, 33}},
      {{-1, 0}, {-1, 0}},  // -1 / 2 truncates toward zero
      {{100, 100, 100, 100, 100, 0, 0, 0, 0, 0, 0},
       {100, 100, 100, 100, 100, 80, 60, 40, 20, 0, 0}},
  };
  for (const auto& c : cases) {
    UsageRing ring;
    std::vector<std::int32_t> averages;
    for (const std::int32_t figure : c.figures) averages.push_back(ring.Add(figure));
    EXPECT_EQ(averages, c.averages);
    EXPECT_EQ(ring.fillCount(),
              std::min<std::int32_t>(5, static_cast<std::int32_t>(c.figures.size())));
  }
}

TEST(UsageRingTest, RunsForeverWithoutOverflow) {
  UsageRing ring;
  std::int32_t average = 0;
  // Far more figures than slots; the slot index stays within the ring.
  for (int i = 0; i < 1'000'003; ++i) average = ring.Add(i % 7);
  // The last five figures: i = 999998..1000002, i % 7 = 0, 1, 2, 3, 4.
  EXPECT_EQ(average, 2);
  // Sums beyond 32 bits wrap rather than trap.
  UsageRing extreme;
  for (int i = 0; i < 5; ++i) extreme.Add(std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(extreme.Add(std::numeric_limits<std::int32_t>::max()),
            static_cast<std::int32_t>(5u * 0x7FFFFFFFu) / 5);
}

TEST(ApplyMeasurementTest, BaselineFirstThenFigures) {
  Measurements state;
  EXPECT_EQ(ApplyMeasurement(state, 1000, {10, 30, 10}), 0);
  EXPECT_EQ(state.ring.fillCount(), 0);
  EXPECT_EQ(state.lastMeasurementTime, 1000u);
  EXPECT_EQ(ApplyMeasurement(state, 2000, {15, 37, 13}), 50);
  EXPECT_EQ(state.cachedUsage, 50);
  EXPECT_EQ(ApplyMeasurement(state, 3000, {15, 47, 23}), 75);  // 100 and 50
  EXPECT_EQ(state.ring.fillCount(), 2);
}

}  // namespace
}  // namespace cpu
