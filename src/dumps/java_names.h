// The busiest threads named as the JVM names them. The watchdog reads a
// thread's name from the system, which keeps 15 bytes of it on Linux: a
// pool's workers all read "http-nio-8080-e". Once the dump a break brought is
// at hand, each thread of the break's list, and the thread that set it off
// (SCOPE thread), takes its name from its line in the dump, found by its id
// (nid= or in brackets, never by text in a name). A thread the dump does not
// show (a native thread, one that ended before it) keeps the system's name.
#pragma once

#include <string_view>
#include <vector>

#include "dumps/dump_file_header.h"
#include "dumps/dump_threads.h"

namespace dumps {

// `threads` named as `dumped` (ThreadsInDump) names them.
void NameAsTheDump(const std::vector<DumpThread>& dumped, std::vector<ThreadUse>& threads);
// The list and the thread of `cause` named as `dump` (its bytes from the time
// line on) names them.
void NameAsTheDump(std::string_view dump, BreakCause& cause);

}  // namespace dumps
