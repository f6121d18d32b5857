// What "busy" means: the share of the whole machine's processor time that is
// used (machine), of what the watchdog's control group may use (container),
// of what the target process may use that it uses (process), or of one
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
// The same under SCOPE process, whose processors are those the JVM may use.
constexpr std::string_view kProcessFigure =
    "the JVM's share of the processors it may use (the smaller of its affinity mask's count and "
    "its control groups' tightest quota, read again every 10 s), the average of the last five "
    "measurements.";
// What the figure is under `scope` where the lines say so; "" for the
// scopes whose figure is what their name says (machine, container).
std::string_view ScopeFigure(Scope scope);

}  // namespace cpu
