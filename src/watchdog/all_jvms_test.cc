// --all: the defaults of a node's agent, SCOPE machine refused, and what
// --check tells of each JVM found, through the fake platform.
#include "watchdog/all_jvms.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_platform.h"

namespace {

TEST(ApplyAllJvmsDefaultsTest, SetsEachKeyNotGivenOnlyWithAll) {
  // No key given: all four settings move to the defaults of --all.
  WatchdogSettings none;
  none.allJvms = true;
  ApplyAllJvmsDefaults(none);
  EXPECT_EQ(none.scope, cpu::Scope::kProcess);
  EXPECT_EQ(none.breakRoute, BreakRoute::kAttach);
  EXPECT_EQ(none.samples, SampleLines::kHigh);
  EXPECT_EQ(none.pauseMs, 60'000);
  // Not given stays not given: the echo shows the keys given.
  EXPECT_FALSE(none.scopeGiven || none.breakGiven || none.samplesGiven || none.pauseGiven);
  EXPECT_EQ(AllJvmsPauseLine(none),
            "PAUSE 60000, the default with --all: after a break of a JVM, no other break of that "
            "JVM for 60 s");

  WatchdogSettings given;
  given.allJvms = true;
  given.scope = cpu::Scope::kThread;
  given.scopeGiven = true;
  given.breakRoute = BreakRoute::kSignal;
  given.breakGiven = true;
  given.samples = SampleLines::kEvery;
  given.samplesGiven = true;
  // The value PAUSE also has without --all, so pauseGiven alone keeps it from becoming 60000.
  given.pauseMs = 0;
  given.pauseGiven = true;
  ApplyAllJvmsDefaults(given);
  EXPECT_EQ(given.pauseMs, 0);
  EXPECT_EQ(AllJvmsPauseLine(given), "");
  EXPECT_EQ(given.scope, cpu::Scope::kThread);
  EXPECT_EQ(given.breakRoute, BreakRoute::kSignal);
  EXPECT_EQ(given.samples, SampleLines::kEvery);

  // Without --all: as it always was.
  WatchdogSettings one;
  // The call must leave the settings' own initial values alone, SCOPE machine among them.
  ApplyAllJvmsDefaults(one);
  EXPECT_EQ(one.scope, cpu::Scope::kMachine);
  EXPECT_EQ(one.breakRoute, BreakRoute::kSignal);
  EXPECT_EQ(one.samples, SampleLines::kEvery);
  EXPECT_EQ(one.pauseMs, 0);
  EXPECT_EQ(AllJvmsPauseLine(one), "");
}

TEST(AllJvmsRefusalTest, RefusesScopeMachineOnlyWithAll) {
  WatchdogSettings settings;
  settings.scope = cpu::Scope::kMachine;
  // The same scope passes until allJvms is set, so the refusal below comes from the two together.
  EXPECT_EQ(AllJvmsRefusal(settings), "");
  settings.allJvms = true;
  EXPECT_EQ(AllJvmsRefusal(settings),
            "SCOPE machine cannot be used with --all: it would break every JVM whenever the "
            "machine is busy; use SCOPE process, thread or container");
  for (const cpu::Scope scope :
       {cpu::Scope::kProcess, cpu::Scope::kThread, cpu::Scope::kContainer}) {
    settings.scope = scope;
    EXPECT_EQ(AllJvmsRefusal(settings), "") << cpu::ScopeName(scope);
  }
}

// One fake platform plays every role DescribeJvms asks for: the search, the watching, the folders
// and the usage sources. SetUp gives three JVMs that can all be watched and measured, and each
// test changes just what it is about before it calls Describe().
class DescribeJvmsTest : public testing::Test {
 protected:
  void SetUp() override {
    settings.allJvms = true;
    settings.scope = cpu::Scope::kProcess;
    // One scan that finds three processes. Tests that call Describe() more than once count on
    // finding the same ones again.
    platform.jvmScans = {{301, 302, 303}};
    // The length is given because the text holds zero bytes: without it the string would end after
    // "java". Here 4 + 4 + 13 characters and a zero byte after each of the three words make 24.
    platform.watchedStates[301].commandLine = std::string("java\0-jar\0/srv/shop.jar\0", 24);
    platform.watchedStates[302].commandLine = std::string("java\0com.example.Batch\0", 23);
    platform.watchedStates[303].commandLine = std::string("java\0-jar\0/srv/cart.jar\0", 24);
    // A reading that succeeds, so under SCOPE container a control group counts as measurable
    // unless a test says otherwise.
    platform.controlGroupReadings = {platform::UsageReading{5, 6, 1000}};
  }
  std::vector<std::string> Describe() {
    // Each call makes a new search; the member owns it while DescribeJvms works with the
    // reference.
    search = platform.SearchJvms();
    return DescribeJvms(*search, platform, platform, platform, settings);
  }
  platform::FakePlatform platform;
  std::unique_ptr<platform::JvmSearch> search;
  WatchdogSettings settings;
};

TEST_F(DescribeJvmsTest, TellsEachJvmWithItsScope) {
  EXPECT_EQ(Describe(), (std::vector<std::string>{
                            "JVM 301 shop.jar: watched, measured by SCOPE process",
                            "JVM 302 com.example.Batch: watched, measured by SCOPE process",
                            "JVM 303 cart.jar: watched, measured by SCOPE process"}));
  // Each process is opened once, in the order of the scan.
  EXPECT_EQ(platform.EventsOf("watch"), (std::vector<std::string>{"301", "302", "303"}));
}

TEST_F(DescribeJvmsTest, TellsWhetherEachOnesControlGroupCanBeMeasured) {
  settings.scope = cpu::Scope::kContainer;
  platform.jvmScans = {{301}};
  EXPECT_EQ(Describe(), (std::vector<std::string>{
                            "JVM 301 shop.jar: watched, measured by SCOPE container, its own "
                            "control group"}));
  // Checked after a single Describe(), as later calls would add events of their own: one source is
  // opened, for the container of this process.
  EXPECT_EQ(platform.EventsOf("open-usage"), std::vector<std::string>{"container 301"});
  // The reading still succeeds, so the scope stays container and just the words after it change.
  platform.controlGroupIsWholeHierarchy = true;
  EXPECT_EQ(Describe(),
            (std::vector<std::string>{"JVM 301 shop.jar: watched, measured by SCOPE container, its "
                                      "control group being the whole hierarchy: the machine"}));
  platform.controlGroupIsWholeHierarchy = false;
  // Now the source opens but its reading fails, so the reason told is the one from the source's
  // Failure().
  platform.controlGroupReadings = {std::nullopt};
  EXPECT_EQ(Describe(), (std::vector<std::string>{
                            "JVM 301 shop.jar: watched, measured by SCOPE process, as its "
                            "control group cannot be measured: /fake/counters: Input/output "
                            "error"}));
  // Now opening itself fails, before a reading is tried, and the reason is the one
  // OpenControlGroupUsage gives.
  platform.controlGroupAvailable = false;
  EXPECT_EQ(Describe(), (std::vector<std::string>{
                            "JVM 301 shop.jar: watched, measured by SCOPE process, as its "
                            "control group cannot be measured: no control group"}));
}

// SCOPE thread: each JVM whose control group may use less than a processor
// is told where CPU is above what one thread of it can read.
TEST_F(DescribeJvmsTest, TellsEachJvmWhoseThreadsCanNeverReachTheThreshold) {
  settings.scope = cpu::Scope::kThread;
  settings.cpuThreshold = 90;
  // The second figure is in thousandths of a processor: 500 is 0.5 processors, so one thread reads
  // at most 50, below the CPU of 90, and a warning follows.
  platform.watchedStates[301].limits = platform::ProcessLimits{0, 500};
  // Without a second figure no warning follows.
  platform.watchedStates[302].limits = platform::ProcessLimits{2, std::nullopt};
  // 950 thousandths let a thread read up to 95, which is above 90, so the rule can still fire and
  // nothing more is told.
  platform.watchedStates[303].limits = platform::ProcessLimits{0, 950};
  EXPECT_EQ(Describe(),
            (std::vector<std::string>{
                "JVM 301 shop.jar: watched, measured by SCOPE thread",
                "JVM 301 shop.jar: SCOPE thread with CPU 90: the control group of process 301 "
                "may use 0.5 processors, so no thread of it reads more than 50: the rule can "
                "never fire; set CPU below that",
                "JVM 302 com.example.Batch: watched, measured by SCOPE thread",
                "JVM 303 cart.jar: watched, measured by SCOPE thread"}));
  // The limits are asked once for each JVM, also for the two that get no warning.
  EXPECT_EQ(platform.processLimitsAsked, (std::vector<std::uint32_t>{301, 302, 303}));
  // SCOPE process reads each one's share of what it may use: nothing to tell.
  settings.scope = cpu::Scope::kProcess;
  // The limits are unchanged, yet the warning for 301 is gone: three lines where SCOPE thread gave
  // four.
  EXPECT_EQ(Describe().size(), 3u);
}

TEST_F(DescribeJvmsTest, TellsTheOnesThatCannotBeWatchedAndSkipsTheEnded) {
  // Two kinds of refusal side by side: one that is told with its reason, and one that means the
  // process is gone and leaves no line. 303 shows that the loop goes on after both.
  platform.watchedStates[301].refusal = platform::WatchRefusal::kNotAllowed;
  platform.watchedStates[301].why = "Operation not permitted";
  platform.watchedStates[302].refusal = platform::WatchRefusal::kEnded;
  EXPECT_EQ(Describe(),
            (std::vector<std::string>{"JVM 301 cannot be watched: Operation not permitted",
                                      "JVM 303 cart.jar: watched, measured by SCOPE process"}));
}

TEST_F(DescribeJvmsTest, TellsTheOnesJvmsLeavesOut) {
  // Matches 301 through its command line, "java -jar /srv/shop.jar", where the stars take up what
  // stands before and after "shop". The other two are still listed, so the user can see what the
  // pattern leaves out.
  settings.jvmsPattern = "*shop*";
  settings.jvmsGiven = true;
  EXPECT_EQ(Describe(),
            (std::vector<std::string>{"JVM 301 shop.jar: watched, measured by SCOPE process",
                                      "JVM 302 com.example.Batch: left out by JVMS",
                                      "JVM 303 cart.jar: left out by JVMS"}));
}

TEST_F(DescribeJvmsTest, SaysSoWhenNoJvmRuns) {
  platform.jvmScans = {{}};
  EXPECT_EQ(Describe(),
            (std::vector<std::string>{"no JVM runs now: each is watched once it is found"}));
  // With no id found, nothing is opened; the one line comes from the empty scan alone.
  EXPECT_TRUE(platform.EventsOf("watch").empty());
}

}  // namespace
