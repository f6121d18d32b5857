/*
 * Runs CheckSettings against a fake platform that stands in for the console, files, folders and
 * usage roles at once, and compares the exit status, the warnings and the printed output. Tests
 * start from a Ready whose settings pass, change what the case is about, and make one call. The
 * fake keeps its events by kind, so a test can also show what the check left undone, such as
 * launching a JVM or making a folder. Expected warnings are compared as whole lists, so an extra
 * one, a missing one or a changed order fails.
 */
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
    // Not needed under SCOPE machine; it lets a case that only switches the scope to container
    // stay ready.
    platform.controlGroupReadings = {platform::UsageReading{5, 6, 1000}};
    settings.commandPath = "/jdk/bin/java";
    settings.dumpsFolder = "dumps";
    settings.dumpsGiven = true;
    // KEEPBYTES 0: no bound on the folder's bytes, which --check would show.
    settings.keepBytesGiven = true;
    // Naming the key is enough to create an empty folder. Without this entry the check would treat
    // DUMPS as missing and look at the folders above it instead.
    platform.folders["dumps"];
  }
  platform::FakePlatform platform;
  WatchdogSettings settings;
};

// Sets the path and its given flag together, since a setting counts as present only through its
// flag.
void Metrics(Ready& r, const std::string& path) {
  r.settings.metricsFile = path;
  r.settings.metricsGiven = true;
}

// One row of the table: breakIt changes a fresh Ready, and reasons lists the exact warnings in the
// order told. Empty reasons also mean that status 0 and the ready line are expected.
struct Case {
  const char* what;
  std::function<void(Ready&)> breakIt;
  std::vector<std::string> reasons;  // each told on the standard error stream
};

// Under SCOPE thread the sample lines keep their label, CPU System, which
// parsers read: --check says what the figure is. The settings are ready.
TEST(CheckSettingsTest, ScopeThreadSaysWhatTheFigureMeasures) {
  // SCOPE process is the control: the same settings must pass there without the explanation.
  for (const cpu::Scope scope : {cpu::Scope::kThread, cpu::Scope::kProcess}) {
    Ready r;
    r.settings.scope = scope;
    // The roles left out keep their null defaults, so this is the check without --pid or --all,
    // the one that looks at the launcher.
    EXPECT_EQ(
        CheckSettings({r.platform, r.platform, r.platform, r.platform}, "/etc/w.dat", r.settings),
        0);
    EXPECT_EQ(r.platform.EventsOf("warn"),
              scope == cpu::Scope::kThread
                  ? std::vector<std::string>{"SCOPE thread: the figure (the sample lines' CPU "
                                             "System) is the busiest thread's share of one "
                                             "processor (at most 100), the average of the last "
                                             "five measurements; a run counts the samples of one "
                                             "thread."}
                  : std::vector<std::string>{});
    EXPECT_EQ(r.platform.output, "/etc/w.dat: the settings are ready\n");
  }
}

