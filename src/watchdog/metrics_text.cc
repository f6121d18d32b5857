/*
 * Builds the file's text by appending to one string, with integer arithmetic alone. MetricsText
 * goes metric by metric and loops over the JVMs inside each, since the exposition format wants all
 * lines of one metric in a single group. Family writes a metric's heading and Sample one line
 * below it; JvmLabels, RatioText and EpochSecondsText supply labels and values. A metric that
 * would have no samples gets no heading either.
 */
#include "watchdog/metrics_text.h"

#include <cstdlib>

namespace {

// 1 January 1970 in the unit of Clock::SystemTime (100 ns since 1601).
constexpr std::uint64_t kEpochSystemTime = 116'444'736'000'000'000u;
constexpr std::uint64_t kSystemTimePerMs = 10'000;

// One metric's HELP and TYPE lines.
std::string Family(std::string_view name, std::string_view type, std::string_view help) {
  // The help goes in unescaped, so it must hold no line feed, which would end the comment line
  // early, and no backslash, which the format reads as an escape.
  std::string text = "# HELP ";
  text.append(name).append(" ").append(help).append("\n# TYPE ");
  return text.append(name).append(" ").append(type).append("\n");
}

// The labels every per-JVM sample carries, without the closing brace.
std::string JvmLabels(const JvmFigures& jvm) {
  // The brace stays open so that a caller can add a label of its own: the breaks append outcome,
  // the others close it at once.
  return "{pid=\"" + std::to_string(jvm.processId) + "\",container=\"" +
         LabelValueText(jvm.container) + "\"";
}

// The labels must come complete with both braces, or empty for a metric without labels.
std::string Sample(std::string_view name, const std::string& labels, const std::string& value) {
  std::string text(name);
  return text.append(labels).append(" ").append(value).append("\n");
}

}  // namespace

std::string LabelValueText(std::string_view value) {
  std::string text;
  text.reserve(value.size());
  // Going byte by byte keeps UTF-8 whole: the bytes of its multi-byte characters are all above 127
  // and match none of the three.
  for (const char c : value) {
    if (c == '\\') {
      text += "\\\\";
    } else if (c == '"') {
      text += "\\\"";
    } else if (c == '\n') {
      text += "\\n";
    } else {
      text += c;
    }
  }
  return text;
}

std::string RatioText(std::int32_t percent) {
  // Widened first, because the magnitude of the lowest 32-bit value, 2147483648, does not fit a
  // signed 32-bit integer.
  const std::int64_t magnitude = std::llabs(static_cast<std::int64_t>(percent));
  // The sign is written apart: -5 / 100 is 0, so the quotient alone would lose it.
  std::string text = percent < 0 ? "-" : "";
  text += std::to_string(magnitude / 100);
  const std::int64_t hundredths = magnitude % 100;
  if (hundredths != 0) {
    text += '.';
    text += static_cast<char>('0' + hundredths / 10);
    // A trailing zero is dropped: 80 gives 0.8, while 5 gives 0.05.
    if (hundredths % 10 != 0) text += static_cast<char>('0' + hundredths % 10);
  }
  return text;
}

std::string EpochSecondsText(std::uint64_t systemTime) {
  // The subtraction below is unsigned and would wrap to a huge time.
  if (systemTime < kEpochSystemTime) return "0";
  const std::uint64_t ms = (systemTime - kEpochSystemTime) / kSystemTimePerMs;
  std::string fraction = std::to_string(ms % 1000);
  // Padded to three digits: 1001 ms leaves a remainder of 1, which must give 1.001 and not 1.1.
  // The remainder has one to three digits, so the count of zeros cannot wrap.
  fraction.insert(0, 3 - fraction.size(), '0');
  return std::to_string(ms / 1000) + "." + fraction;
}

std::string MetricsText(std::span<const JvmFigures> jvms, std::string_view version) {
  std::string text =
      Family("jvm_watchdog_build_info", "gauge", "The watchdog's build, by its version; always 1.");
  text += Sample("jvm_watchdog_build_info", "{version=\"" + LabelValueText(version) + "\"}", "1");
  text += Family("jvm_watchdog_jvms_watched", "gauge", "The JVMs the watchdog watches.");
  text += Sample("jvm_watchdog_jvms_watched", "", std::to_string(jvms.size()));
  if (jvms.empty()) return text;

  text += Family("jvm_watchdog_usage_ratio", "gauge",
                 "The processor usage the JVM is measured by (its SCOPE), the average of the "
                 "last five samples, 1 for all of it.");
  for (const JvmFigures& jvm : jvms)
    text += Sample("jvm_watchdog_usage_ratio", JvmLabels(jvm) + "}", RatioText(jvm.usagePercent));
  text += Family("jvm_watchdog_threshold_ratio", "gauge",
                 "The usage at or above which a run of samples brings a break (CPU).");
  for (const JvmFigures& jvm : jvms) {
    text += Sample("jvm_watchdog_threshold_ratio", JvmLabels(jvm) + "}",
                   RatioText(jvm.thresholdPercent));
  }
  text += Family("jvm_watchdog_breaks_total", "counter",
                 "The breaks that came due and were not held back (PAUSE, a dump awaited), by "
                 "what became of them: sent, no_receiver (no process caught it, or the JVM had "
                 "ended), failed.");
  for (const JvmFigures& jvm : jvms) {
    const std::string labels = JvmLabels(jvm);
    text += Sample("jvm_watchdog_breaks_total", labels + ",outcome=\"sent\"}",
                   std::to_string(jvm.breaks.sent));
    text += Sample("jvm_watchdog_breaks_total", labels + ",outcome=\"no_receiver\"}",
                   std::to_string(jvm.breaks.noReceiver));
    text += Sample("jvm_watchdog_breaks_total", labels + ",outcome=\"failed\"}",
                   std::to_string(jvm.breaks.failed));
  }
  text += Family("jvm_watchdog_dumps_saved_total", "counter",
                 "The thread dumps saved in the DUMPS folder.");
  for (const JvmFigures& jvm : jvms) {
    text += Sample("jvm_watchdog_dumps_saved_total", JvmLabels(jvm) + "}",
                   std::to_string(jvm.dumps.count));
  }
  text += Family("jvm_watchdog_dumps_not_saved_total", "counter",
                 "The thread dumps that could not be saved in the DUMPS folder (a full or "
                 "read-only folder).");
  for (const JvmFigures& jvm : jvms) {
    text += Sample("jvm_watchdog_dumps_not_saved_total", JvmLabels(jvm) + "}",
                   std::to_string(jvm.dumps.notSaved));
  }
  // Looked for ahead of the heading, which one JVM with a dump is enough to need.
  bool anyDump = false;
  for (const JvmFigures& jvm : jvms) anyDump = anyDump || jvm.dumps.lastTime.has_value();
  if (!anyDump) return text;
  text += Family("jvm_watchdog_last_dump_timestamp_seconds", "gauge",
                 "When the last thread dump was saved, in seconds since 1970 (UTC).");
  for (const JvmFigures& jvm : jvms) {
    if (!jvm.dumps.lastTime) continue;
    text += Sample("jvm_watchdog_last_dump_timestamp_seconds", JvmLabels(jvm) + "}",
                   EpochSecondsText(*jvm.dumps.lastTime));
  }
  return text;
}
