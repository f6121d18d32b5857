/*
 * Builds temporary file names and recognises them again, keeping no state. Bytes become letters
 * and digits, which go between the name and the suffix; the check strips the same pieces from the
 * outside in, so both must change together.
 */
#include "platform/temporary_name.h"

#include <algorithm>

namespace platform {
namespace {

constexpr std::string_view kPrefix = ".";
constexpr std::string_view kSuffix = ".tmp";

bool LetterOrDigit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

constexpr std::string_view kRandomChars =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

}  // namespace

TemporaryRandomBytes TemporaryBytesOfSeed(std::uint64_t seed) {
  TemporaryRandomBytes bytes{};
  for (unsigned char& byte : bytes) {
    seed = seed * 6364136223846793005U + 1442695040888963407U;
    // The top byte, because the low bits of a product modulo 2^64 repeat after few steps.
    byte = static_cast<unsigned char>(seed >> 56U);
  }
  return bytes;
}

std::string TemporaryRandomPart(const TemporaryRandomBytes& bytes) {
  std::string random;
  // The remainder keeps the index within the 62 characters: 255 gives 7, an "h".
  for (const unsigned char byte : bytes) random += kRandomChars[byte % kRandomChars.size()];
  return random;
}

std::string TemporaryFileName(std::string_view name, std::string_view random) {
  std::string temporary(kPrefix);
  temporary += name;
  temporary += '.';
  temporary += random;
  temporary += kSuffix;
  return temporary;
}

bool IsTemporaryNameOf(std::string_view candidate,
                       const std::function<bool(std::string_view)>& isName) {
  // The length test also turns away ".tmp", whose one dot would serve as both prefix and suffix.
  if (candidate.size() <= kPrefix.size() + kSuffix.size() || !candidate.starts_with(kPrefix) ||
      !candidate.ends_with(kSuffix)) {
    return false;
  }
  candidate.remove_prefix(kPrefix.size());
  candidate.remove_suffix(kSuffix.size());
  if (isName(candidate)) return true;
  // ".<random>" at the end, after a name of at least one character.
  constexpr std::size_t kMarked = kTemporaryRandomSize + 1;
  // "jvm.prom.a1B2c3" has 15 characters: the dot is at 15 - 7 = 8, and the first 8 are the name.
  // The size test comes first so that the subtraction cannot wrap.
  return candidate.size() > kMarked && candidate[candidate.size() - kMarked] == '.' &&
         std::all_of(candidate.end() - kTemporaryRandomSize, candidate.end(), LetterOrDigit) &&
         isName(candidate.substr(0, candidate.size() - kMarked));
}

}  // namespace platform
