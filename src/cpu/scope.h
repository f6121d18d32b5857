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

// What the figure is under SCOPE thread, for the lines that say so (the
// sample lines keep their label, CPU System): "the figure is " and this.
constexpr std::string_view kThreadFigure =
    "the busiest thread's share of one processor (at most 100), the average of the last five "
    "measurements; a run counts the samples of one thread.";

}  // namespace cpu
