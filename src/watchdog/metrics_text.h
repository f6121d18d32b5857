// The metrics file (METRICS) as Prometheus's text exposition format, the
// format node_exporter's textfile collector reads: a HELP and a TYPE line
// for each metric, then its samples, in base units (ratios, seconds) and
// with `_total` on the counters. Plain text from plain figures.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// The breaks that came due and were not held back (PAUSE, a dump awaited),
// by what became of them.
struct BreakCounts {
  std::uint64_t sent = 0;
  // No process caught the break, or the JVM had ended.
  std::uint64_t noReceiver = 0;
  std::uint64_t failed = 0;
};

// The thread dumps saved in the DUMPS folder, and those that could not be.
struct SavedDumps {
  std::uint64_t count = 0;
  std::uint64_t notSaved = 0;
  // When the last one was saved, in the unit of Clock::SystemTime (100 ns
  // since 1601, UTC); none before the first.
  std::optional<std::uint64_t> lastTime;
};

// What the metrics say of one watched JVM.
struct JvmFigures {
  std::uint32_t processId = 0;
  // The container it runs in, as cluster metrics name it
  // ("containerd://…"); "" where there is none.
  std::string container;
  // The scope's usage (the average of the last samples) and the threshold,
  // in percent.
  std::int32_t usagePercent = 0;
  std::int32_t thresholdPercent = 0;
  BreakCounts breaks;
  SavedDumps dumps;
};

// The whole file: the build's version, the JVMs watched, and each JVM's
// figures labelled with its `pid` and `container`. The time of the last dump
// is left out for a JVM none has been saved of (a 0 would read as a dump
// in 1970).
std::string MetricsText(std::span<const JvmFigures> jvms, std::string_view version);

// A label's value between its quotes: backslash, double quote and line
// feed escaped as \\, \" and \n.
std::string LabelValueText(std::string_view value);

// A percentage as a ratio: 37 as "0.37", 100 as "1", 5 as "0.05".
std::string RatioText(std::int32_t percent);

// A time in the unit of Clock::SystemTime as seconds since 1970 (UTC), to
// the millisecond: "1797412345.678"; "0" for a time before 1970.
std::string EpochSecondsText(std::uint64_t systemTime);