TEST(CheckSettingsTest, EachReasonIsToldAndTheOneLineSaysWhetherTheSettingsAreReady) {
  const Case cases[] = {
      {"ready", [](Ready&) {}, {}},
      {"no DUMPS: no folder is touched", [](Ready& r) { r.settings.dumpsGiven = false; }, {}},
      {"JAVA_HOME unset",
       [](Ready& r) {
         // The settings are not read from a file here, so the command path a missing JAVA_HOME
         // leads to is put in by hand; the reason must quote it as it stands.
         r.platform.environment.clear();
         r.settings.commandPath = "(null)/bin/java";
       },
       {"not ready: JAVA_HOME is not set, so the launcher (null)/bin/java cannot be found"}},
      {"no launcher",
       [](Ready& r) { r.platform.cannotRun["/jdk/bin/java"] = "No such file or directory"; },
       {"not ready: the launcher cannot be run: /jdk/bin/java: No such file or directory"}},
      {"a file in the folder's place",
       [](Ready& r) {
         // The folder has to go first, or the same name would be both a folder and a file in the
         // fake.
         r.platform.folders.erase("dumps");
         r.platform.files["dumps"] = "x";
       },
       {"not ready: the DUMPS folder cannot be written: dumps: Not a directory"}},
      {"folder takes no file",
       [](Ready& r) { r.platform.writeFails = true; },
       {"not ready: the DUMPS folder cannot be written: dumps: Permission denied"}},
      {"probe cannot be removed",
       [](Ready& r) { r.platform.removeFails = true; },
       {"not ready: the DUMPS folder cannot be written: dumps: Permission denied"}},
      {"METRICS in a folder that stands",
       [](Ready& r) {
         Metrics(r, "/prom/jvm.prom");
         r.platform.folders["/prom"];
       },
       {}},
      {"METRICS in the current folder", [](Ready& r) { Metrics(r, "jvm.prom"); }, {}},
      {"METRICS in a missing folder",
       [](Ready& r) { Metrics(r, "/prom/jvm.prom"); },
       {"not ready: the METRICS file's folder is missing (it is not made): /prom: No such file "
        "or directory"}},
      {"METRICS in a folder that takes no file",
       [](Ready& r) {
         Metrics(r, "/prom/jvm.prom");
         r.platform.folders["/prom"];
         // writeFails is not tied to one folder: with DUMPS still given, its own check would fail
         // too and add a second reason. Turning DUMPS off leaves METRICS as the only one that
         // writes.
         r.settings.dumpsGiven = false;
         r.platform.writeFails = true;
       },
       {"not ready: the METRICS file cannot be written: dumps: Permission denied"}},
      {"METRICS names a folder",
       [](Ready& r) { Metrics(r, "/prom/"); },
       {"not ready: METRICS /prom/ names a folder, not a file"}},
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
         // The control group is there but its reading fails, which must give the error of the read
         // and not the "no control group" of the case before.
         r.platform.controlGroupReadings = {std::nullopt};
       },
       {"not ready: SCOPE container cannot be measured here: /fake/counters: Input/output error"}},
      {"process: nothing to read before the JVM runs",
       [](Ready& r) {
         r.settings.scope = cpu::Scope::kProcess;
         // The machine's counters are taken away as well, so passing shows that SCOPE process does
         // not depend on them before the JVM runs.
         r.platform.systemTimesAvailable = false;
       },
       {}},
      {"everything broken, told in order",
       [](Ready& r) {
         // Three independent faults at once: the check must not stop at the first, and must tell
         // them in the order launcher, folder, scope.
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
    // Built anew for each row, so that neither a broken setting nor a recorded event carries over
    // to the next.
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
    // Opening the machine's or the control group's usage is allowed; a process's is not, as no JVM
    // runs yet.
    for (const std::string& opened : r.platform.EventsOf("open-usage"))
      EXPECT_EQ(opened.find("process"), std::string::npos) << c.what;
  }
}

// The bound on the DUMPS folder's bytes in force is shown before the
// verdict: 1g without KEEPBYTES where KEEP keeps a number of files, what the
// key gives, nothing where there is none.
TEST(CheckSettingsTest, TheBoundOnTheFoldersBytesIsShown) {
  const std::string shown =
      "DUMPS: the dump files are kept within 1g (KEEPBYTES), the oldest breaks removed first\n";
  // The flag decides whether bytes counts. Not given, 0 bytes with KEEP 50 still means the 1g
  // default, and with KEEP 0 no bound at all. Given, the value rules whatever KEEP says: 500 << 20
  // is 524288000 bytes, shown as 500m even with KEEP 0, while an explicit 0 removes the bound even
  // with KEEP 50.
  const struct {
    const char* what;
    std::string line;
    std::uint64_t bytes;
    std::int32_t keep;
    bool given;
  } cases[] = {
      {"default", shown, 0, 50, false},
      {"KEEP 0 keeps all", "", 0, 0, false},
      {"KEEPBYTES 500m",
       "DUMPS: the dump files are kept within 500m (KEEPBYTES), the oldest breaks removed "
       "first\n",
       500ULL << 20U, 0, true},
      {"KEEPBYTES 0", "", 0, 50, true},
  };
  for (const auto& c : cases) {
    Ready r;
    // Ready sets this flag to keep the bound out of the other tests' output, so each row has to
    // set it again.
    r.settings.keepBytesGiven = c.given;
    r.settings.keepBytes = c.bytes;
    r.settings.keep = c.keep;
    EXPECT_EQ(
        CheckSettings({r.platform, r.platform, r.platform, r.platform}, "/etc/w.dat", r.settings),
        0)
        << c.what;
    EXPECT_EQ(r.platform.output, c.line + "/etc/w.dat: the settings are ready\n") << c.what;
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
    // Compared with the shared constant and not a copy of its text, so rewording the warning in
    // one place does not break this test.
    EXPECT_EQ(
        r.platform.EventsOf("warn"),
        root ? std::vector<std::string>{cpu::kWholeHierarchyWarning} : std::vector<std::string>{})
        << root;
    EXPECT_EQ(r.platform.output, "c: the settings are ready\n") << root;
  }
}

