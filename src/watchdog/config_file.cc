#include "watchdog/config_file.h"

#include <algorithm>
#include <array>
#include <limits>

#include "platform/console.h"
#include "platform/digits.h"
#include "platform/files.h"
#include "watchdog/config_keys.h"
#include "watchdog/config_warnings.h"

namespace {

constexpr char kEndOfData = 0x1A;

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The next white-space separated word of `text` from `pos` on; `pos` moves
// past it.
std::string_view NextWord(std::string_view text, std::size_t& pos) {
  while (pos < text.size() && IsSpace(text[pos])) ++pos;
  const std::size_t start = pos;
  while (pos < text.size() && !IsSpace(text[pos])) ++pos;
  return text.substr(start, pos - start);
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// A time window shorter than one sample never completes a run.
constexpr std::int32_t kShortestWindowMs = 200;

// A line whose first word starts so is a comment.
bool IsComment(std::string_view key) { return !key.empty() && (key[0] == '#' || key[0] == ';'); }

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool SameLetters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
    if (upper(a[i]) != upper(b[i])) return false;
  }
  return true;
}

// A UTF-16 byte-order mark, or a zero byte in every other place of a line.
bool LooksLikeUtf16(std::string_view line) {
  if (line.substr(0, 2) == "\xFF\xFE" || line.substr(0, 2) == "\xFE\xFF") return true;
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (line.size() < 4) return false;
  bool oddZero = true;
  bool evenZero = true;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (i % 2 == 0) evenZero = evenZero && line[i] == '\0';
    if (i % 2 == 1) oddZero = oddZero && line[i] == '\0';
  }
  return oddZero || evenZero;
}

// The rest of the line from `pos` on after its blanks, without its line end
// (a line feed, and a carriage return before it or at the file's end).
std::string_view RestOfLine(std::string_view line, std::size_t pos) {
  while (pos < line.size() && IsBlank(line[pos])) ++pos;
  std::string_view rest = line.substr(std::min(pos, line.size()));
  if (!rest.empty() && rest.back() == '\n') rest.remove_suffix(1);
  if (!rest.empty() && rest.back() == '\r') rest.remove_suffix(1);
  return rest;
}

// Text up to the first zero byte.
std::string_view UpToZero(std::string_view text) { return text.substr(0, text.find('\0')); }

}  // namespace

std::int32_t ToInt32(std::string_view word) {
  std::size_t pos = 0;
  while (pos < word.size() && IsSpace(word[pos])) ++pos;
  bool negative = false;
  if (pos < word.size() && (word[pos] == '+' || word[pos] == '-')) {
    negative = word[pos] == '-';
    ++pos;
  }
  // The magnitude stops one past the largest int32: past the range either way.
  constexpr std::int64_t kLimit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
  const platform::DecimalDigits digits = platform::ReadDecimalDigits(
      word.substr(pos), platform::Overflow::kSaturate, static_cast<std::uint64_t>(kLimit));
  const auto magnitude = static_cast<std::int64_t>(digits.value);
  if (negative) {
    return magnitude >= kLimit ? std::numeric_limits<std::int32_t>::min()
                               : static_cast<std::int32_t>(-magnitude);
  }
  return magnitude >= kLimit ? std::numeric_limits<std::int32_t>::max()
                             : static_cast<std::int32_t>(magnitude);
}

std::uint64_t ToBytes(std::string_view key, std::string_view word,
                      std::optional<std::string>& problem) {
  const platform::DecimalDigits digits =
      platform::ReadDecimalDigits(word, platform::Overflow::kSaturate);
  const std::string shown = std::string(key) + " \"" + std::string(word) + "\"";
  if (digits.length == 0) {
    problem = (word.empty() ? std::string(key) + " has no value" : shown + " has no digits") +
              ": read as 0 (no bound)";
    return 0;
  }
  std::string_view after = word.substr(digits.length);
  unsigned shift = 0;
  if (!after.empty()) {
    const char unit = static_cast<char>(after.front() | 0x20);
    shift = unit == 'k' ? 10 : unit == 'm' ? 20 : unit == 'g' ? 30 : 0;
    if (shift != 0) after.remove_prefix(1);
  }
  const std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t bytes = digits.value > (most >> shift) ? most : digits.value << shift;
  if (!after.empty()) {
    problem = shown + " has \"" + std::string(after) + "\" after its " +
              (shift != 0 ? "unit" : "digits") + ": read as " + BytesText(bytes) +
              " (only k, m or g may follow them)";
  }
  return bytes;
}

