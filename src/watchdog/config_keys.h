// The keys of config.dat, one row each: how a key's value is read, where it
// goes, and how it is echoed. The reader (ConfigParser), the echo
// (EchoSettings) and the nearest-key suggestion go by this table, and
// tests/docs_test.py holds --help, the manual page and the README against
// it. A new key is a new row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "watchdog/settings.h"

// How a key's value is read from its line.
enum class KeyShape : std::uint8_t {
  kNumber,      // the decimal number of the value word (ToInt32); only `unit` may follow it
  kBytes,       // a count of bytes: digits, then k, m or g (KiB, MiB, GiB) or nothing
  kWord,        // one of `words`; another word: a warning, and `fallback`
  kRest,        // the rest of the line after the key and its blanks
  kParameters,  // the text from the line's 13th character on (PARAMETERS)
  kAppended,    // a word appended to the command line once the file is read (URL)
};

// Where a key's line stands in the echo.
enum class EchoPlace : std::uint8_t {
  kNever,      // not echoed
  kHead,       // always echoed, among the first lines, at `headRank`
  kWhenGiven,  // echoed only when given, after the head lines and PID, in the table's order
};

struct ConfigKey {
  std::string_view name{};
  KeyShape shape = KeyShape::kNumber;
  // kNumber: where the number goes, and the unit that may follow its digits.
  std::int32_t WatchdogSettings::*number = nullptr;
  std::string_view unit{};
  // kBytes: where the count goes.
  std::uint64_t WatchdogSettings::*bytes = nullptr;
  // kRest and kParameters: where the text goes; kRest: the warning when it
  // is empty.
  std::string WatchdogSettings::*text = nullptr;
  std::string_view whenEmpty{};
  // kWord: the words taken, in the order a warning names them; the one used
  // for another word; how a word is set and what the setting reads as.
  std::span<const std::string_view> words{};
  std::string_view fallback{};
  // kWord: the one used for another word with --all, where it is not
  // `fallback`.
  std::string_view fallbackWithAll{};
  void (*setWord)(WatchdogSettings& settings, std::string_view word) = nullptr;
  const char* (*wordOf)(const WatchdogSettings& settings) = nullptr;
  // Set when the key is given; none for a key whose line is always echoed
  // (PARAMETERS's flag is the reader's: whether any of its lines came).
  bool WatchdogSettings::*given = nullptr;
  EchoPlace echo = EchoPlace::kNever;
  // kHead: the place among the head lines, 0 first.
  std::size_t headRank = 0;
};

// How many keys there are.
constexpr std::size_t kConfigKeyCount = 17;

// The keys, in the order the nearest-key suggestion tries them.
std::span<const ConfigKey> ConfigKeys();
// Their names, as they must be written.
std::span<const std::string_view> ConfigKeyNames();
// The row of a key written as it must be; none for another word.
const ConfigKey* FindConfigKey(std::string_view name);
// The row's place in ConfigKeys(), for a row of it.
std::size_t ConfigKeyIndex(const ConfigKey& key);
// The value of the setting a key gives, as the echo shows it (kNumber,
// kWord, kRest, kParameters).
std::string ConfigValueText(const ConfigKey& key, const WatchdogSettings& settings);

// A count of bytes as KEEPBYTES reads it and the echo shows it: with the
// largest of g, m and k that divides it ("1g", "500m", "1536k", "100").
std::string BytesText(std::uint64_t bytes);

// The word of config.dat for which sample lines are printed.
const char* SampleLinesName(SampleLines lines);
