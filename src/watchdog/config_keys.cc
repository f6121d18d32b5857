/*
 * Describes the keys of the settings file in one constant table: how a key's value is written,
 * which member of WatchdogSettings holds it, and where it is echoed. Code that reads or echoes a
 * setting finds the row by name or walks the table, then reaches the setting through the row's
 * member pointer or its small functions. ConfigValueText goes the other way, from stored settings
 * back to text. A row's place in the table is its identity: the list of names and the index of a
 * key both follow that order.
 */
#include "watchdog/config_keys.h"

#include <algorithm>
#include <array>

#include "cpu/scope.h"

// The words are those of kSampleWords, so an echoed setting can be read back. The switch has no
// default, which lets a compiler warn about a new enumerator; kEvery and any value outside the
// enum reach the last return.
const char* SampleLinesName(SampleLines lines) {
  switch (lines) {
    case SampleLines::kHigh:
      return "high";
    case SampleLines::kNone:
      return "none";
    case SampleLines::kEvery:
      break;
  }
  return "every";
}

// Writes a count with the largest unit that divides it exactly, so nothing is rounded: 1,572,864
// is one and a half times 2 to the 20th, hence "1536k".
std::string BytesText(std::uint64_t bytes) {
  // Largest first, since the first match is returned. With k in front, 2g would come out as
  // "2097152k".
  constexpr std::array<std::pair<char, unsigned>, 3> kUnits = {{{'g', 30}, {'m', 20}, {'k', 10}}};
  for (const auto& [unit, shift] : kUnits) {
    const std::uint64_t size = std::uint64_t{1} << shift;
    // Zero is divisible by everything, so without the first test it would be written as "0g".
    if (bytes != 0 && bytes % size == 0) return std::to_string(bytes / size) + unit;
  }
  return std::to_string(bytes);
}

