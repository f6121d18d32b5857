// What "busy" means: the share of the whole machine's processor time that is
// used (machine), of what the watchdog's control group may use (container),
// of the whole machine's that the target process uses (process), or of one
// processor that the target's busiest thread uses (thread).
#pragma once

#include <optional>
#include <string_view>

namespace cpu {

enum class Scope { kMachine, kContainer, kProcess, kThread };

// The scope a config.dat word names; none for another word.
std::optional<Scope> ScopeNamed(std::string_view word);
const char* ScopeName(Scope scope);

}  // namespace cpu
