/*
 * Scans text its callers have already read and keeps no state between calls. SecondId and IdList
 * look through a status text line by line for a label and give ReadAttachIds its ids, while
 * Variable finds one value in an environment block and ApplyOptions cuts it into words.
 * AttachDisabled hands one flag through ApplyWord for each source in turn, so the order of those
 * calls decides the result. A number has to fill its whole field and stay within a limit, so a
 * broken field is refused rather than read in part.
 */
#include "linux/attach_parsers.h"

#include "linux/proc_pid.h"
#include "platform/digits.h"

namespace platform {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The second id of the line that starts with `label` ("Uid:\t0\t1000\t...").
std::optional<std::uint32_t> SecondId(std::string_view text, std::string_view label) {
  std::size_t pos = 0;
  for (;;) {
    // Compared only at the start of a line, so "XUid:" does not pass for "Uid:". After a final
    // line feed `pos` equals the text's size, which substr still accepts and answers with an empty
    // view.
    if (text.substr(pos, label.size()) == label) break;
    pos = text.find('\n', pos);
    if (pos == std::string_view::npos) return std::nullopt;
    ++pos;
  }
  pos += label.size();
  std::optional<std::uint32_t> id;
  // Each pass overwrites `id`, so the second field is what stays: "Uid:\t1000\t4242" gives 4242. A
  // line feed is not a blank, so a line with one field fails on the second pass instead of reading
  // on into the next line.
  for (int field = 0; field < 2; ++field) {
    while (pos < text.size() && IsBlank(text[pos])) ++pos;
    const DecimalDigits digits = ReadDecimalDigits(text.substr(pos), Overflow::kFail, 0xffffffffu);
    if (digits.length == 0 || digits.pastLimit) return std::nullopt;
    pos += digits.length;
    if (pos < text.size() && !IsBlank(text[pos]) && text[pos] != '\n') return std::nullopt;
    id = static_cast<std::uint32_t>(digits.value);
  }
  return id;
}

// The ids of the line that starts with `label` ("Groups:\t100 4242 \n"),
// each followed by blanks; none where the line is missing, false where it
// holds anything else or has no end.
bool IdList(std::string_view text, std::string_view label, std::vector<std::uint32_t>& ids) {
  ids.clear();
  std::size_t pos = 0;
  for (;;) {
    if (text.substr(pos, label.size()) == label) break;
    pos = text.find('\n', pos);
    if (pos == std::string_view::npos) return true;
    ++pos;
  }
  pos += label.size();
  for (;;) {
    while (pos < text.size() && IsBlank(text[pos])) ++pos;
    // Text that runs out before the line feed may have lost ids or the end of a number ("24 2" cut
    // from "24 27"), so it is refused even when the ids so far look whole.
    if (pos == text.size()) return false;
    if (text[pos] == '\n') return true;
    const DecimalDigits digits = ReadDecimalDigits(text.substr(pos), Overflow::kFail, 0xffffffffu);
    if (digits.length == 0 || digits.pastLimit) return false;
    pos += digits.length;
    if (pos < text.size() && !IsBlank(text[pos]) && text[pos] != '\n') return false;
    ids.push_back(static_cast<std::uint32_t>(digits.value));
  }
}

// What the words of `options` (separated by blanks, as the JVM splits an
// options variable) say of the attach mechanism: the last word naming it.
// `disabled` stays as it is where none does.
void ApplyWord(std::string_view word, bool& disabled) {
  // The whole word has to match, and any other word leaves the flag alone; that is how a later
  // match overrides an earlier one across calls.
  if (word == "-XX:+DisableAttachMechanism") disabled = true;
  if (word == "-XX:-DisableAttachMechanism") disabled = false;
}

void ApplyOptions(std::string_view options, bool& disabled) {
  std::size_t pos = 0;
  while (pos < options.size()) {
    while (pos < options.size() && (IsBlank(options[pos]) || options[pos] == '\n')) ++pos;
    const std::size_t start = pos;
    while (pos < options.size() && !IsBlank(options[pos]) && options[pos] != '\n') ++pos;
    // Trailing blanks leave an empty last word here, which matches neither option.
    ApplyWord(options.substr(start, pos - start), disabled);
  }
}

// The value of variable `name` in an environment block; none when it is
// not set.
std::optional<std::string_view> Variable(std::string_view environment, std::string_view name) {
  std::size_t pos = 0;
  while (pos < environment.size()) {
    std::size_t end = environment.find('\0', pos);
    if (end == std::string_view::npos) end = environment.size();
    const std::string_view entry = environment.substr(pos, end - pos);
    // The size test comes first so that entry[name.size()] exists. The "=" right behind the name
    // keeps JAVA_TOOL_OPTIONSX from passing for JAVA_TOOL_OPTIONS.
    if (entry.size() > name.size() && entry.substr(0, name.size()) == name &&
        entry[name.size()] == '=')
      return entry.substr(name.size() + 1);
    pos = end + 1;
  }
  return std::nullopt;
}

}  // namespace

