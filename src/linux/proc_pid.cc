#include "linux/proc_pid.h"

#include "platform/digits.h"

namespace platform {
namespace {

// The unsigned decimal number at `pos`; `pos` moves past it. False when none
// stands there.
bool TakeNumber(std::string_view text, std::size_t& pos, std::uint64_t& value) {
  while (pos < text.size() && text[pos] == ' ') ++pos;
  // A count past 64 bits wraps around.
  const DecimalDigits digits = ReadDecimalDigits(text.substr(pos), Overflow::kWrap);
  pos += digits.length;
  value = digits.value;
  return digits.length > 0;
}

bool SkipWord(std::string_view text, std::size_t& pos) {
  while (pos < text.size() && text[pos] == ' ') ++pos;
  const std::size_t start = pos;
  while (pos < text.size() && text[pos] != ' ' && text[pos] != '\n') ++pos;
  return pos > start;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The text after the line that starts with `label`; npos when there is none.
std::size_t AfterLabel(std::string_view text, std::string_view label) {
  std::size_t pos = 0;
  for (;;) {
    if (text.substr(pos, label.size()) == label) return pos + label.size();
    pos = text.find('\n', pos);
    if (pos == std::string_view::npos) return pos;
    ++pos;
  }
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The ids of the NSpid line: how many, and the last. A count of 0 when the
// line is missing or holds anything but ids (a pid is at most 2^22).
struct NamespaceIds {
  std::size_t count = 0;
  std::uint32_t last = 0;
};

NamespaceIds ReadNamespaceIds(std::string_view statusText) {
  constexpr std::uint64_t kLargestId = 4'194'304;
  std::size_t pos = AfterLabel(statusText, "NSpid:");
  if (pos == std::string_view::npos) return {};
  NamespaceIds ids;
  for (;;) {
    while (pos < statusText.size() && IsBlank(statusText[pos])) ++pos;
    if (pos == statusText.size() || statusText[pos] == '\n') return ids;
    const DecimalDigits digits =
        ReadDecimalDigits(statusText.substr(pos), Overflow::kFail, kLargestId);
    pos += digits.length;
    const bool ends =
        pos == statusText.size() || IsBlank(statusText[pos]) || statusText[pos] == '\n';
    if (digits.length == 0 || digits.pastLimit || digits.value == 0 || !ends) return {};
    ++ids.count;
    ids.last = static_cast<std::uint32_t>(digits.value);
  }
}

}  // namespace

bool ParsePidStat(std::string_view text, PidStat& stat) {
  const std::size_t open = text.find(" (");
  const std::size_t close = text.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open + 2)
    return false;
  stat.name = text.substr(open + 2, close - open - 2);
  std::size_t pos = close + 1;
  while (pos < text.size() && text[pos] == ' ') ++pos;
  if (pos >= text.size()) return false;
  stat.state = text[pos++];
  // ppid (0 for the first process of a namespace), then the process group.
  std::uint64_t value = 0;
  if (!TakeNumber(text, pos, value)) return false;
  stat.parent = static_cast<std::int64_t>(value);
  // A process group id is never negative, but the field is signed.
  while (pos < text.size() && text[pos] == ' ') ++pos;
  const bool negative = pos < text.size() && text[pos] == '-';
  if (negative) ++pos;
  if (!TakeNumber(text, pos, value)) return false;
  stat.processGroup =
      negative ? -static_cast<std::int64_t>(value) : static_cast<std::int64_t>(value);
  // session, tty_nr, tpgid, flags, minflt, cminflt, majflt, cmajflt: tty_nr
  // and tpgid may be negative, so these are skipped as words.
  for (int field = 0; field < 8; ++field)
    if (!SkipWord(text, pos)) return false;
  if (!TakeNumber(text, pos, stat.userTicks) || !TakeNumber(text, pos, stat.systemTicks))
    return false;
  // cutime, cstime, priority, nice (signed), then num_threads, itrealvalue.
  for (int field = 0; field < 4; ++field)
    if (!SkipWord(text, pos)) return false;
  return TakeNumber(text, pos, stat.threads) && SkipWord(text, pos) &&
         TakeNumber(text, pos, stat.startTime);
}

bool ParseIdList(std::string_view text, std::vector<int>& ids) {
  std::size_t pos = 0;
  for (;;) {
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\n')) ++pos;
    if (pos == text.size()) return true;
    std::uint64_t id = 0;
    const std::size_t start = pos;
    if (!TakeNumber(text, pos, id) || pos - start > 9 || id == 0) return false;
    ids.push_back(static_cast<int>(id));
  }
}

bool SignalCaught(std::string_view statusText, int signal) {
  std::size_t pos = AfterLabel(statusText, "SigCgt:");
  if (pos == std::string_view::npos) return false;
  while (pos < statusText.size() && IsBlank(statusText[pos])) ++pos;
  std::size_t end = pos;
  while (end < statusText.size() && HexDigit(statusText[end]) >= 0) ++end;
  if (signal < 1 || end == pos) return false;
  // Signal N is bit N-1, counted from the last digit.
  const auto bit = static_cast<std::size_t>(signal - 1);
  const std::size_t digits = end - pos;
  if (bit / 4 >= digits) return false;
  const int digit = HexDigit(statusText[end - 1 - bit / 4]);
  return ((digit >> (bit % 4)) & 1) != 0;
}

std::size_t NamespaceIdCount(std::string_view statusText) {
  return ReadNamespaceIds(statusText).count;
}

std::optional<std::uint32_t> LastNamespaceId(std::string_view statusText) {
  const NamespaceIds ids = ReadNamespaceIds(statusText);
  if (ids.count == 0) return std::nullopt;
  return ids.last;
}

std::optional<std::uint32_t> ThreadGroupId(std::string_view statusText) {
  std::size_t pos = AfterLabel(statusText, "Tgid:");
  if (pos == std::string_view::npos) return std::nullopt;
  while (pos < statusText.size() && IsBlank(statusText[pos])) ++pos;
  const DecimalDigits digits =
      ReadDecimalDigits(statusText.substr(pos), Overflow::kFail, 0xffffffffu);
  if (digits.length == 0 || digits.pastLimit) return std::nullopt;
  return static_cast<std::uint32_t>(digits.value);
}

}  // namespace platform
