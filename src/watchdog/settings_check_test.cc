#include "watchdog/settings_check.h"

#include <gtest/gtest.h>

#include <functional>

#include "cpu/scope_source.h"
#include "support/fake_platform.h"
#include "watchdog/settings.h"

namespace {

// A platform on which settings with DUMPS and SCOPE machine are ready.
struct Ready {
  Ready() {
    platform.environment["JAVA_HOME"] = "/jdk";
    platform.readings = {platform::CpuTimes{10, 20, 30}};
    platform.controlGroupReadings = {platform::UsageReading{5, 6, 1000}};
    settings.commandPath = "/jdk/bin/java";
    settings.dumpsFolder = "dumps";
    settings.dumpsGiven = true;
  }
  platform::FakePlatform platform;
  WatchdogSettings settings;
};

struct Case {
  const char* what;
  std::function<void(Ready&)> breakIt;
  std::vector<std::string> reasons;  // each told on the standard error stream
};

TEST(CheckSettingsTest, EachReasonIsToldAndTheOneLineSaysWhetherTheSettingsAreReady) {
  const Case cases[] = {
      {"ready", [](Ready&) {}, {}},
      {"no DUMPS: no folder is touched", [](Ready& r) { r.settings.dumpsGiven = false; }, {}},
      {"JAVA_HOME unset",
       [](Ready& r) {
         r.platform.environment.clear();
         r.settings.commandPath = "(null)/bin/java";
       },
       {"not ready: JAVA_HOME is not set, so the launcher (null)/bin/java cannot be found"}},
      {"no launcher",
       [](Ready& r) { r.platform.cannotRun["/jdk/bin/java"] = "No such file or directory"; },
       {"not ready: the launcher cannot be run: /jdk/bin/java: No such file or directory"}},
      {"folder cannot be made",
       [](Ready& r) { r.platform.makeFolderFails = true; },
       {"not ready: the DUMPS folder cannot be written: dumps: Permission denied"}},
      {"folder takes no file",
       [](Ready& r) { r.platform.writeFails = true; },
       {"not ready: the DUMPS folder cannot be written: dumps: Permission denied"}},
      {"probe cannot be removed",
       [](Ready& r) { r.platform.removeFails = true; },
       {"not ready: the DUMPS folder cannot be written: dumps: Permission denied"}},
      {"machine counters missing",
       [](Ready& r) { r.platform.systemTimesAvailable = false; },
       {"not ready: SCOPE machine: the machine's processor times cannot be read"}},
      {"machine counters unreadable",
       [](Ready& r) { r.platform.readings = {std::nullopt}; },
       {"not ready: SCOPE machine: /fake/counters: Input/output error"}},
      {"container ready", [](Ready& r) { r.settings.scope = cpu::Scope::kContainer; }, {}},
      {"no control group",
       [](Ready& r) {
         r.settings.scope = cpu::Scope::kContainer;
         r.platform.controlGroupAvailable = false;
       },
       {"not ready: SCOPE container cannot be measured here: no control group"}},
      {"control group unreadable",
       [](Ready& r) {
         r.settings.scope = cpu::Scope::kContainer;
         r.platform.controlGroupReadings = {std::nullopt};
       },
       {"not ready: SCOPE container cannot be measured here: /fake/counters: Input/output error"}},
      {"process: nothing to read before the JVM runs",
       [](Ready& r) {
         r.settings.scope = cpu::Scope::kProcess;
         r.platform.systemTimesAvailable = false;
       },
       {}},
      {"everything broken, told in order",
       [](Ready& r) {
         r.platform.cannotRun["/jdk/bin/java"] = "Permission denied";
         r.platform.writeFails = true;
         r.settings.scope = cpu::Scope::kContainer;
         r.platform.controlGroupAvailable = false;
       },
       {"not ready: the launcher cannot be run: /jdk/bin/java: Permission denied",
        "not ready: the DUMPS folder cannot be written: dumps: Permission denied",
        "not ready: SCOPE container cannot be measured here: no control group"}},
  };
  for (const Case& c : cases) {
    Ready r;
    c.breakIt(r);
    const int status =
        CheckSettings({r.platform, r.platform, r.platform, r.platform}, "/etc/w.dat", r.settings);
    EXPECT_EQ(status, c.reasons.empty() ? 0 : 1) << c.what;
    EXPECT_EQ(r.platform.EventsOf("warn"), c.reasons) << c.what;
    EXPECT_EQ(r.platform.output, c.reasons.empty() ? "/etc/w.dat: the settings are ready\n"
                                                   : "/etc/w.dat: the settings are not ready\n")
        << c.what;
    // Nothing is started.
    EXPECT_TRUE(r.platform.EventsOf("launch").empty()) << c.what;
    for (const std::string& opened : r.platform.EventsOf("open-usage"))
      EXPECT_EQ(opened.find("process"), std::string::npos) << c.what;
  }
}

TEST(CheckSettingsTest, AContainerScopeThatMeasuresTheWholeMachineIsToldAsARunWouldTellIt) {
  // Measurable, so ready; but the run would warn that its figures are the
  // machine's, and a check prints every warning a run would.
  for (const bool root : {false, true}) {
    Ready r;
    r.settings.scope = cpu::Scope::kContainer;
    r.platform.controlGroupIsWholeHierarchy = root;
    EXPECT_EQ(CheckSettings({r.platform, r.platform, r.platform, r.platform}, "c", r.settings), 0);
    EXPECT_EQ(
        r.platform.EventsOf("warn"),
        root ? std::vector<std::string>{cpu::kWholeHierarchyWarning} : std::vector<std::string>{})
        << root;
    EXPECT_EQ(r.platform.output, "c: the settings are ready\n") << root;
  }
}

TEST(CheckSettingsTest, TheFolderCheckLeavesNoFileBehind) {
  Ready r;
  r.platform.folders["dumps"]["java-1.txt"] = "x";
  EXPECT_EQ(CheckSettings({r.platform, r.platform, r.platform, r.platform}, "c", r.settings), 0);
  EXPECT_EQ(r.platform.EventsOf("write"),
            std::vector<std::string>{"dumps/jvm-watchdog-check.tmp.new as jvm-watchdog-check.tmp"});
  EXPECT_EQ(r.platform.EventsOf("remove"),
            std::vector<std::string>{"dumps/jvm-watchdog-check.tmp"});
  const std::map<std::string, std::string> left{{"java-1.txt", "x"}};
  EXPECT_EQ(r.platform.folders["dumps"], left);
}

}  // namespace
