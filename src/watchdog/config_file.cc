#include "watchdog/config_file.h"

#include <algorithm>
#include <array>
#include <limits>

#include "platform/platform.h"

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
  // Accumulate the magnitude, stopping once it is past the range either way.
  constexpr std::int64_t kLimit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
  std::int64_t magnitude = 0;
  for (; pos < word.size() && word[pos] >= '0' && word[pos] <= '9'; ++pos) {
    if (magnitude <= kLimit) magnitude = magnitude * 10 + (word[pos] - '0');
  }
  if (negative) {
    return magnitude >= kLimit ? std::numeric_limits<std::int32_t>::min()
                               : static_cast<std::int32_t>(-magnitude);
  }
  return magnitude >= kLimit ? std::numeric_limits<std::int32_t>::max()
                             : static_cast<std::int32_t>(magnitude);
}

bool ConfigParser::Feed(std::string_view bytes) {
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
  ++lineNumber_;
  const std::string_view line = line_;
  const std::string_view words = UpToZero(line);
  std::size_t pos = 0;
  const std::string_view key = NextWord(words, pos);
  const std::string_view value = NextWord(words, pos);

  if (key == "TIME") {
    settings_.timeWindowMs = ToInt32(value);
  } else if (key == "CPU") {
    settings_.cpuThreshold = ToInt32(value);
  } else if (key == "PARAMETERS") {
    // The text starts at the line's 13th character, whatever stands in the
    // two before it.
    constexpr std::size_t kTextStart = 12;
    settings_.parameters = line.size() > kTextStart ? UpToZero(line.substr(kTextStart)) : "";
  } else if (key == "THREADS") {
    settings_.threads = ToInt32(value);
    settings_.threadsGiven = true;
  } else if (key == "SCOPE") {
    const std::optional<cpu::Scope> scope = cpu::ScopeNamed(value);
    settings_.scope = scope.value_or(cpu::Scope::kMachine);
    settings_.scopeGiven = true;
    if (!scope) {
      warnings_.push_back("config.dat line " + std::to_string(lineNumber_) + ": SCOPE \"" +
                          std::string(value) +
                          "\" is none of machine, container or process: machine is used");
    }
  } else if (key == "URL") {
    url_ = value;
  }
  line_.clear();
}

void ConfigParser::Finish() {
  if (pendingCarriageReturn_) {
    pendingCarriageReturn_ = false;
    Put('\r');
  }
  if (!line_.empty()) EndLine();
  settings_.parameters += url_;
}

void ParseConfig(std::string_view bytes, WatchdogSettings& settings) {
  ConfigParser parser(settings);
  parser.Feed(bytes);
  parser.Finish();
}

bool ReadConfigFile(platform::Platform& platform, WatchdogSettings& settings) {
  const std::unique_ptr<platform::InputFile> file = platform.OpenForUpdate("./config.dat");
  const std::optional<std::string> javaHome = platform.GetEnv("JAVA_HOME");
  if (!file) {
    platform.ShowMessage("Could not open config.dat file.");
    return false;
  }
  settings.commandPath = javaHome.value_or("(null)") + platform.JavaLauncherSuffix();

  ConfigParser parser(settings);
  std::array<char, std::size_t{16} * 1024> buffer{};
  for (;;) {
    const std::ptrdiff_t count = file->Read(buffer.data(), buffer.size());
    // A read error ends the data as its end does.
    if (count <= 0 ||
        !parser.Feed(std::string_view(buffer.data(), static_cast<std::size_t>(count))))
      break;
  }
  parser.Finish();
  for (const std::string& warning : parser.warnings()) platform.Warn(warning);
  return true;
}
