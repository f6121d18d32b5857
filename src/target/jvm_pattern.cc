#include "target/jvm_pattern.h"

#include <string>

namespace target {

bool GlobMatches(std::string_view pattern, std::string_view text) {
  // The classic greedy match with one point to go back to: the last `*`
  // and where in the text it started to stand for, so that the time is at
  // most the product of the two lengths, never exponential.
  std::size_t p = 0;
  std::size_t t = 0;
  std::size_t star = std::string_view::npos;
  std::size_t starText = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      starText = t;
    } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++starText;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool JvmMatches(std::string_view pattern, const JvmIdentity& identity,
                std::string_view commandLine) {
  if (GlobMatches(pattern, CommandLineText(commandLine))) return true;
  if (!identity.main.name.empty() && GlobMatches(pattern, identity.main.name)) return true;
  const std::string& id = identity.container.id;
  if (!id.empty() && (GlobMatches(pattern, ContainerIdText(identity.container)) ||
                      GlobMatches(pattern, id) || GlobMatches(pattern, id.substr(0, 12))))
    return true;
  return identity.pod && GlobMatches(pattern, identity.pod->nameSpace + "/" + identity.pod->name);
}

}  // namespace target
