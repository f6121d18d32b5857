// The checks behind config.dat's warnings that need more than a glance at one
// line: how near a misspelt key is to a known one, and what a number's value
// word holds besides its digits.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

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
