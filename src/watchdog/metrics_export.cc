/*
 * Keeps a set of figures for each watched process and writes them together into one text file, at
 * most once every kMetricsPeriodMs. Watch adds a process's entry, Record fills it and WriteWhenDue
 * writes the file in the folder that Hold obtains; Sample does the last two in one call. Finish,
 * which the destructor also runs, removes a file that was written and, through finished_, stops
 * later writes.
 */
#include "watchdog/metrics_export.h"

#include <algorithm>
#include <utility>

// With "/" as separator, "logs/a.prom" gives "logs" and "a.prom", "/a.prom" gives "/" and
// "a.prom", and "logs/" gives an empty name, which the constructor turns down.
FolderAndName SplitFilePath(std::string_view path, std::string_view separators) {
  const std::size_t last = path.find_last_of(separators);
  if (last == std::string_view::npos) return {".", std::string(path)};
  // A name at the root keeps the root's separator as its folder.
  return {std::string(path.substr(0, last == 0 ? 1 : last)), std::string(path.substr(last + 1))};
}

MetricsExport::MetricsExport(platform::Console& console, platform::Folders& folders,
                             platform::Clock& clock, const std::string& path,
                             std::int32_t thresholdPercent)
    : console_(console),
      folders_(folders),
      clock_(clock),
      where_(SplitFilePath(path, folders.PathSeparators())),
      thresholdPercent_(thresholdPercent) {
  if (where_.name.empty()) {
    console_.Warn("METRICS " + path +
                  " names a folder, not a file: no metrics are written (write METRICS, then the "
                  "file, such as " +
                  path + "jvm-watchdog.prom)");
    // Set from the start, this makes WriteWhenDue and Finish return at once, so the empty name
    // never reaches the folder.
    finished_ = true;
  }
}

MetricsExport::~MetricsExport() { Finish(); }

void MetricsExport::Watch(std::uint32_t processId, std::string container) {
  JvmFigures jvm;
  jvm.processId = processId;
  jvm.container = std::move(container);
  jvm.thresholdPercent = thresholdPercent_;
  jvms_.push_back(std::move(jvm));
}

void MetricsExport::Drop(std::uint32_t processId) {
  std::erase_if(jvms_, [&](const JvmFigures& jvm) { return jvm.processId == processId; });
}

void MetricsExport::Sample(std::uint32_t processId, std::int32_t usagePercent,
                           const BreakCounts& breaks, const SavedDumps& dumps) {
  Record(processId, usagePercent, breaks, dumps);
  WriteWhenDue();
}

void MetricsExport::Record(std::uint32_t processId, std::int32_t usagePercent,
                           const BreakCounts& breaks, const SavedDumps& dumps) {
  const auto jvm = std::find_if(jvms_.begin(), jvms_.end(), [&](const JvmFigures& figures) {
    return figures.processId == processId;
  });
  // Figures for a process without an entry, never watched or already dropped, are ignored.
  if (jvm != jvms_.end()) {
    jvm->usagePercent = usagePercent;
    jvm->breaks = breaks;
    jvm->dumps = dumps;
  }
}

void MetricsExport::WriteWhenDue() {
  if (finished_) return;
  const std::uint32_t now = clock_.TickCount();
  // The first call writes at once, as writtenAt_ is still empty; the unsigned difference stays
  // right when the tick count wraps.
  if (writtenAt_ && now - *writtenAt_ < kMetricsPeriodMs) return;
  // Due again a period after this try, whether it succeeds or not.
  writtenAt_ = now;
  std::string whyNot;
  // Hold must come first: it sets held_, and when it fails the write is skipped with whyNot
  // already filled.
  if (Hold(whyNot) &&
      held_->WriteFileWhole(where_.name, MetricsText(jvms_, WATCHDOG_VERSION), whyNot)) {
    written_ = true;
    toldWriteFailed_ = false;
    return;
  }
  if (!toldWriteFailed_) {
    console_.Warn("METRICS: the metrics file cannot be written (" + whyNot +
                  "); the watchdog tries again every " + std::to_string(kMetricsPeriodMs / 1000) +
                  " s, and says so again only after it has written it");
  }
  toldWriteFailed_ = true;
}

bool MetricsExport::Hold(std::string& whyNot) {
  // Held again at each write: the platform gives the folder it holds while
  // the path still names it.
  std::string warning;
  std::shared_ptr<platform::HeldFolder> held =
      folders_.HoldFolder(where_.folder, false, warning, whyNot);
  if (!warning.empty()) console_.Warn("METRICS: " + warning);
  if (!held) {
    // The file named, as a failed write names it.
    whyNot = where_.name + " in " + whyNot;
    return false;
  }
  // The same folder object was cleaned when first held, so the cleanup below runs only when the
  // folder changes. A failed Hold returns before this and leaves held_ as it was.
  const bool same = held == held_;
  held_ = std::move(held);
  if (same) return true;
  // What a watchdog that ended while writing left: its own regular files
  // only.
  std::vector<platform::FolderFile> files;
  std::string notListed;
  // A failure to list or remove leftovers is passed over, and the write still goes ahead.
  if (held_->ListFiles(files, notListed)) {
    for (const platform::FolderFile& file : files) {
      if (file.regular && file.own &&
          platform::IsTemporaryNameOf(file.name,
                                      [&](std::string_view name) { return name == where_.name; }))
        held_->RemoveFile(file.name, notListed);
    }
  }
  return true;
}

void MetricsExport::Finish() {
  if (finished_) return;
  finished_ = true;
  // written_ is set only after a write through held_, which Hold never replaces with null, so
  // held_ can be used below.
  if (!written_) return;
  std::string whyNot;
  if (!held_->RemoveFile(where_.name, whyNot))
    console_.Warn("METRICS: the metrics file cannot be removed (" + whyNot +
                  "); its values are stale");
}
