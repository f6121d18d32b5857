/*
 * Checks the text builders by comparing their output with literal texts, without a fixture or
 * changing state. The first two tests hand JvmFigures to MetricsText: one compares the whole file
 * for two unlike JVMs, the other what falls away without a dump or without a JVM. The rest run
 * LabelValueText, RatioText and EpochSecondsText over tables of inputs and expected texts, and the
 * escaping test goes through MetricsText as well. kDumpTime serves both the whole-file test and
 * the table of times.
 */
#include "watchdog/metrics_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// 2026-12-16 06:30:00.250 UTC in 100 ns since 1601.
constexpr std::uint64_t kDumpTime = 116'444'736'000'000'000u + 1'797'402'600'250u * 10'000u;

// One JVM in a container, one without; a dump saved of the first alone (and
// three that could not be): the
// whole text as the textfile collector reads it, each metric with its HELP
// and TYPE, both JVMs' samples labelled, and the time of the last dump only
// where there is one.
TEST(MetricsTextTest, WritesEachMetricWithItsHelpTypeAndLabelledSamples) {
  // Each field that is printed as a number gets a value that shows its formatting: 87 must come
  // out as 0.87, and 80 as 0.8 with the trailing zero gone.
  JvmFigures busy;
  busy.processId = 4711;
  busy.container = "containerd://0f3a";
  busy.usagePercent = 87;
  busy.thresholdPercent = 80;
  busy.breaks = {.sent = 2, .noReceiver = 1, .failed = 0};
  // kDumpTime lies 1797402600250 ms after 1970, so the last line expected below ends in
  // 1797402600.250. The counts 2 and 3 differ so that saved and not saved cannot be swapped
  // unnoticed.
  busy.dumps = {.count = 2, .notSaved = 3, .lastTime = kDumpTime};
  // Container, breaks and dumps keep their defaults: the container label must still be there,
  // empty, and the counters must still be written as 0. Only the time of the last dump has no line
  // for this JVM.
  JvmFigures quiet;
  quiet.processId = 815;
  quiet.usagePercent = 3;
  quiet.thresholdPercent = 80;
  const std::vector<JvmFigures> jvms = {busy, quiet};
  // The comparison covers order, help wording and spacing, so a change to any metric has to be
  // made here too. The adjacent literals join into one string; only the written \n ends a line of
  // the file.
  EXPECT_EQ(MetricsText(jvms, "1.4.0"),
            "# HELP jvm_watchdog_build_info The watchdog's build, by its version; always 1.\n"
            "# TYPE jvm_watchdog_build_info gauge\n"
            "jvm_watchdog_build_info{version=\"1.4.0\"} 1\n"
            "# HELP jvm_watchdog_jvms_watched The JVMs the watchdog watches.\n"
            "# TYPE jvm_watchdog_jvms_watched gauge\n"
            "jvm_watchdog_jvms_watched 2\n"
            "# HELP jvm_watchdog_usage_ratio The processor usage the JVM is measured by (its "
            "SCOPE), the average of the last five samples, 1 for all of it.\n"
            "# TYPE jvm_watchdog_usage_ratio gauge\n"
            "jvm_watchdog_usage_ratio{pid=\"4711\",container=\"containerd://0f3a\"} 0.87\n"
            "jvm_watchdog_usage_ratio{pid=\"815\",container=\"\"} 0.03\n"
            "# HELP jvm_watchdog_threshold_ratio The usage at or above which a run of samples "
            "brings a break (CPU).\n"
            "# TYPE jvm_watchdog_threshold_ratio gauge\n"
            "jvm_watchdog_threshold_ratio{pid=\"4711\",container=\"containerd://0f3a\"} 0.8\n"
            "jvm_watchdog_threshold_ratio{pid=\"815\",container=\"\"} 0.8\n"
            "# HELP jvm_watchdog_breaks_total The breaks that came due and were not held back "
            "(PAUSE, a dump awaited), by what became of them: sent, no_receiver (no process "
            "caught it, or the JVM had ended), failed.\n"
            "# TYPE jvm_watchdog_breaks_total counter\n"
            "jvm_watchdog_breaks_total{pid=\"4711\",container=\"containerd://0f3a\","
            "outcome=\"sent\"} 2\n"
            "jvm_watchdog_breaks_total{pid=\"4711\",container=\"containerd://0f3a\","
            "outcome=\"no_receiver\"} 1\n"
            "jvm_watchdog_breaks_total{pid=\"4711\",container=\"containerd://0f3a\","
            "outcome=\"failed\"} 0\n"
            "jvm_watchdog_breaks_total{pid=\"815\",container=\"\",outcome=\"sent\"} 0\n"
            "jvm_watchdog_breaks_total{pid=\"815\",container=\"\",outcome=\"no_receiver\"} 0\n"
            "jvm_watchdog_breaks_total{pid=\"815\",container=\"\",outcome=\"failed\"} 0\n"
            "# HELP jvm_watchdog_dumps_saved_total The thread dumps saved in the DUMPS folder.\n"
            "# TYPE jvm_watchdog_dumps_saved_total counter\n"
            "jvm_watchdog_dumps_saved_total{pid=\"4711\",container=\"containerd://0f3a\"} 2\n"
            "jvm_watchdog_dumps_saved_total{pid=\"815\",container=\"\"} 0\n"
            "# HELP jvm_watchdog_dumps_not_saved_total The thread dumps that could not be saved "
            "in the DUMPS folder (a full or read-only folder).\n"
            "# TYPE jvm_watchdog_dumps_not_saved_total counter\n"
            "jvm_watchdog_dumps_not_saved_total{pid=\"4711\",container=\"containerd://0f3a\"} 3\n"
            "jvm_watchdog_dumps_not_saved_total{pid=\"815\",container=\"\"} 0\n"
            "# HELP jvm_watchdog_last_dump_timestamp_seconds When the last thread dump was saved, "
            "in seconds since 1970 (UTC).\n"
            "# TYPE jvm_watchdog_last_dump_timestamp_seconds gauge\n"
            "jvm_watchdog_last_dump_timestamp_seconds{pid=\"4711\",container=\"containerd://"
            "0f3a\"} 1797402600.250\n");
}