// SCOPE thread where the JVM may use half a processor (the watchdog's
// limits, which the JVM it starts inherits): a CPU above 50 is warned of;
// ready all the same. SCOPE process reads a share of what may be used.
TEST(CheckSettingsTest, ACpuNoThreadCanReachIsWarnedOfAndTheSettingsStayReady) {
  struct ThresholdCase {
    cpu::Scope scope;
    std::int32_t cpu;
    std::vector<std::string> warnings;
  };
  // With SCOPE thread, --check also says what the figure measures.
  const std::string measures =
      "SCOPE thread: the figure (the sample lines' CPU System) is the busiest thread's share of "
      "one processor (at most 100), the average of the last five measurements; a run counts the "
      "samples of one thread.";
  // Half a processor lets one thread reach at most 50. CPU 90 lies above that and is warned of,
  // before the sentence on the measure; CPU 50 is exactly the limit and is not. The last row has
  // the same CPU 90 under SCOPE process, where neither warning applies.
  const ThresholdCase cases[] = {
      {cpu::Scope::kThread,
       90,
       {"SCOPE thread with CPU 90: the control group of the watchdog may use 0.5 processors, so "
        "no thread of it reads more than 50: the rule can never fire; set CPU below that",
        measures}},
      {cpu::Scope::kThread, 50, {measures}},
      {cpu::Scope::kProcess, 90, {}},
  };
  for (const ThresholdCase& c : cases) {
    Ready r;
    r.settings.scope = c.scope;
    r.settings.cpuThreshold = c.cpu;
    r.platform.processLimits = {platform::ProcessLimits{4, 500}};
    EXPECT_EQ(CheckSettings({r.platform, r.platform, r.platform, r.platform}, "c", r.settings), 0);
    EXPECT_EQ(r.platform.EventsOf("warn"), c.warnings) << c.cpu;
    EXPECT_EQ(r.platform.output, "c: the settings are ready\n") << c.cpu;
  }
}