AnswerStatus ReadAnswerStatus(std::string_view answer) {
  AnswerStatus read;
  const std::size_t end = answer.find('\n');
  if (end == std::string_view::npos) {
    // A status is a few digits: a long line without its end is none.
    read.shape =
        answer.size() > 64 ? AnswerStatus::Shape::kMalformed : AnswerStatus::Shape::kIncomplete;
    return read;
  }
  std::string_view line = answer.substr(0, end);
  while (!line.empty() && (IsBlank(line.front()))) line.remove_prefix(1);
  while (!line.empty() && (IsBlank(line.back()) || line.back() == '\r')) line.remove_suffix(1);
  const bool negative = !line.empty() && line.front() == '-';
  if (negative) line.remove_prefix(1);
  // The minus sign is already off, so the limit bounds the digits alone and statuses run from
  // -2147483647 to 2147483647.
  const DecimalDigits digits = ReadDecimalDigits(line, Overflow::kFail, 0x7fffffffu);
  read.shape = AnswerStatus::Shape::kMalformed;
  if (digits.length == 0 || digits.length != line.size() || digits.pastLimit) return read;
  read.shape = AnswerStatus::Shape::kStatus;
  read.status =
      negative ? -static_cast<std::int64_t>(digits.value) : static_cast<std::int64_t>(digits.value);
  // Counted in the untrimmed answer, so that the body starts right there: " 0 \r\nbody" gives
  // status 0 and length 5.
  read.length = end + 1;
  return read;
}

bool ReadAttachIds(std::string_view statusText, AttachIds& ids) {
  const std::optional<std::uint32_t> user = SecondId(statusText, "Uid:");
  const std::optional<std::uint32_t> group = SecondId(statusText, "Gid:");
  if (!user || !group) return false;
  ids.effectiveUser = *user;
  ids.effectiveGroup = *group;
  ids.ownId = LastNamespaceId(statusText);
  // The other ids are already written by now, so after a false from here `ids` is partly filled
  // and must not be used.
  return IdList(statusText, "Groups:", ids.groups);
}

bool NamesJvmLibrary(std::string_view mapsText) {
  constexpr std::string_view kLibrary = "/libjvm.so";
  for (std::size_t at = mapsText.find(kLibrary); at != std::string_view::npos;
       at = mapsText.find(kLibrary, at + 1)) {
    const std::size_t after = at + kLibrary.size();
    // A longer file name such as "libjvm.so.bak" is passed over and the search goes on, since a
    // later mapping may still name the library.
    if (after == mapsText.size() || mapsText[after] == '\n' || mapsText[after] == ' ') return true;
  }
  return false;
}

bool AttachDisabled(std::string_view commandLine, std::string_view environment) {
  bool disabled = false;
  if (const auto options = Variable(environment, "JAVA_TOOL_OPTIONS"))
    ApplyOptions(*options, disabled);
  if (const auto options = Variable(environment, "JDK_JAVA_OPTIONS"))
    ApplyOptions(*options, disabled);
  std::size_t pos = 0;
  while (pos < commandLine.size()) {
    std::size_t end = commandLine.find('\0', pos);
    if (end == std::string_view::npos) end = commandLine.size();
    // An argument is compared whole, not split at blanks as the variables' values are.
    ApplyWord(commandLine.substr(pos, end - pos), disabled);
    pos = end + 1;
  }
  if (const auto options = Variable(environment, "_JAVA_OPTIONS")) ApplyOptions(*options, disabled);
  return disabled;
}

}  // namespace platform
