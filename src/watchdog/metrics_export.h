// METRICS: the file the watched JVMs' figures are written to for
// Prometheus (node_exporter's textfile collector), rewritten at the first
// sample and then every kMetricsPeriodMs, each time whole under a temporary
// name that the collector's `*.prom` glob does not match and renamed into
// place, through its folder held open (never made: it is the collector's). A file that cannot be
// written is told once (again only after a write succeeded). The file is removed when the watchdog
// ends cleanly (Finish, or the destructor on every way out of the loops), so that no stale values
// are exported.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/folders.h"
#include "watchdog/metrics_text.h"

// Time between two writes of the metrics file, by the monitor's clock.
constexpr std::uint32_t kMetricsPeriodMs = 10'000;

// A file's path split into its folder and its name at the last of
// `separators`: the folder "." for a name alone, the separator itself for
// a name at the root ("/name" is "/" and "name"); the name "" for a path
// that ends in a separator.
struct FolderAndName {
  std::string folder;
  std::string name;
};
FolderAndName SplitFilePath(std::string_view path, std::string_view separators);

class MetricsExport {
 public:
  // The figures go to the file `path`; each JVM's rule has the threshold
  // `thresholdPercent`.
  MetricsExport(platform::Console& console, platform::Folders& folders, platform::Clock& clock,
                const std::string& path, std::int32_t thresholdPercent);
  ~MetricsExport();
  MetricsExport(const MetricsExport&) = delete;
  MetricsExport& operator=(const MetricsExport&) = delete;

  // The JVM `processId` is watched from now on, in the container
  // `container` ("" for none).
  void Watch(std::uint32_t processId, std::string container);
  // The JVM `processId` is no longer watched.
  void Drop(std::uint32_t processId);
  // One sample of the JVM `processId`: its usage (the scope's average), its
  // breaks and its dumps so far. The file is written when it is due.
  void Sample(std::uint32_t processId, std::int32_t usagePercent, const BreakCounts& breaks,
              const SavedDumps& dumps);
  // As Sample, but the file is not written: with several JVMs, once each
  // has its sample in, WriteWhenDue.
  void Record(std::uint32_t processId, std::int32_t usagePercent, const BreakCounts& breaks,
              const SavedDumps& dumps);
  // Writes the file when it is due: at the first call, then every
  // kMetricsPeriodMs.
  void WriteWhenDue();
  // The watchdog ends: the file is removed, and written no more.
  void Finish();

 private:
  platform::Console& console_;
  platform::Folders& folders_;
  platform::Clock& clock_;
  // Holds the folder; at its first holding, the temporary files of earlier
  // watchdogs are removed from it. The folder last held, to be removed from
  // at the end.
  bool Hold(std::string& whyNot);
  FolderAndName where_;
  std::shared_ptr<platform::HeldFolder> held_;
  std::int32_t thresholdPercent_;
  std::vector<JvmFigures> jvms_;
  // When the file was last written; none before the first write.
  std::optional<std::uint32_t> writtenAt_;
  // Whether the file has been written (and is to be removed at the end),
  // and whether the watchdog has finished with it.
  bool written_ = false;
  bool finished_ = false;
  // A failure told, and told again only after a write succeeded.
  bool toldWriteFailed_ = false;
};