bool ConfigParser::Feed(std::string_view bytes) {
  if (atStart_) {
    // Held back until they show whether they are the mark: an encoding
    // marker that editors on Windows write, not text of the first line.
    while (!bytes.empty() && head_.size() < kByteOrderMark.size() &&
           bytes[0] == kByteOrderMark[head_.size()]) {
      head_.push_back(bytes[0]);
      bytes.remove_prefix(1);
    }
    if (head_.size() < kByteOrderMark.size() && bytes.empty()) return true;
    atStart_ = false;
    if (head_.size() < kByteOrderMark.size() && !FeedText(head_)) return false;
    head_.clear();
  }
  return FeedText(bytes);
}

bool ConfigParser::FeedText(std::string_view bytes) {
  std::size_t i = 0;
  while (!ended_ && i < bytes.size()) {
    if (pendingCarriageReturn_) {
      // CR LF reads as LF; any other CR is an ordinary character.
      pendingCarriageReturn_ = false;
      if (bytes[i] == '\n') {
        Put('\n');
        ++i;
      } else {
        Put('\r');
      }
      continue;
    }
    if (bytes[i] == kEndOfData) {
      ended_ = true;
      break;
    }
    if (bytes[i] == '\r') {
      pendingCarriageReturn_ = true;
      ++i;
      continue;
    }
    // A run of plain bytes, up to the line feed that ends the line or as
    // far as the line has room.
    const std::size_t limit = std::min(bytes.size(), i + (kMaxLineLength - line_.size()));
    std::size_t end = i;
    while (end < limit && bytes[end] != '\n' && bytes[end] != '\r' && bytes[end] != kEndOfData)
      ++end;
    if (end < limit && bytes[end] == '\n') ++end;
    Append(bytes.substr(i, end - i));
    i = end;
  }
  return !ended_;
}

void ConfigParser::Put(char c) { Append(std::string_view(&c, 1)); }

void ConfigParser::Append(std::string_view text) {
  line_.append(text);
  if (line_.back() == '\n' || line_.size() == kMaxLineLength) EndLine();
}

void ConfigParser::EndLine() {
  const std::string_view line = line_;
  const std::string_view words = UpToZero(line);
  std::size_t pos = 0;
  const std::string_view key = NextWord(words, pos);
  const std::size_t afterKey = pos;
  const std::string_view value = NextWord(words, pos);
  CheckLine(line, key);
  const ConfigKey* row = FindConfigKey(key);
  if (row != nullptr) Apply(*row, line, RestOfLine(words, afterKey), value);
  // A piece that fills a line is followed by the rest of its line; only
  // a piece the file's end follows is the line's last.
  const bool cut = line.size() == kMaxLineLength && line.back() != '\n';
  if (row != nullptr && (cut || piecesBefore_ > 0))
    pieceKeys_.emplace_back(piecesBefore_ + 1, row->name);
  ++piecesBefore_;
  lengthBefore_ += line.size();
  if (!cut) EndCutLine(line.back() == '\n');
  if (line.back() == '\n') ++lineNumber_;
  line_.clear();
}

void ConfigParser::EndCutLine(bool lineFeed) {
  const int pieces = piecesBefore_;
  std::size_t length = lengthBefore_;
  piecesBefore_ = 0;
  lengthBefore_ = 0;
  // What a file saved as UTF-16 reads as is told once.
  if (pieces < 2 || utf16_) {
    pieceKeys_.clear();
    return;
  }
  // Its line feed is no character of the line's.
  if (lineFeed) --length;
  std::string text = "the line is " + std::to_string(length) +
                     " characters long, more than a line can hold (" +
                     std::to_string(kMaxLineLength) + " with its line feed): it is read in " +
                     std::to_string(pieces) + " pieces, each as a line of its own";
  bool parameters = false;
  for (std::size_t i = 0; i < pieceKeys_.size(); ++i) {
    const auto& [piece, key] = pieceKeys_[i];
    text += i == 0 ? "; read as a key: piece " : ", piece ";
    text += std::to_string(piece) + " (" + std::string(key) + ")";
    parameters = parameters || key == "PARAMETERS";
  }
  pieceKeys_.clear();
  if (parameters)
    text += "; a longer command line goes into a JDK argument file: PARAMETERS  java @FILE";
  Warn(WarningKind::kLongLine, text);
}

