#include "cpu/cpu_sampler.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/fake_platform.h"

namespace {

using platform::CpuTimes;

class SamplerTest : public testing::Test {
 protected:
  void SetUp() override {
    CSystemCpuSampler::ResetSharedState();
    platform.tick = 10'000;
  }
  void TearDown() override { CSystemCpuSampler::ResetSharedState(); }

  // Lets `ms` of tick-count time pass and asks for the usage.
  std::int32_t UsageAfter(CSystemCpuSampler& sampler, std::uint32_t ms) {
    platform.tick += ms;
    return sampler.GetUsage();
  }

  platform::FakePlatform platform;
};

TEST_F(SamplerTest, GoesThroughBaselineFillingAndFull) {
  platform.readings = {CpuTimes{0, 0, 0},    CpuTimes{10, 20, 0},   // 50
                       CpuTimes{10, 40, 0},  CpuTimes{10, 40, 20},  // 100, 100
                       CpuTimes{30, 60, 20}, CpuTimes{40, 70, 20},  // 0, 0
                       CpuTimes{40, 70, 30}};                       // 100
  CSystemCpuSampler sampler(platform, platform, platform);
  EXPECT_EQ(UsageAfter(sampler, 200), 0);  // too early: nothing changes
  EXPECT_EQ(platform.readings.size(), 7u);
  EXPECT_EQ(UsageAfter(sampler, 1), 0);  // 201 ms: the baseline
  EXPECT_EQ(platform.readings.size(), 6u);
  EXPECT_EQ(UsageAfter(sampler, 201), 50);
  EXPECT_EQ(UsageAfter(sampler, 100), 50);  // cached, no reading taken
  EXPECT_EQ(platform.readings.size(), 5u);
  EXPECT_EQ(UsageAfter(sampler, 150), 75);  // 250 since the last one
  EXPECT_EQ(UsageAfter(sampler, 250), 83);
  EXPECT_EQ(UsageAfter(sampler, 250), 62);
  EXPECT_EQ(UsageAfter(sampler, 250), 50);  // 50 100 100 0 0: full
  EXPECT_EQ(UsageAfter(sampler, 250), 60);  // 100 100 0 0 100: the 50 is gone
}

TEST_F(SamplerTest, TheGateCountsFromTheEndOfTheLastMeasurement) {
  // Each reading of the tick count moves it on by 5 ms: the stamp after a
  // measurement is later than the gate's reading.
  platform.tickPerCall = 5;
  platform.readings = {CpuTimes{0, 0, 0}, CpuTimes{0, 10, 10}};
  CSystemCpuSampler sampler(platform, platform, platform);  // stamp 10000, tick now 10005
  EXPECT_EQ(UsageAfter(sampler, 196), 0);  // reads 10201: 201, baseline; stamp 10206
  EXPECT_EQ(UsageAfter(sampler, 194), 0);  // reads 10405: 199 since the stamp
  EXPECT_EQ(UsageAfter(sampler, 0), 100);  // reads 10410: 204
}

TEST_F(SamplerTest, WrappedTickCountStillMeasures) {
  platform.tick = 0xFFFFFF00u;
  platform.readings = {CpuTimes{0, 0, 0}, CpuTimes{0, 10, 10}};
  CSystemCpuSampler sampler(platform, platform, platform);
  platform.tick = 16;  // 272 ms later, after the wrap
  EXPECT_EQ(sampler.GetUsage(), 0);
  EXPECT_EQ(platform.readings.size(), 1u);         // the baseline was taken
  EXPECT_EQ(UsageAfter(sampler, 0x80000064u), 0);  // 2^31 + 100 reads as 100
  EXPECT_EQ(UsageAfter(sampler, 101), 100);        // and 201 measures
}

TEST_F(SamplerTest, WithoutCountersEveryFigureIsZero) {
  platform.systemTimesAvailable = false;
  CSystemCpuSampler sampler(platform, platform, platform);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(UsageAfter(sampler, 300), 0);
  EXPECT_EQ(platform.systemTimesOpened, 0);
}

TEST_F(SamplerTest, FailedReadingCountsAsNoTimePassed) {
  platform.readings = {CpuTimes{0, 0, 0}, CpuTimes{0, 10, 10}, std::nullopt, CpuTimes{0, 30, 30}};
  CSystemCpuSampler sampler(platform, platform, platform);
  EXPECT_EQ(UsageAfter(sampler, 300), 0);
  EXPECT_EQ(UsageAfter(sampler, 300), 100);
  EXPECT_EQ(UsageAfter(sampler, 300), 50);  // figure 0 for the failed one
  EXPECT_EQ(UsageAfter(sampler, 300), 66);  // 100 against the last good one
}

struct FailureCase {
  const char* name;
  // One reading a character, after a good baseline: 'x' fails, 'o' works.
  std::string readings;
  // The readings (counted from 1) after which the user is told.
  std::vector<int> toldAfter;
};

// Readings that keep failing are told once the fifth in a row has failed,
// and again only after one has worked in between; the figures stay as a
// failed reading makes them.
TEST_F(SamplerTest, ReadingsThatKeepFailingAreToldOnce) {
  const FailureCase cases[] = {
      {"four in a row", "xxxx", {}},
      {"five in a row", "xxxxx", {5}},
      {"twenty in a row", std::string(20, 'x'), {5}},
      {"told again after one worked", "xxxxxoxxxxx", {5, 11}},
      {"one worked before the fifth", "xxxxoxxxx", {}},
      {"a fail, one that worked, five fails", "xoxxxxx", {7}},
      {"never failing", std::string(12, 'o'), {}},
  };
  for (const FailureCase& c : cases) {
    CSystemCpuSampler::ResetSharedState();
    platform = platform::FakePlatform{};
    platform.tick = 10'000;
    platform.readingFailure = "/sys/fs/cgroup/g/cpu.stat: No such device";
    // Half busy between every two good readings.
    platform.readings = {CpuTimes{0, 0, 0}};
    std::uint64_t total = 0;
    for (const char reading : c.readings) {
      if (reading == 'x') {
        platform.readings.emplace_back(std::nullopt);
      } else {
        total += 100;
        platform.readings.emplace_back(CpuTimes{total / 2, total / 2, total / 2});
      }
    }
    // Good readings again after the last one, which the fake would repeat.
    platform.readings.emplace_back(CpuTimes{total / 2, total / 2, total / 2});
    CSystemCpuSampler sampler(platform, platform, platform);
    UsageAfter(sampler, 300);  // the baseline
    std::vector<int> told;
    std::vector<std::int32_t> figures;
    for (int i = 1; i <= static_cast<int>(c.readings.size()); ++i) {
      figures.push_back(UsageAfter(sampler, 300));
      for (const std::string& warning : platform.EventsOf("warn")) {
        EXPECT_EQ(warning,
                  "the CPU usage cannot be read (/sys/fs/cgroup/g/cpu.stat: No such device): the "
                  "figures are 0 until it can. Said again only after a reading has worked.")
            << c.name;
      }
      if (platform.EventsOf("warn").size() > told.size()) told.push_back(i);
    }
    EXPECT_EQ(told, c.toldAfter) << c.name;
    // Each figure is the average of the last five: 50 for a good reading
    // (half of the time since the last good one was busy), 0 for a failed one.
    std::vector<std::int32_t> expected;
    std::vector<std::int32_t> ring;
    for (const char reading : c.readings) {
      ring.push_back(reading == 'x' ? 0 : 50);
      if (ring.size() > 5) ring.erase(ring.begin());
      std::int32_t sum = 0;
      for (const std::int32_t figure : ring) sum += figure;
      expected.push_back(sum / static_cast<std::int32_t>(ring.size()));
    }
    EXPECT_EQ(figures, expected) << c.name;
  }
}

TEST_F(SamplerTest, SamplersShareOneStateAndOneSource) {
  platform.readings = {CpuTimes{0, 0, 0}, CpuTimes{0, 10, 10}, CpuTimes{10, 20, 10}};
  {
    CSystemCpuSampler first(platform, platform, platform);
    UsageAfter(first, 300);
    EXPECT_EQ(UsageAfter(first, 300), 100);
    CSystemCpuSampler second(platform, platform, platform);
    EXPECT_EQ(platform.systemTimesOpened, 1);  // not opened again
    // The second carries on with the first's ring and baseline; its
    // construction restarted the 200 ms gate.
    EXPECT_EQ(second.GetUsage(), 100);
    EXPECT_EQ(UsageAfter(second, 300), 50);
  }
  EXPECT_EQ(platform.systemTimesClosed, 1);  // released once, by the last one
  CSystemCpuSampler third(platform, platform, platform);
  EXPECT_EQ(platform.systemTimesOpened, 2);  // opened again after the release
  EXPECT_EQ(third.GetUsage(), 50);           // measurements survive teardown
}

TEST_F(SamplerTest, TeardownWithoutCountersReleasesNothing) {
  platform.systemTimesAvailable = false;
  { CSystemCpuSampler sampler(platform, platform, platform); }
  EXPECT_EQ(platform.systemTimesClosed, 0);
}

}  // namespace

