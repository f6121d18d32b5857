// Follows the list of threads in a thread dump, line by line, from the line
// after "Full thread dump ..." to the "JNI global refs" line after the last
// thread, and says what each line is.
//
// HotSpot prints each thread as a line that starts with its name in quotes,
// then its state, frames and locks, then an empty line. A thread's name can
// hold anything, line feeds and quotes too, so the thread's line can span
// several lines and any of them can look like another thread's line, a
// dump's first line or its last. The reader trusts no text in a name: it
// takes a thread's line as ended only on a line whose last "tid=0x... nid=..."
// (on a virtual thread's carrier, which has no nid, the "tid=0x..." before
// "  [0x...]" at the line's end; see LastThreadIds) names the address of a
// Java thread that HotSpot listed before the threads
// ("Threads class SMR info", JDK 10 and later) and that has not been seen
// yet; those addresses are the JavaThread structures' own, which a program
// cannot print into a name without reading them from a dump of itself first.
// Once every listed Java thread has been seen, the threads that follow are
// HotSpot's own (VM Thread, GC threads, ...), whose names HotSpot gives, and
// the "JNI global refs" line ends the list.
//
// Limits: without the address list (JDK 9 and older) a thread's line ends on
// the first line with a "tid=0x... nid=..." pair and the first "JNI global
// refs" line outside a thread's line ends the list, so a crafted name can
// deceive it. A frame whose class, method or source file name holds a line
// feed (crafted class files) is taken as printed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <unordered_set>

#include "dumps/dump_lines.h"

namespace dumps {

class ThreadListReader {
 public:
  enum class Line {
    // Before the first thread: the address list and empty lines.
    kPreamble,
    // A line of a thread's line that does not end it (its name goes on).
    kThreadLine,
    // The line that ends a thread's line: ids() are the thread's.
    kThreadLineEnd,
    // After a thread's line: its state, frames, locks, the empty line.
    kThreadBody,
    // The "JNI global refs" line: the list is over.
    kEnd,
    // A line after it.
    kAfterEnd,
  };

  // Takes the next line, without its line end. `head` is its start and `tail`
  // its end, the same text for a line that was kept whole; a very long line
  // (a long name) may be given by its two ends only.
  Line Take(std::string_view head, std::string_view tail);
  Line Take(std::string_view line) { return Take(line, line); }

  bool done() const { return phase_ == Phase::kDone; }
  // The ids of the thread whose line ended on the last line taken.
  const ThreadIds& ids() const { return ids_; }

  // Beyond this many listed Java threads the addresses are not kept and the
  // reader goes on without them.
  static constexpr std::size_t kMaxListed = 100'000;

 private:
  enum class Phase { kPreamble, kAddresses, kThreads, kDone };
  Line ThreadLine(std::string_view tail);
  bool EndsThreadLine(std::string_view tail);

  Phase phase_ = Phase::kPreamble;
  // The Java threads listed and not seen yet; `listed_` tells whether there
  // was a list at all.
  std::unordered_set<std::uint64_t> unseen_;
  bool listed_ = false;
  bool inThreadLine_ = false;
  bool afterBlank_ = false;
  ThreadIds ids_;
};

}  // namespace dumps
