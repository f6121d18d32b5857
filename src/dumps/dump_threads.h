// The threads of a whole dump, each with its line and what follows it, read
// as ThreadListReader reads them (so no text in a name is taken for a thread
// of its own).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "dumps/dump_lines.h"

namespace dumps {

struct DumpThread {
  // The thread's line: more than one line when its name holds line feeds.
  std::vector<std::string_view> line;
  // The ids on the thread's line (after its name).
  ThreadIds ids;
  // The lines after it up to the empty line that ends the thread: its state,
  // frames and locks.
  std::vector<std::string_view> body;
};

// The threads of `dump` (the bytes from the time line on), in the dump's
// order; the lines without their line ends (nor a carriage return before).
std::vector<DumpThread> ThreadsInDump(std::string_view dump);

// A thread's name as its line gives it (between the quote that starts the
// line and the last quote, after which HotSpot prints no quote; its line
// feeds kept), and the text after it on the line's last line. An empty name
// where the line does not begin with a quoted name.
struct ThreadLineName {
  std::string name;
  std::string_view rest;
};
ThreadLineName ReadThreadName(const std::vector<std::string_view>& line);

}  // namespace dumps
