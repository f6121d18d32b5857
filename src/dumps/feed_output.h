// A program's output fed to a DumpRecogniser as it comes, quickly: outside a
// dump, the lines that cannot begin one are passed over by a search instead
// of being looked at one by one. The same dumps are found, byte for byte, as
// by feeding every byte.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "dumps/dump_recogniser.h"

namespace dumps {

// How the line that begins a dump, after its time line, begins.
constexpr std::string_view kDumpLineStart = "Full thread dump ";

// Feeds `recogniser` the next bytes of the output, which came at `nowMs`;
// returns the dumps that ended, as DumpRecogniser::Feed does.
std::vector<RecognisedDump> FeedOutput(DumpRecogniser& recogniser, std::string_view bytes,
                                       std::uint32_t nowMs);

}  // namespace dumps
