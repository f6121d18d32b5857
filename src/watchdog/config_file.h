// Reading config.dat: line-based text, a key and its value on each line, each
// key read as its row of the table of keys (config_keys.h) says. The file's
// bytes are read raw and translated here (CR LF as LF, 0x1A as the end of the
// data), so a file gives the same settings on every platform.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "watchdog/config_keys.h"
#include "watchdog/config_warnings.h"
#include "watchdog/settings.h"

namespace platform {
class Console;
class FilesAndEnvironment;
}  // namespace platform

// Longest line, its line feed included; longer lines are taken in pieces.
constexpr std::size_t kMaxLineLength = 2499;

// Takes the file's bytes in pieces of any size and applies each line to the
// settings as it completes.
class ConfigParser {
 public:
  // `fileName` names the file in the warnings.
  explicit ConfigParser(WatchdogSettings& settings, std::string fileName = "config.dat")
      : settings_(settings), fileName_(std::move(fileName)), warnings_(fileName_) {}

  // Feeds the next bytes of the file. Returns false once the end of the data
  // (byte 0x1A) has been reached; later bytes are ignored. A UTF-8
  // byte-order mark at the very start of the file is skipped.
  bool Feed(std::string_view bytes);
  // The data ended normally: handles the last line and appends the URL.
  void Finish();
  // Words for the user about lines that were not what they seem to mean,
  // each naming its line: a PARAMETERS text that does not start at a word, a
  // key in other letters, JAVA_HOME, a file saved as UTF-16, a SCOPE that
  // names no scope, an unknown key, a number that is not one, settings that
  // never lead to a dump or a JVM, a line longer than kMaxLineLength (read in
  // pieces, each as a line). The settings are as the reading rules give
  // them. Of many, the first 20 and a line that counts the rest by kind
  // (BoundedWarnings).
  std::vector<std::string> warnings() const { return warnings_.Lines(); }
  // How many warnings there are, those not shown too.
  std::size_t warningCount() const { return warnings_.count(); }

 private:
  bool FeedText(std::string_view bytes);
  void CheckLine(std::string_view line, std::string_view key);
  void Warn(WarningKind kind, const std::string& text);
  void WarnAt(int line, WarningKind kind, const std::string& text);
  // A number key's value word: no digits, or text after them other than
  // `unit`.
  void CheckNumber(std::string_view key, std::string_view value, std::string_view unit);
  // The settings as a whole, once the data has ended: a time window shorter
  // than a sample, a threshold never reached, no JVM or a JVM whose program is
  // an option.
  void CheckSettings();
  void Put(char c);
  // Adds text that holds no line feed but maybe at its end, and no more than
  // the line has room for; a line that is then complete is applied.
  void Append(std::string_view text);
  void EndLine();
  // The line whose pieces were read has ended (with a line feed, or the
  // data's end): one warning when it was cut, naming the pieces read as keys.
  void EndCutLine(bool lineFeed);
  // Applies a known key's line: `rest` is the line after the key and its
  // blanks, `value` the word after the key.
  void Apply(const ConfigKey& key, std::string_view line, std::string_view rest,
             std::string_view value);
  // The PARAMETERS text of `line`, into `parameters`.
  void ApplyParameters(std::string& parameters, std::string_view line);
  // The line that last gave `key`, a key of ConfigKeys(); 0 for none.
  int LastLine(std::string_view key) const;

  WatchdogSettings& settings_;
  std::string line_;
  std::string url_;
  std::string fileName_;
  BoundedWarnings warnings_;
  // The line of the file the current piece belongs to.
  int lineNumber_ = 1;
  // Of the current line, the pieces read before the current one, the
  // characters in them, and those read as a key (the piece's number and
  // the key).
  int piecesBefore_ = 0;
  std::size_t lengthBefore_ = 0;
  std::vector<std::pair<int, std::string_view>> pieceKeys_;
  // The file's first bytes while they may still be a UTF-8 byte-order mark.
  std::string head_;
  bool atStart_ = true;
  bool pendingCarriageReturn_ = false;
  bool ended_ = false;
  // The file was saved as UTF-16: told once, and nothing more about it.
  bool utf16_ = false;
  // The line that last gave each key of ConfigKeys(); 0 for none.
  std::array<int, kConfigKeyCount> keyLines_{};
};

// Applies a whole file's bytes to `settings`.
void ParseConfig(std::string_view bytes, WatchdogSettings& settings);

// The decimal conversion of a value word: optional sign, then digits up to the
// first other character; no digits gives 0; out-of-range values are clamped.
std::int32_t ToInt32(std::string_view word);

// A count of bytes (KEEPBYTES): digits, then k, m or g (either case: KiB,
// MiB, GiB) or nothing; past 2^64 - 1 it stops there. `problem` is set for
// a value the rule passes over, naming `key`: no digits (read as 0) or
// other text after them (read as the digits alone, or with the unit).
std::uint64_t ToBytes(std::string_view key, std::string_view word,
                      std::optional<std::string>& problem);

// Fills `settings` from ./config.dat and JAVA_HOME. When config.dat cannot be
// opened for update, tells the user and returns false; the watchdog then ends.
bool ReadConfigFile(platform::Console& console, platform::FilesAndEnvironment& files,
                    WatchdogSettings& settings);

// Fills `settings` from the file `path`, opened for reading only, and
// JAVA_HOME; `warned` (when given) is set to the number of warnings, those
// not shown too.
// When the file cannot be opened or read, tells the user the path and the
// system's reason and returns false.
bool ReadSettingsFile(platform::Console& console, platform::FilesAndEnvironment& files,
                      const std::string& path, WatchdogSettings& settings,
                      std::size_t* warned = nullptr);