// Before any dump the time of the last one is left out, HELP and TYPE
// with it; with no JVM only the build and the count stand.
TEST(MetricsTextTest, LeavesOutTheLastDumpUntilThereIsOneAndThePerJvmMetricsWithoutJvms) {
  JvmFigures jvm;
  jvm.processId = 1;
  // The temporary vector lives until the call is over, which is enough: the returned string holds
  // its own copy of the text.
  const std::string one = MetricsText(std::vector<JvmFigures>{jvm}, "1");
  EXPECT_NE(one.find("jvm_watchdog_dumps_saved_total{pid=\"1\",container=\"\"} 0\n"),
            std::string::npos);
  // Part of the name is enough to search for, as it occurs in the HELP line, the TYPE line and the
  // samples alike.
  EXPECT_EQ(one.find("last_dump"), std::string::npos);
  // The empty braces make an empty span. Full equality also shows that no per-JVM heading follows
  // the count.
  EXPECT_EQ(MetricsText({}, "1"),
            "# HELP jvm_watchdog_build_info The watchdog's build, by its version; always 1.\n"
            "# TYPE jvm_watchdog_build_info gauge\n"
            "jvm_watchdog_build_info{version=\"1\"} 1\n"
            "# HELP jvm_watchdog_jvms_watched The JVMs the watchdog watches.\n"
            "# TYPE jvm_watchdog_jvms_watched gauge\n"
            "jvm_watchdog_jvms_watched 0\n");
}

// A label's value: backslash, double quote and line feed escaped, nothing
// else (a carriage return, a tab and UTF-8 stay as they are).
TEST(MetricsTextTest, EscapesBackslashQuoteAndLineFeedInLabelValues) {
  struct Case {
    std::string_view value;
    std::string_view text;
  };
  // In the raw strings a backslash stands for itself, so the expected two\nlines holds a backslash
  // and an n, while its input holds a real line feed. The case of all three escaped characters in
  // a row turns three bytes into six.
  const Case cases[] = {
      {"", ""},
      {"containerd://ab12", "containerd://ab12"},
      {R"(C:\jvm)", R"(C:\\jvm)"},
      {R"(say "hi")", R"(say \"hi\")"},
      {"two\nlines", R"(two\nlines)"},
      {"\\\"\n", R"(\\\"\n)"},
      {"tab\tcr\r\xc3\xa9", "tab\tcr\r\xc3\xa9"},
  };
  for (const Case& c : cases) EXPECT_EQ(LabelValueText(c.value), c.text) << c.value;
  JvmFigures jvm;
  jvm.processId = 9;
  // MetricsText writes label values from two sources, the version and the container. Each is
  // checked with a character that needs escaping, so that neither can skip LabelValueText.
  jvm.container = "a\"b";
  EXPECT_NE(MetricsText(std::vector<JvmFigures>{jvm}, "x\\y").find("{version=\"x\\\\y\"} 1\n"),
            std::string::npos);
  EXPECT_NE(MetricsText(std::vector<JvmFigures>{jvm}, "1")
                .find("jvm_watchdog_usage_ratio{pid=\"9\",container=\"a\\\"b\"} 0\n"),
            std::string::npos);
}

// Covers the dropped and the kept zeros, ratios above 1, the sign, and both ends of the 32-bit
// range.
TEST(MetricsTextTest, WritesPercentagesAsRatios) {
  struct Case {
    std::int32_t percent;
    std::string_view text;
  };
  // 5 needs its leading zero (0.05) and 10 loses its trailing one (0.1). -5 has a whole part of 0
  // and must still show its sign. The lowest value is written as a subtraction because 2147483648
  // does not fit a 32-bit int.
  const Case cases[] = {{0, "0"},
                        {5, "0.05"},
                        {10, "0.1"},
                        {37, "0.37"},
                        {99, "0.99"},
                        {100, "1"},
                        {150, "1.5"},
                        {1234, "12.34"},
                        {-5, "-0.05"},
                        {-100, "-1"},
                        {2147483647, "21474836.47"},
                        {-2147483647 - 1, "-21474836.48"}};
  for (const Case& c : cases) EXPECT_EQ(RatioText(c.percent), c.text) << c.percent;
}

// Covers both sides of 1970, the padding of the milliseconds and the rounding down.
TEST(MetricsTextTest, WritesTimesAsSecondsSince1970ToTheMillisecond) {
  // Written out again, since the constant in metrics_text.cc is local to that file.
  constexpr std::uint64_t kEpoch = 116'444'736'000'000'000u;
  struct Case {
    std::uint64_t time;
    std::string_view text;
  };
  // 9999 units are just short of one millisecond and are cut to 0.000, while 10000 give 0.001.
  // 12345670000 units are 1234567 ms, so 1234.567. The epoch itself still has its three decimals;
  // one unit earlier the plain 0 takes over, where an unsigned subtraction would have wrapped.
  const Case cases[] = {
      {kEpoch, "0.000"},
      {kEpoch + 10'000, "0.001"},
      {kEpoch + 9'999, "0.000"},
      {kEpoch + 12'345'670'000, "1234.567"},
      {kDumpTime, "1797402600.250"},
      {kEpoch - 1, "0"},
      {0, "0"},
  };
  for (const Case& c : cases) EXPECT_EQ(EpochSecondsText(c.time), c.text) << c.time;
}

}  // namespace