void ConfigParser::Apply(const ConfigKey& key, std::string_view line, std::string_view rest,
                         std::string_view value) {
  switch (key.shape) {
    case KeyShape::kNumber:
      settings_.*key.number = ToInt32(value);
      CheckNumber(key.name, value, key.unit);
      break;
    case KeyShape::kBytes: {
      std::optional<std::string> problem;
      settings_.*key.bytes = ToBytes(key.name, value, problem);
      if (problem) Warn(WarningKind::kNumber, *problem);
      break;
    }
    case KeyShape::kWord: {
      const bool known = std::find(key.words.begin(), key.words.end(), value) != key.words.end();
      const std::string_view fallback =
          settings_.allJvms && !key.fallbackWithAll.empty() ? key.fallbackWithAll : key.fallback;
      key.setWord(settings_, known ? value : fallback);
      if (!known) Warn(WarningKind::kValue, WordValueProblem(key.name, value, key.words, fallback));
      break;
    }
    case KeyShape::kRest:
      settings_.*key.text = rest;
      if (rest.empty()) Warn(WarningKind::kValue, std::string(key.whenEmpty));
      break;
    case KeyShape::kParameters:
      ApplyParameters(settings_.*key.text, line);
      break;
    case KeyShape::kAppended:
      url_ = value;
      break;
  }
  if (key.given != nullptr) settings_.*key.given = true;
  keyLines_.at(ConfigKeyIndex(key)) = lineNumber_;
}

void ConfigParser::ApplyParameters(std::string& parameters, std::string_view line) {
  // The text starts at the line's 13th character, whatever stands in the
  // two before it.
  constexpr std::size_t kTextStart = 12;
  parameters = line.size() > kTextStart ? UpToZero(line.substr(kTextStart)) : "";
  if (!settings_.watchedProcess && (line.size() < kTextStart || !IsBlank(line[kTextStart - 2]) ||
                                    !IsBlank(line[kTextStart - 1]))) {
    std::string text = parameters;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    Warn(WarningKind::kParameters,
         "the PARAMETERS text starts at the line's 13th character, so \"" + text +
             "\" will be run; write PARAMETERS, two spaces, then the command line");
  }
}

int ConfigParser::LastLine(std::string_view key) const {
  return keyLines_.at(ConfigKeyIndex(*FindConfigKey(key)));
}

void ConfigParser::CheckNumber(std::string_view key, std::string_view value,
                               std::string_view unit) {
  if (const std::optional<std::string> problem =
          NumberValueProblem(key, value, unit, ToInt32(value)))
    Warn(WarningKind::kNumber, *problem);
}

void ConfigParser::WarnAt(int line, WarningKind kind, const std::string& text) {
  warnings_.Add(kind, fileName_ + " line " + std::to_string(line) + ": " + text);
}

void ConfigParser::Warn(WarningKind kind, const std::string& text) {
  WarnAt(lineNumber_, kind, text);
}

void ConfigParser::CheckLine(std::string_view line, std::string_view key) {
  if (lineNumber_ == 1 && warnings_.count() == 0 && LooksLikeUtf16(line)) {
    utf16_ = true;
    warnings_.Add(WarningKind::kEncoding,
                  fileName_ +
                      " is saved as UTF-16, which reads as no settings at all: save it as "
                      "ANSI or UTF-8");
  }
  if (key.empty() || FindConfigKey(key) != nullptr) return;
  if (SameLetters(key, "JAVA_HOME")) {
    Warn(WarningKind::kUnknownKey,
         "JAVA_HOME is not read from config.dat: set it in the environment the watchdog starts "
         "in");
    return;
  }
  for (const std::string_view known : ConfigKeyNames()) {
    if (SameLetters(key, known)) {
      std::string text = "\"";
      text.append(key).append("\" is ignored: keys are written in capitals, ").append(known);
      Warn(WarningKind::kKeyLetters, text);
      return;
    }
  }
  // What a file saved as UTF-16 reads as is told once, above.
  if (utf16_ || IsComment(key)) return;
  // One that is only counted needs no nearest key: a log named by mistake
  // reads as fast as its lines come.
  if (warnings_.Full()) {
    Warn(WarningKind::kUnknownKey, "");
    return;
  }
  std::string text = "\"";
  text.append(key).append("\" is no key of config.dat and is ignored");
  if (const std::optional<std::string_view> closest = ClosestKey(key, ConfigKeyNames()))
    text.append(": did you mean ").append(*closest).append("?");
  Warn(WarningKind::kUnknownKey, text);
}

