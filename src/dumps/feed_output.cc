#include "dumps/feed_output.h"

#include <iterator>

namespace dumps {

std::vector<RecognisedDump> FeedOutput(DumpRecogniser& recogniser, std::string_view bytes,
                                       std::uint32_t nowMs) {
  // Outside a dump the recogniser looks for a time line directly followed by
  // a "Full thread dump" line, and remembers only the last line: so where no
  // line of these bytes but their first can be such a line, the lines
  // between their first and their last complete one change nothing, and are
  // passed over. A program that prints much costs a search, not every line.
  const std::size_t firstEnd = bytes.find('\n') + 1;
  const std::size_t lastEnd = bytes.rfind('\n') + 1;
  if (firstEnd == 0 || firstEnd == lastEnd) return recogniser.Feed(bytes, nowMs);
  std::vector<RecognisedDump> ended = recogniser.Feed(bytes.substr(0, firstEnd), nowMs);
  std::string_view rest = bytes.substr(firstEnd);
  if (!recogniser.collecting() && rest.find(kDumpLineStart) == std::string_view::npos) {
    // From the last complete line on.
    rest = rest.substr(bytes.rfind('\n', lastEnd - 2) + 1 - firstEnd);
  }
  std::vector<RecognisedDump> more = recogniser.Feed(rest, nowMs);
  ended.insert(ended.end(), std::make_move_iterator(more.begin()),
               std::make_move_iterator(more.end()));
  return ended;
}

}  // namespace dumps