namespace {

// Has to agree with the names that cpu::ScopeNamed knows: a word listed here but unknown there
// would be stored as machine.
constexpr std::array<std::string_view, 4> kScopeWords = {"machine", "container", "process",
                                                         "thread"};
// The LIFETIME row compares with "jvm" alone and stores anything else as forever, so a third word
// here would need a change there too.
constexpr std::array<std::string_view, 2> kLifetimeWords = {"jvm", "forever"};
constexpr std::array<std::string_view, 3> kSampleWords = {"every", "high", "none"};
// The BREAK row spells these words again in both of its functions; a change here has to be made
// there as well.
constexpr std::array<std::string_view, 2> kBreakWords = {"signal", "attach"};

// tests/docs_test.py reads the keys' names from the `.name = "…"` of these
// rows.
constexpr std::array<ConfigKey, kConfigKeyCount> kKeys = {{
    {.name = "TIME",
     .shape = KeyShape::kNumber,
     .number = &WatchdogSettings::timeWindowMs,
     .unit = "ms",
     .echo = EchoPlace::kHead,
     .headRank = 2},
    {.name = "CPU",
     .shape = KeyShape::kNumber,
     .number = &WatchdogSettings::cpuThreshold,
     .unit = "%",
     .echo = EchoPlace::kHead,
     .headRank = 1},
    {.name = "PARAMETERS",
     .shape = KeyShape::kParameters,
     .text = &WatchdogSettings::parameters,
     .echo = EchoPlace::kHead,
     .headRank = 0},
    {.name = "URL", .shape = KeyShape::kAppended},
    {.name = "THREADS",
     .shape = KeyShape::kNumber,
     .number = &WatchdogSettings::threads,
     .given = &WatchdogSettings::threadsGiven,
     .echo = EchoPlace::kWhenGiven},
    {.name = "SCOPE",
     .shape = KeyShape::kWord,
     .words = kScopeWords,
     .fallback = "machine",
     .fallbackWithAll = "process",
     .setWord =
         [](WatchdogSettings& settings, std::string_view word) {
           // An unknown word is stored as machine, the same value the row names as its fallback.
           // The two have to be changed together.
           settings.scope = cpu::ScopeNamed(word).value_or(cpu::Scope::kMachine);
         },
     .wordOf = [](const WatchdogSettings& settings) { return cpu::ScopeName(settings.scope); },
     .given = &WatchdogSettings::scopeGiven,
     .echo = EchoPlace::kWhenGiven},
    {.name = "DUMPS",
     .shape = KeyShape::kRest,
     .text = &WatchdogSettings::dumpsFolder,
     .whenEmpty = "DUMPS names no folder: write DUMPS, then the folder the dumps are saved in",
     .given = &WatchdogSettings::dumpsGiven,
     .echo = EchoPlace::kWhenGiven},
    {.name = "KEEP",
     .shape = KeyShape::kNumber,
     .number = &WatchdogSettings::keep,
     .given = &WatchdogSettings::keepGiven,
     .echo = EchoPlace::kWhenGiven},
    {.name = "KEEPBYTES",
     .shape = KeyShape::kBytes,
     .bytes = &WatchdogSettings::keepBytes,
     .given = &WatchdogSettings::keepBytesGiven,
     .echo = EchoPlace::kWhenGiven},
    {.name = "LIFETIME",
     .shape = KeyShape::kWord,
     .words = kLifetimeWords,
     .fallback = "forever",
     .setWord = [](WatchdogSettings& settings,
                   std::string_view word) { settings.lifetimeJvm = word == "jvm"; },
     .wordOf =
         [](const WatchdogSettings& settings) { return settings.lifetimeJvm ? "jvm" : "forever"; },
     .given = &WatchdogSettings::lifetimeGiven,
     .echo = EchoPlace::kWhenGiven},
    {.name = "PAUSE",
     .shape = KeyShape::kNumber,
     .number = &WatchdogSettings::pauseMs,
     .unit = "ms",
     .given = &WatchdogSettings::pauseGiven,
     .echo = EchoPlace::kWhenGiven},
    {.name = "SAMPLES",
     .shape = KeyShape::kWord,
     .words = kSampleWords,
     .fallback = "every",
     .setWord =
         [](WatchdogSettings& settings, std::string_view word) {
           // A word that is neither "high" nor "none" lands on kEvery, in step with the fallback
           // of this row.
           settings.samples = word == "high"   ? SampleLines::kHigh
                              : word == "none" ? SampleLines::kNone
                                               : SampleLines::kEvery;
         },
     .wordOf = [](const WatchdogSettings& settings) { return SampleLinesName(settings.samples); },
     .given = &WatchdogSettings::samplesGiven,
     .echo = EchoPlace::kWhenGiven},
    {.name = "BREAK",
     .shape = KeyShape::kWord,
     .words = kBreakWords,
     .fallback = "signal",
     .setWord =
         [](WatchdogSettings& settings, std::string_view word) {
           settings.breakRoute = word == "attach" ? BreakRoute::kAttach : BreakRoute::kSignal;
         },
     .wordOf =
         [](const WatchdogSettings& settings) {
           // The reverse of setWord above: a word stored there must come back from here unchanged,
           // or the echo would differ from what was read.
           return settings.breakRoute == BreakRoute::kAttach ? "attach" : "signal";
         },
     .given = &WatchdogSettings::breakGiven,
     .echo = EchoPlace::kWhenGiven},
    {.name = "WARMUP",
     .shape = KeyShape::kNumber,
     .number = &WatchdogSettings::warmupMs,
     .unit = "ms",
     .given = &WatchdogSettings::warmupGiven,
     .echo = EchoPlace::kWhenGiven},
    {.name = "METRICS",
     .shape = KeyShape::kRest,
     .text = &WatchdogSettings::metricsFile,
     .whenEmpty = "METRICS names no file: write METRICS, then the file the metrics are written to",
     .given = &WatchdogSettings::metricsGiven,
     .echo = EchoPlace::kWhenGiven},
    {.name = "JVMS",
     .shape = KeyShape::kRest,
     .text = &WatchdogSettings::jvmsPattern,
     .whenEmpty = "JVMS names no pattern: write JVMS, then a pattern of the JVMs to watch",
     .given = &WatchdogSettings::jvmsGiven,
     .echo = EchoPlace::kWhenGiven},
    {.name = "PROFILE",
     .shape = KeyShape::kNumber,
     .number = &WatchdogSettings::profile,
     .given = &WatchdogSettings::profileGiven,
     .echo = EchoPlace::kWhenGiven},
}};

// Filled from kKeys at compile time, so a new row needs no second entry here and a name has the
// same index as its row.
constexpr std::array<std::string_view, kKeys.size()> kNames = [] {
  std::array<std::string_view, kKeys.size()> names{};
  for (std::size_t i = 0; i < kKeys.size(); ++i) names.at(i) = kKeys.at(i).name;
  return names;
}();

}  // namespace

// The span views a static table, so it and pointers to its rows stay valid for the whole run.
std::span<const ConfigKey> ConfigKeys() { return kKeys; }

std::span<const std::string_view> ConfigKeyNames() { return kNames; }

// The match is exact, capitals included: "Time" finds nothing and gives null, which the caller has
// to check for. A row that is found belongs to the table and must not be freed.
const ConfigKey* FindConfigKey(std::string_view name) {
  const auto* found = std::find_if(kKeys.begin(), kKeys.end(),
                                   [&](const ConfigKey& key) { return key.name == name; });
  return found == kKeys.end() ? nullptr : found;
}

// Works by address, so `key` must be a row of the table itself, as FindConfigKey returns it. A
// copy of a row would give a meaningless number; the row of CPU gives 1.
std::size_t ConfigKeyIndex(const ConfigKey& key) {
  return static_cast<std::size_t>(&key - kKeys.data());
}

std::string ConfigValueText(const ConfigKey& key, const WatchdogSettings& settings) {
  switch (key.shape) {
    case KeyShape::kNumber:
      // The shape decides which member pointer may be used. A row of this shape has to set
      // `number`, because going through a null member pointer is undefined behaviour.
      return std::to_string(settings.*key.number);
    case KeyShape::kBytes:
      return BytesText(settings.*key.bytes);
    case KeyShape::kWord:
      return key.wordOf(settings);
    case KeyShape::kRest:
    case KeyShape::kParameters:
      return settings.*key.text;
    case KeyShape::kAppended:
      // URL has no member of its own to read back, so its text is empty.
      break;
  }
  return "";
}