void ConfigParser::CheckSettings() {
  if (utf16_) return;
  const int timeLine = LastLine("TIME");
  const int cpuLine = LastLine("CPU");
  const int parametersLine = LastLine("PARAMETERS");
  if (settings_.timeWindowMs < kShortestWindowMs) {
    const std::string text = "TIME is " + std::to_string(settings_.timeWindowMs) +
                             ", less than one 200 ms sample: no dump will ever be asked for";
    if (timeLine > 0)
      WarnAt(timeLine, WarningKind::kNoDumpOrJvm, text);
    else
      warnings_.Add(WarningKind::kNoDumpOrJvm, fileName_ + " has no TIME line, so " + text);
  }
  if (settings_.cpuThreshold > 100) {
    WarnAt(cpuLine, WarningKind::kNoDumpOrJvm,
           "CPU " + std::to_string(settings_.cpuThreshold) +
               " is above 100%, which the usage never reaches: no dump will ever be "
               "asked for");
  }
  settings_.parametersGiven = parametersLine > 0;
  // A process watched by its id is not started, nor are the JVMs of --all:
  // a command line is no concern.
  if (settings_.watchedProcess || settings_.allJvms) return;
  if (parametersLine == 0) {
    warnings_.Add(WarningKind::kNoDumpOrJvm,
                  fileName_ + " has no PARAMETERS line: no JVM will be started");
    return;
  }
  std::size_t pos = 0;
  const std::string_view first = NextWord(settings_.parameters, pos);
  if (!first.empty() && first[0] == '-') {
    WarnAt(parametersLine, WarningKind::kParameters,
           "the PARAMETERS text starts with \"" + std::string(first) +
               "\", which is run as the program's name: was java left out? The first word is "
               "the program, the options follow it");
  }
}

void ConfigParser::Finish() {
  // A file that is no more than the start of the mark.
  if (atStart_) {
    atStart_ = false;
    FeedText(head_);
  }
  if (pendingCarriageReturn_) {
    pendingCarriageReturn_ = false;
    Put('\r');
  }
  if (!line_.empty()) {
    EndLine();
  } else {
    // The file may end after a piece that filled a line.
    EndCutLine(false);
  }
  settings_.parameters += url_;
  CheckSettings();
}

void ParseConfig(std::string_view bytes, WatchdogSettings& settings) {
  ConfigParser parser(settings);
  parser.Feed(bytes);
  parser.Finish();
}

namespace {

// Feeds the file's bytes to `parser` up to the end of the data; false when a
// read failed first.
bool FeedFile(platform::FileForUpdate& file, ConfigParser& parser) {
  std::array<char, std::size_t{16} * 1024> buffer{};
  for (;;) {
    const std::ptrdiff_t count = file.Read(buffer.data(), buffer.size());
    if (count < 0) return false;
    if (count == 0 ||
        !parser.Feed(std::string_view(buffer.data(), static_cast<std::size_t>(count))))
      return true;
  }
}

}  // namespace

bool ReadConfigFile(platform::Console& console, platform::FilesAndEnvironment& files,
                    WatchdogSettings& settings) {
  const std::unique_ptr<platform::FileForUpdate> file = files.OpenForUpdate("./config.dat");
  const std::optional<std::string> javaHome = files.GetEnv("JAVA_HOME");
  if (!file) {
    console.ShowMessage("Could not open config.dat file.");
    return false;
  }
  settings.commandPath = javaHome.value_or("(null)") + files.JavaLauncherSuffix();

  ConfigParser parser(settings);
  // A read error ends the data as its end does.
  FeedFile(*file, parser);
  parser.Finish();
  for (const std::string& warning : parser.warnings()) console.Warn(warning);
  return true;
}

bool ReadSettingsFile(platform::Console& console, platform::FilesAndEnvironment& files,
                      const std::string& path, WatchdogSettings& settings, std::size_t* warned) {
  std::string whyNot;
  const std::unique_ptr<platform::FileForUpdate> file = files.OpenForReading(path, whyNot);
  if (!file) {
    console.Warn("the settings cannot be read: " + whyNot);
    return false;
  }
  settings.commandPath = files.GetEnv("JAVA_HOME").value_or("(null)") + files.JavaLauncherSuffix();
  ConfigParser parser(settings, path);
  if (!FeedFile(*file, parser)) {
    console.Warn("the settings cannot be read: " + path + ": " + file->ReadFailure());
    return false;
  }
  parser.Finish();
  for (const std::string& warning : parser.warnings()) console.Warn(warning);
  if (warned != nullptr) *warned = parser.warningCount();
  return true;
}
