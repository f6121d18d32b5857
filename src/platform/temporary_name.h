// The names files are written under before they are renamed into place.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace platform {

// How many letters and digits a temporary name's random part has.
constexpr std::size_t kTemporaryRandomSize = 6;

// The temporary name a file `name` is written under: ".<name>.<random>.tmp",
// hidden, and never ending as `name` does (no `*.prom` glob takes it).
std::string TemporaryFileName(std::string_view name, std::string_view random);
// Whether `candidate` is the temporary name of a name `isName` takes: a
// name TemporaryFileName makes (a random part of kTemporaryRandomSize
// letters and digits), or the ".<name>.tmp" of earlier versions.
bool IsTemporaryNameOf(std::string_view candidate,
                       const std::function<bool(std::string_view)>& isName);

}  // namespace platform