// A missing folder is not made: the nearest folder above it that stands
// must let this user make folders and files in it.
TEST(CheckSettingsTest, AMissingFolderIsLookedAtWithoutBeingMade) {
  struct MissingCase {
    const char* what;
    std::string folder;
    std::function<void(platform::FakePlatform&)> arrange;
    std::string reason;  // empty: ready
    // Each path looked at, in order, from the DUMPS folder upwards; the last is the first one
    // found to exist, where the walk must end.
    std::vector<std::string> looked;
  };
  // For /srv/a/b/dumps with only /srv standing, the walk takes off one name at a time: /srv/a/b,
  // /srv/a, then /srv, which decides the outcome. A relative name ends at ".", an absolute one at
  // "/", and both stand in the fake without being arranged. A file met on the way, like s.dat,
  // ends the walk as a failure and is not passed over.
  const MissingCase cases[] = {
      {"in the current folder", "dumps", [](platform::FakePlatform&) {}, "", {"dumps", "."}},
      {"below missing folders",
       "/srv/a/b/dumps",
       [](platform::FakePlatform& p) { p.folders["/srv"]; },
       "",
       {"/srv/a/b/dumps", "/srv/a/b", "/srv/a", "/srv"}},
      {"below the root", "/dumps", [](platform::FakePlatform&) {}, "", {"/dumps", "/"}},
      {"the folder above is closed to this user",
       "/srv/a/dumps",
       [](platform::FakePlatform& p) {
         p.folders["/srv"];
         // The folder both stands and is closed: the first entry stops the walk here, the second
         // gives the reason it is refused.
         p.closedFolders["/srv"] = "Permission denied";
       },
       "/srv: Permission denied",
       {"/srv/a/dumps", "/srv/a", "/srv"}},
      {"on a read-only file system",
       "/ro/dumps",
       [](platform::FakePlatform& p) {
         p.folders["/ro"];
         p.closedFolders["/ro"] = "Read-only file system";
       },
       "/ro: Read-only file system",
       {"/ro/dumps", "/ro"}},
      {"a file stands above it",
       "s.dat/d/dumps",
       [](platform::FakePlatform& p) { p.files["s.dat"] = "CPU 5\n"; },
       "s.dat: Not a directory",
       {"s.dat/d/dumps", "s.dat/d", "s.dat"}},
      {"only a closed folder further up",
       "/srv/a/dumps",
       [](platform::FakePlatform& p) { p.closedFolders["/"] = "Read-only file system"; },
       "/: Read-only file system",
       {"/srv/a/dumps", "/srv/a", "/srv", "/"}},
  };
  for (const MissingCase& c : cases) {
    Ready r;
    // Ready creates "dumps", which would make the first row's folder exist.
    r.platform.folders.clear();
    r.settings.dumpsFolder = c.folder;
    c.arrange(r.platform);
    // Taken after arrange, so the comparison at the end shows only what the check itself changed.
    const auto before = r.platform.folders;
    const int status =
        CheckSettings({r.platform, r.platform, r.platform, r.platform}, "c", r.settings);
    EXPECT_EQ(status, c.reason.empty() ? 0 : 1) << c.what;
    EXPECT_EQ(r.platform.EventsOf("warn"),
              c.reason.empty()
                  ? std::vector<std::string>{}
                  : std::vector<
                        std::string>{"not ready: the DUMPS folder is missing and cannot be made: " +
                                     c.reason})
        << c.what;
    EXPECT_EQ(r.platform.EventsOf("look"), c.looked) << c.what;
    // Nothing made, nothing written.
    EXPECT_TRUE(r.platform.EventsOf("make-folder").empty()) << c.what;
    // The probe file is for a folder that exists; for a missing one the answer must come from
    // looking alone.
    EXPECT_TRUE(r.platform.EventsOf("write").empty()) << c.what;
    EXPECT_EQ(r.platform.folders, before) << c.what;
  }
}

TEST(CheckSettingsTest, TheFolderCheckLeavesNoFileBehind) {
  Ready r;
  // A dump from an earlier run, which the check must leave as it is.
  r.platform.folders["dumps"]["java-1.txt"] = "x";
  EXPECT_EQ(CheckSettings({r.platform, r.platform, r.platform, r.platform}, "c", r.settings), 0);
  // The probe is written under a temporary name and then takes its final one, so the event names
  // both.
  EXPECT_EQ(r.platform.EventsOf("write"),
            std::vector<std::string>{
                "dumps/.jvm-watchdog-check.tmp.r4Nd0m.tmp as jvm-watchdog-check.tmp"});
  // Only the final name is removed, as the temporary one is gone after the renaming.
  EXPECT_EQ(r.platform.EventsOf("remove"),
            std::vector<std::string>{"dumps/jvm-watchdog-check.tmp"});
  // Comparing the whole folder proves two things at once: the probe is gone and the earlier dump
  // is unchanged.
  const std::map<std::string, std::string> left{{"java-1.txt", "x"}};
  EXPECT_EQ(r.platform.folders["dumps"], left);
}

}  // namespace
