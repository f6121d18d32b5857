// The checks behind config.dat's warnings that need more than a glance at one
// line: how near a misspelt key is to a known one, and what a number's value
// word holds besides its digits; and the bound on how many of a file's
// warnings are told.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The edits (a letter put in, taken out, changed, or two neighbours swapped)
// that turn `a` into `b`, letters compared regardless of case.
std::size_t EditDistance(std::string_view a, std::string_view b);

// The known key nearest to `word` when one is near enough to be what was
// meant: within one edit of a key of up to four letters, two of a longer
// one, three of one of eight letters or more. The first of equally near keys.
std::optional<std::string_view> ClosestKey(std::string_view word,
                                           std::span<const std::string_view> keys);

// What is wrong with the value word of a number key, or nothing: no digits
// (read as 0), or text after the digits other than `unit` (read as the
// number before it). `readAs` is the value the reading rules give.
std::optional<std::string> NumberValueProblem(std::string_view key, std::string_view value,
                                              std::string_view unit, std::int32_t readAs);

// The warning for the value word of a word key that is none of `words`:
// names them, and `fallback` as the word used.
std::string WordValueProblem(std::string_view key, std::string_view value,
                             std::span<const std::string_view> words, std::string_view fallback);

// What a warning of the reading is about, for the line that counts those
// not shown.
enum class WarningKind : std::uint8_t {
  kUnknownKey,   // a word that is no key (JAVA_HOME among them)
  kKeyLetters,   // a key in other letters
  kNumber,       // a number key's value that is not only a number
  kValue,        // a value that names none of its words, a DUMPS without a folder
  kParameters,   // a PARAMETERS text that starts elsewhere or otherwise than it seems to
  kNoDumpOrJvm,  // settings that never lead to a dump or a JVM
  kEncoding,     // the file saved as UTF-16
  kLongLine,     // a line longer than one piece, read in pieces
};

// The warnings of one file as they are told: the first kShown as they come;
// of those after them only a count by kind, told in one line after them (a
// log named by mistake would otherwise be told line by line).
class BoundedWarnings {
 public:
  static constexpr std::size_t kShown = 20;

  explicit BoundedWarnings(std::string fileName) : fileName_(std::move(fileName)) {}
  void Add(WarningKind kind, std::string text);
  // All of them, the ones not shown too.
  std::size_t count() const { return count_; }
  // Whether the next one is only counted (its text is not kept).
  bool Full() const { return shown_.size() == kShown; }
  // The lines to tell: the first kShown warnings, then, when there were
  // more, one line "<file> has N more warnings, not shown: N unknown keys,
  // N faulty numbers, ...", the kinds in a fixed order.
  std::vector<std::string> Lines() const;

 private:
  std::string fileName_;
  std::vector<std::string> shown_;
  std::size_t count_ = 0;
  std::array<std::size_t, 8> leftOut_{};
};
