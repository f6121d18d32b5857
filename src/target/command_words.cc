/*
 * Splits a text into argument words in one pass from left to right. A word gathers in a buffer
 * until white space outside quotes, or the end of the text, closes it. Quoted, escaped and bare
 * pieces that touch therefore join into one word, and a quote left open ends the pass with no
 * result.
 */
#include "target/command_words.h"

namespace platform {

namespace {

bool IsSeparator(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Characters a backslash escapes inside double quotes.
bool EscapableInDoubleQuotes(char c) {
  return c == '$' || c == '`' || c == '"' || c == '\\' || c == '\n';
}

}  // namespace

std::optional<std::vector<std::string>> SplitCommandWords(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;  // a word has begun, possibly still empty ('' or "")
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (IsSeparator(c)) {
      // The flag decides, not the buffer's length: '' gives an empty word, while a run of
      // separators gives none.
      if (inWord) words.push_back(std::move(word));
      word.clear();
      inWord = false;
      ++i;
    } else if (c == '\\') {
      if (i + 1 >= text.size()) {
        // A backslash at the very end stands for itself.
        word.push_back(c);
        inWord = true;
        ++i;
      } else if (text[i + 1] == '\n') {
        // Backslash and line feed join the lines.
        i += 2;
      } else {
        word.push_back(text[i + 1]);
        inWord = true;
        i += 2;
      }
    } else if (c == '\'') {
      const std::size_t end = text.find('\'', i + 1);
      if (end == std::string_view::npos) return std::nullopt;
      word.append(text.substr(i + 1, end - i - 1));
      inWord = true;
      i = end + 1;
    } else if (c == '"') {
      inWord = true;
      ++i;
      for (;;) {
        if (i >= text.size()) return std::nullopt;
        const char d = text[i];
        if (d == '"') {
          ++i;
          break;
        }
        // Before other characters the backslash is kept and the next round takes the character:
        // "c\d" stays c\d, but "e\"f" gives e"f.
        if (d == '\\' && i + 1 < text.size() && EscapableInDoubleQuotes(text[i + 1])) {
          if (text[i + 1] != '\n') word.push_back(text[i + 1]);
          i += 2;
        } else {
          word.push_back(d);
          ++i;
        }
      }
    } else {
      word.push_back(c);
      inWord = true;
      ++i;
    }
  }
  if (inWord) words.push_back(std::move(word));
  if (words.empty()) words.emplace_back();
  return words;
}

}  // namespace platform