namespace {

// A source of its own readings, for the samplers of --all.
class ListedSource : public platform::SystemTimesSource {
 public:
  explicit ListedSource(std::vector<CpuTimes> readings) : readings_(std::move(readings)) {}
  bool Read(CpuTimes& times) override {
    if (next_ >= readings_.size()) return false;
    times = readings_[next_++];
    return true;
  }
  std::string Failure() const override { return "listed: no more"; }

 private:
  std::vector<CpuTimes> readings_;
  std::size_t next_ = 0;
};

// --all: samplers with readings of their own keep their own source,
// baseline and average, beside each other and beside the program's shared
// sampler, which they leave as it is (the control: two shared samplers
// share one source and its readings).
TEST_F(SamplerTest, SamplersWithReadingsOfTheirOwnShareNothing) {
  platform.readings = {CpuTimes{0, 0, 0}, CpuTimes{0, 10, 10}};
  CSystemCpuSampler shared(platform, platform, platform);
  CSystemCpuSampler busy(platform, platform,
                         std::make_unique<ListedSource>(std::vector<CpuTimes>{
                             CpuTimes{0, 0, 0}, CpuTimes{0, 10, 10}, CpuTimes{0, 20, 20}}),
                         CSystemCpuSampler::OwnReadings{});
  CSystemCpuSampler quiet(platform, platform,
                          std::make_unique<ListedSource>(std::vector<CpuTimes>{
                              CpuTimes{0, 0, 0}, CpuTimes{10, 10, 0}, CpuTimes{20, 20, 0}}),
                          CSystemCpuSampler::OwnReadings{});
  platform.tick += 201;
  EXPECT_EQ(busy.GetUsage(), 0);  // each its own baseline
  EXPECT_EQ(quiet.GetUsage(), 0);
  EXPECT_EQ(shared.GetUsage(), 0);
  platform.tick += 201;
  EXPECT_EQ(busy.GetUsage(), 100);
  EXPECT_EQ(quiet.GetUsage(), 0);
  EXPECT_EQ(shared.GetUsage(), 100);
  EXPECT_TRUE(platform.readings.size() == 1u);
  // The control: a second shared sampler gives the shared figure, cached.
  CSystemCpuSampler second(platform, platform, platform);
  EXPECT_EQ(second.GetUsage(), 100);
  EXPECT_EQ(platform.systemTimesOpened, 1);
}

}  // namespace
