// The names files are written under before they are renamed into place.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace platform {

// How many letters and digits a temporary name's random part has.
constexpr std::size_t kTemporaryRandomSize = 6;

// Random bytes, as many as a temporary name's random part has letters.
using TemporaryRandomBytes = std::array<unsigned char, kTemporaryRandomSize>;
// Bytes made from `seed` (the clock and the process id), where the system
// gives no random bytes: a name guessed from them is refused by its
// creation, which takes only a name where nothing stands, never followed.
TemporaryRandomBytes TemporaryBytesOfSeed(std::uint64_t seed);
// The random part of a temporary name: each byte as a letter or a digit.
std::string TemporaryRandomPart(const TemporaryRandomBytes& bytes);

// The temporary name a file `name` is written under: ".<name>.<random>.tmp",
// hidden, and never ending as `name` does (no `*.prom` glob takes it).
std::string TemporaryFileName(std::string_view name, std::string_view random);
// Whether `candidate` is the temporary name of a name `isName` takes: a
// name TemporaryFileName makes (a random part of kTemporaryRandomSize
// letters and digits), or the ".<name>.tmp" of earlier versions.
bool IsTemporaryNameOf(std::string_view candidate,
                       const std::function<bool(std::string_view)>& isName);

}  // namespace platform
