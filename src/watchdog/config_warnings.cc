/*
 * Words the warnings about faulty configuration input and limits how many of them are kept.
 * EditDistance supplies the measure by which ClosestKey picks a suggestion, while
 * NumberValueProblem and WordValueProblem build message text from values the caller has already
 * read. These functions keep no state. BoundedWarnings does: Add stores or counts each finished
 * text, and Lines later turns both into output.
 */
#include "watchdog/config_warnings.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace {

// Covers ASCII letters only and does not depend on the locale; bytes outside a to z, negative char
// values included, pass through unchanged.
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Entry j of a row is the cost of turning the first i letters of `a` into the first j of `b`. A
// swapped pair is not edited again, so "CA" to "ABC" costs 3.
std::size_t EditDistance(std::string_view a, std::string_view b) {
  // Three rows of the table: two back (for a swap), the last, the current.
  std::vector<std::size_t> twoBack(b.size() + 1);
  std::vector<std::size_t> last(b.size() + 1);
  std::vector<std::size_t> row(b.size() + 1);
  // From an empty prefix, j letters must be put in. With `a` empty this row is already the answer:
  // "" to "CPU" gives 3.
  for (std::size_t j = 0; j <= b.size(); ++j) last[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t change = Upper(a[i - 1]) == Upper(b[j - 1]) ? 0 : 1;
      // In order: take out a letter of `a`, put in a letter of `b`, or go on diagonally, free when
      // the letters match.
      row[j] = std::min({last[j] + 1, row[j - 1] + 1, last[j - 1] + change});
      // The guards keep j - 2 and i - 2 from wrapping below zero. For "TMIE" and "TIME" at i = 3,
      // j = 3, twoBack[1] is 0, so the swap costs 1 where two changes would cost 2.
      if (i > 1 && j > 1 && Upper(a[i - 1]) == Upper(b[j - 2]) &&
          Upper(a[i - 2]) == Upper(b[j - 1]))
        row[j] = std::min(row[j], twoBack[j - 2] + 1);
    }
    // The order matters: swapping `last` with `row` first would put the new row into `twoBack`.
    // The buffer left in `row` holds old values, all overwritten in the next pass.
    twoBack.swap(last);
    last.swap(row);
  }
  return last[b.size()];
}

std::optional<std::string_view> ClosestKey(std::string_view word,
                                           std::span<const std::string_view> keys) {
  std::optional<std::string_view> closest;
  std::size_t best = 0;
  for (const std::string_view key : keys) {
    // The limit follows the key's length, not the word's: "LIFE" is 2 from "TIME", whose limit is
    // 1, so it is not suggested.
    const std::size_t near = key.size() <= 4 ? 1 : key.size() < 8 ? 2 : 3;
    const std::size_t distance = EditDistance(word, key);
    // `best` means nothing until a key is chosen, hence the test of `closest`; >= leaves the
    // earlier key in place on a tie.
    if (distance > near || (closest && distance >= best)) continue;
    closest = key;
    best = distance;
  }
  return closest;
}

std::optional<std::string> NumberValueProblem(std::string_view key, std::string_view value,
                                              std::string_view unit, std::int32_t readAs) {
  std::size_t pos = 0;
  if (pos < value.size() && (value[pos] == '+' || value[pos] == '-')) ++pos;
  const std::size_t digitsStart = pos;
  while (pos < value.size() && IsDigit(value[pos])) ++pos;
  const std::string shown = std::string(key) + " \"" + std::string(value) + "\"";
  // Comparing with digitsStart, not 0, makes a lone "-" count as having no digits.
  if (pos == digitsStart) {
    return (value.empty() ? std::string(key) + " has no value" : shown + " has no digits") +
           ": read as 0";
  }
  const std::string_view after = value.substr(pos);
  if (after.empty() || after == unit) return std::nullopt;
  // The digits are never converted here, so a long run of them cannot overflow; the number told is
  // the caller's.
  std::string text = shown + " has \"" + std::string(after) + "\" after its digits: read as " +
                     std::to_string(readAs);
  if (!unit.empty()) text += " (only " + std::string(unit) + " may follow them)";
  return text;
}

std::string WordValueProblem(std::string_view key, std::string_view value,
                             std::span<const std::string_view> words, std::string_view fallback) {
  std::string text = std::string(key) + " \"" + std::string(value) + "\" is ";
  if (words.size() == 2) {
    text.append("neither ").append(words[0]).append(" nor ").append(words[1]);
  } else {
    text += "none of ";
    for (std::size_t i = 0; i < words.size(); ++i) {
      // The last word gets " or ", those between a comma: "none of every, high or none".
      if (i > 0) text += i + 1 == words.size() ? " or " : ", ";
      text.append(words[i]);
    }
  }
  return text.append(": ").append(fallback).append(" is used");
}

namespace {

// Each kind's words, for one and for more than one.
struct KindWords {
  const char* one;
  const char* more;
};
// Indexed by the number of a WarningKind, so the rows must keep the enumeration's order, and a new
// kind needs a row here and a place in leftOut_.
constexpr std::array<KindWords, 8> kKindWords = {{
    {"unknown key", "unknown keys"},
    {"key not in capitals", "keys not in capitals"},
    {"faulty number", "faulty numbers"},
    {"faulty value", "faulty values"},
    {"faulty PARAMETERS line", "faulty PARAMETERS lines"},
    {"setting that never leads to a dump or a JVM", "settings that never lead to a dump or a JVM"},
    {"file saved as UTF-16", "files saved as UTF-16"},
    {"line read in pieces", "lines read in pieces"},
}};

}  // namespace

void BoundedWarnings::Add(WarningKind kind, std::string text) {
  ++count_;
  // The twentieth text is still stored, as 19 are held at this point; the twenty-first is only
  // counted.
  if (!Full()) {
    shown_.push_back(std::move(text));
  } else {
    ++leftOut_.at(static_cast<std::size_t>(kind));
  }
}

std::vector<std::string> BoundedWarnings::Lines() const {
  std::vector<std::string> lines = shown_;
  if (count_ <= shown_.size()) return lines;
  const std::size_t more = count_ - shown_.size();
  std::string line = fileName_ + " has " + std::to_string(more) +
                     (more == 1 ? " more warning" : " more warnings") + ", not shown: ";
  // Kinds with a zero count are skipped, so the index alone cannot tell whether a comma is due.
  bool first = true;
  for (std::size_t kind = 0; kind < leftOut_.size(); ++kind) {
    if (leftOut_.at(kind) == 0) continue;
    if (!first) line += ", ";
    first = false;
    line += std::to_string(leftOut_.at(kind)) + " " +
            (leftOut_.at(kind) == 1 ? kKindWords.at(kind).one : kKindWords.at(kind).more);
  }
  lines.push_back(std::move(line));
  return lines;
}
