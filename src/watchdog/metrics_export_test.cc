#include "watchdog/metrics_export.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cpu/cpu_sampler.h"
#include "support/fake_platform.h"
#include "watchdog/command_line.h"
#include "watchdog/startup.h"

namespace {

TEST(SplitFilePathTest, SplitsAtTheLastSeparator) {
  struct Case {
    std::string_view path;
    std::string_view separators;
    std::string_view folder;
    std::string_view name;
  };
  const Case cases[] = {
      {"/var/lib/node_exporter/jvm.prom", "/", "/var/lib/node_exporter", "jvm.prom"},
      {"jvm.prom", "/", ".", "jvm.prom"},
      {"/jvm.prom", "/", "/", "jvm.prom"},
      {"metrics/", "/", "metrics", ""},
      {"a/b\\c.prom", "/", "a", "b\\c.prom"},
      {R"(C:\metrics\jvm.prom)", "/\\", R"(C:\metrics)", "jvm.prom"},
      {R"(C:\m/jvm.prom)", "/\\", R"(C:\m)", "jvm.prom"},
      {R"(\jvm.prom)", "/\\", R"(\)", "jvm.prom"},
  };
  for (const Case& c : cases) {
    const FolderAndName split = SplitFilePath(c.path, c.separators);
    EXPECT_EQ(split.folder, c.folder) << c.path;
    EXPECT_EQ(split.name, c.name) << c.path;
  }
}

class MetricsExportTest : public testing::Test {
 protected:
  std::vector<std::string> Writes() const { return platform.EventsOf("write"); }
  std::string File() { return platform.folders["/metrics"]["jvm.prom"]; }
  platform::FakePlatform platform;
};

// The first sample writes the file, under its temporary name and renamed;
// the next write comes 10 s later by the monitor's clock, with the figures
// of the sample that made it due.
TEST_F(MetricsExportTest, WritesAtTheFirstSampleAndThenEveryTenSeconds) {
  platform.tick = 5000;
  MetricsExport metrics(platform, platform, platform, "/metrics/jvm.prom", 90);
  metrics.Watch(4242, "");
  metrics.Sample(4242, 12, {}, {});
  const std::string written = "/metrics/.jvm.prom.r4Nd0m.tmp as jvm.prom";
  EXPECT_EQ(Writes(), std::vector<std::string>{written});
  JvmFigures jvm;
  jvm.processId = 4242;
  jvm.usagePercent = 12;
  jvm.thresholdPercent = 90;
  EXPECT_EQ(File(), MetricsText(std::vector<JvmFigures>{jvm}, WATCHDOG_VERSION));
  for (std::uint32_t ms = 200; ms < kMetricsPeriodMs; ms += 200) {
    platform.tick = 5000 + ms;
    metrics.Sample(4242, 50, {.sent = 1, .noReceiver = 0, .failed = 0}, {});
  }
  EXPECT_EQ(Writes().size(), 1u);
  platform.tick = 5000 + kMetricsPeriodMs;
  const SavedDumps dumps{.count = 1, .lastTime = platform.systemTime};
  metrics.Sample(4242, 95, {.sent = 2, .noReceiver = 1, .failed = 3}, dumps);
  EXPECT_EQ(Writes(), std::vector<std::string>(2, written));
  jvm.usagePercent = 95;
  jvm.breaks = {.sent = 2, .noReceiver = 1, .failed = 3};
  jvm.dumps = dumps;
  EXPECT_EQ(File(), MetricsText(std::vector<JvmFigures>{jvm}, WATCHDOG_VERSION));
  // The tick count wraps: still 10 s.
  platform.tick = 5000 + kMetricsPeriodMs * 2 - 1;
  metrics.Sample(4242, 95, {}, {});
  EXPECT_EQ(Writes().size(), 2u);
  platform.tick = 0xFFFFFF00u;
  metrics.Sample(4242, 95, {}, {});
  EXPECT_EQ(Writes().size(), 3u);
  platform.tick = 0xFFFFFF00u + kMetricsPeriodMs;
  metrics.Sample(4242, 95, {}, {});
  EXPECT_EQ(Writes().size(), 4u);
  EXPECT_TRUE(platform.EventsOf("warn").empty());
}

// The temporary files of its name that a watchdog left are removed when the
// folder is first held; in a shared folder (as /tmp) another user's file of
// such a name is not.
TEST_F(MetricsExportTest, OnlyItsOwnLeftTemporaryFilesAreRemoved) {
  auto& folder = platform.folders["/metrics"];
  const std::string left = ".jvm.prom.aB3dE9.tmp";
  const std::string planted = ".jvm.prom.xY7zQ2.tmp";
  const std::string other = ".other.prom.aB3dE9.tmp";
  for (const std::string& name : {left, planted, other}) folder[name] = "half";
  platform.othersFiles.insert("/metrics/" + planted);
  MetricsExport metrics(platform, platform, platform, "/metrics/jvm.prom", 90);
  metrics.Sample(1, 0, {}, {});
  EXPECT_EQ(platform.EventsOf("remove"), std::vector<std::string>{"/metrics/" + left});
  EXPECT_EQ(folder.count(planted), 1u);
  EXPECT_EQ(folder.count(other), 1u);
}

// The end removes the file once, whether by Finish or by the destructor;
// nothing is written after it. A file never written is not removed.
TEST_F(MetricsExportTest, RemovesTheFileAtTheEndAndWritesNoMore) {
  {
    MetricsExport metrics(platform, platform, platform, "/metrics/jvm.prom", 90);
    metrics.Watch(1, "");
    metrics.Sample(1, 0, {}, {});
    EXPECT_EQ(platform.folders["/metrics"].count("jvm.prom"), 1u);
  }
  EXPECT_EQ(platform.EventsOf("remove"), std::vector<std::string>{"/metrics/jvm.prom"});
  EXPECT_EQ(platform.folders["/metrics"].count("jvm.prom"), 0u);

  platform.events.clear();
  {
    MetricsExport metrics(platform, platform, platform, "/metrics/jvm.prom", 90);
    metrics.Sample(1, 0, {}, {});
    metrics.Finish();
    platform.tick += kMetricsPeriodMs;
    metrics.Sample(1, 0, {}, {});
    metrics.Finish();
  }
  EXPECT_EQ(platform.EventsOf("write").size(), 1u);
  EXPECT_EQ(platform.EventsOf("remove"), std::vector<std::string>{"/metrics/jvm.prom"});

  platform.events.clear();
  { MetricsExport metrics(platform, platform, platform, "/metrics/jvm.prom", 90); }
  EXPECT_TRUE(platform.EventsOf("remove").empty());
}

// A file that cannot be written is told once, tried again every 10 s, and
// told again only after a write succeeded; a file that cannot be removed is
// told at the end.
TEST_F(MetricsExportTest, AFileThatCannotBeWrittenIsToldOnce) {
  platform.writeFails = true;
  platform.folderFailure = "/metrics/.jvm.prom.tmp: Permission denied";
  const std::string told =
      "METRICS: the metrics file cannot be written (/metrics/.jvm.prom.tmp: Permission denied); "
      "the watchdog tries again every 10 s, and says so again only after it has written it";
  MetricsExport metrics(platform, platform, platform, "/metrics/jvm.prom", 90);
  metrics.Watch(1, "");
  for (int i = 0; i < 3; ++i) {
    metrics.Sample(1, 0, {}, {});
    platform.tick += kMetricsPeriodMs;
  }
  EXPECT_EQ(Writes().size(), 3u);
  EXPECT_EQ(platform.EventsOf("warn"), std::vector<std::string>{told});
  platform.writeFails = false;
  metrics.Sample(1, 0, {}, {});
  platform.tick += kMetricsPeriodMs;
  platform.writeFails = true;
  metrics.Sample(1, 0, {}, {});
  EXPECT_EQ(platform.EventsOf("warn"), std::vector<std::string>(2, told));
  platform.removeFails = true;
  metrics.Finish();
  EXPECT_EQ(platform.EventsOf("warn").back(),
            "METRICS: the metrics file cannot be removed (/metrics/.jvm.prom.tmp: Permission "
            "denied); its values are stale");
}

// A path that names a folder: told, and nothing written or removed.
TEST_F(MetricsExportTest, AFolderInPlaceOfAFileIsToldAndNothingIsWritten) {
  {
    MetricsExport metrics(platform, platform, platform, "/metrics/", 90);
    metrics.Sample(1, 0, {}, {});
  }
  EXPECT_EQ(platform.EventsOf("warn"),
            std::vector<std::string>{"METRICS /metrics/ names a folder, not a file: no metrics are "
                                     "written (write METRICS, then the file, such as "
                                     "/metrics/jvm-watchdog.prom)"});
  EXPECT_TRUE(platform.EventsOf("write").empty());
  EXPECT_TRUE(platform.EventsOf("remove").empty());
}

// Windows' separators.
TEST_F(MetricsExportTest, TheSystemsSeparatorsSplitThePath) {
  platform.pathSeparators = "/\\";
  MetricsExport metrics(platform, platform, platform, R"(C:\metrics\jvm.prom)", 90);
  metrics.Sample(1, 0, {}, {});
  EXPECT_EQ(Writes(), std::vector<std::string>{R"(C:\metrics/.jvm.prom.r4Nd0m.tmp as jvm.prom)"});
}

// Both loops, through RunWatchdog: the file names the JVM, counts its
// breaks by outcome, and is removed on the way out.
class MetricsLoopTest : public testing::Test {
 protected:
  void SetUp() override {
    CSystemCpuSampler::ResetSharedState();
    platform.environment["JAVA_HOME"] = "/jdk";
    platform.readings = {platform::CpuTimes{10, 20, 30}};
    platform.folders["/metrics"];
  }
  int Run(const std::vector<std::string_view>& arguments, std::int64_t cycles) {
    return RunWatchdog(platform, ReadCommandLine(arguments), cycles);
  }
  platform::FakePlatform platform;
};

// Every sample is at or above CPU 0 and one makes a run: a break each
// sample, the first finds no receiver, the second fails, the rest go out.
// 51 samples: the file is written at the first and at the 51st, 10 s on.
TEST_F(MetricsLoopTest, AStartedJvmsBreaksAreCountedAndTheFileRemovedAtTheEnd) {
  platform.files["./config.dat"] =
      "CPU 0\nTIME 200\nPARAMETERS   java -jar app.jar\nMETRICS /metrics/jvm.prom\n";
  platform.breakOutcomes = {platform::BreakOutcome::kNoReceiver, platform::BreakOutcome::kFailed,
                            platform::BreakOutcome::kSent};
  platform.removeFails = true;
  EXPECT_EQ(Run({}, 51), 0);
  EXPECT_EQ(platform.EventsOf("write").size(), 2u);
  const std::string file = platform.folders["/metrics"]["jvm.prom"];
  EXPECT_NE(file.find("jvm_watchdog_jvms_watched 1\n"), std::string::npos) << file;
  const std::string labels = "{pid=\"4242\",container=\"\"";
  for (const std::string& sample :
       {"jvm_watchdog_threshold_ratio" + labels + "} 0\n",
        "jvm_watchdog_breaks_total" + labels + ",outcome=\"sent\"} 49\n",
        "jvm_watchdog_breaks_total" + labels + ",outcome=\"no_receiver\"} 1\n",
        "jvm_watchdog_breaks_total" + labels + ",outcome=\"failed\"} 1\n",
        "jvm_watchdog_dumps_saved_total" + labels + "} 0\n"}) {
    EXPECT_NE(file.find(sample), std::string::npos) << sample << file;
  }
  // Echoed after the other keys given.
  EXPECT_NE(platform.output.find("METRICS    = /metrics/jvm.prom \n\n\n"), std::string::npos)
      << platform.output;
  EXPECT_EQ(platform.EventsOf("remove"), std::vector<std::string>{"/metrics/jvm.prom"});
}

// Where the watchdog samples on after its JVM has ended, the JVM leaves
// the file: none is watched.
TEST_F(MetricsLoopTest, AStartedJvmThatHasEndedLeavesTheFile) {
  platform.files["./config.dat"] = "CPU 90\nTIME 200\nPARAMETERS  java\nMETRICS /metrics/j.prom\n";
  platform.removeFails = true;
  EXPECT_EQ(Run({}, 1), 0);
  EXPECT_NE(platform.folders["/metrics"]["j.prom"].find("jvm_watchdog_jvms_watched 1\n"),
            std::string::npos);
  platform::FakePlatform ended;
  CSystemCpuSampler::ResetSharedState();
  ended.environment["JAVA_HOME"] = "/jdk";
  ended.files["./config.dat"] = platform.files["./config.dat"];
  ended.removeFails = true;
  ended.ended = {0};
  EXPECT_EQ(RunWatchdog(ended, ReadCommandLine({}), 1), 0);
  const std::string file = ended.folders["/metrics"]["j.prom"];
  EXPECT_NE(file.find("jvm_watchdog_jvms_watched 0\n"), std::string::npos) << file;
  EXPECT_EQ(file.find("pid="), std::string::npos) << file;
}

// A watched process: its end ends the watchdog, and the file goes with it.
TEST_F(MetricsLoopTest, AWatchedProcesssFileIsRemovedWhenItEnds) {
  platform.files["./config.dat"] = "CPU 90\nTIME 200\nMETRICS /metrics/jvm.prom\n";
  platform.watchedEnded = {false, false, true};
  EXPECT_EQ(Run({"--pid", "77"}, -1), 0);
  EXPECT_EQ(platform.EventsOf("write"),
            std::vector<std::string>(1, "/metrics/.jvm.prom.r4Nd0m.tmp as jvm.prom"));
  EXPECT_EQ(platform.EventsOf("remove"), std::vector<std::string>{"/metrics/jvm.prom"});
  EXPECT_TRUE(platform.folders["/metrics"].empty());
}

// METRICS without a file: told where it is read, and nothing is written.
TEST_F(MetricsLoopTest, AKeyWithoutAFileIsToldAndNothingIsWritten) {
  platform.files["./config.dat"] = "CPU 0\nTIME 200\nPARAMETERS  java\nMETRICS \t\n";
  EXPECT_EQ(Run({}, 60), 0);
  EXPECT_EQ(platform.EventsOf("warn"),
            std::vector<std::string>{"config.dat line 4: METRICS names no file: write METRICS, "
                                     "then the file the metrics are written to"});
  EXPECT_TRUE(platform.EventsOf("write").empty());
  EXPECT_TRUE(platform.EventsOf("remove").empty());
  // Nothing to remove at a stop: the stop signals act as without the key.
  const std::vector<std::string>& events = platform.events;
  EXPECT_NE(std::find(events.begin(), events.end(), "release-stop"), events.end());
}

// Where the watchdog does not live with its JVM, a stop signal is kept
// with METRICS until the file is removed, then acts as it would have; as
// without METRICS, where it is released at the start.
TEST_F(MetricsLoopTest, AStopRemovesTheFileBeforeItActs) {
  for (const std::vector<std::string_view>& arguments :
       {std::vector<std::string_view>{"--pid", "77"}, std::vector<std::string_view>{}}) {
    platform::FakePlatform fake;
    CSystemCpuSampler::ResetSharedState();
    fake.environment["JAVA_HOME"] = "/jdk";
    fake.files["./config.dat"] = "CPU 90\nTIME 200\nMETRICS /metrics/jvm.prom\n";
    fake.stopSignalsAfter = {{"write", 15}};
    EXPECT_EQ(RunWatchdog(fake, ReadCommandLine(arguments), -1), 128 + 15);
    std::vector<std::string> order;
    for (const std::string& event : fake.events) {
      if (event.starts_with("remove:") || event.starts_with("release-stop") ||
          event.starts_with("write:"))
        order.push_back(event);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"write:/metrics/.jvm.prom.r4Nd0m.tmp as jvm.prom",
                                               "remove:/metrics/jvm.prom", "release-stop"}));
  }
}

}  // namespace
