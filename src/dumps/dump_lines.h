// What one line of a HotSpot thread dump looks like: the tests that the dump
// recogniser and the busiest threads' stacks make on a single line. A line is
// taken without its line feed; a carriage return before it (Windows) is
// dropped by WithoutCarriageReturn first.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_set>

namespace dumps {

// The line without a carriage return at its end.
std::string_view WithoutCarriageReturn(std::string_view line);

// An empty line.
bool IsBlank(std::string_view line);
// A line that starts with a blank or a tab.
bool IsIndented(std::string_view line);

// "yyyy-mm-dd hh:mm:ss", the local time HotSpot prints before a dump.
bool IsTimestampLine(std::string_view line);
// "Full thread dump <VM> (<release> <info>):", the line after the time.
bool IsFullThreadDumpLine(std::string_view line);

// "Threads class SMR info:" (JDK 10 and later), before the list of the Java
// threads' addresses.
bool IsThreadListInfoLine(std::string_view line);
// "_java_thread_list=0x..., length=N, elements={": the list of the addresses
// of the Java threads the dump shows, one a thread, four to a line.
bool IsJavaThreadListLine(std::string_view line);
// Adds the addresses of an element line ("0x00007f0828017f10, 0x...,") to
// `addresses`; false, adding none, when the line is not one.
bool ReadAddresses(std::string_view line, std::unordered_set<std::uint64_t>& addresses);

// The ids on a thread's line: "tid=0x<address> nid=<id>" (the id in
// hexadecimal as "0x..." up to JDK 18, in decimal from JDK 19 on), and where
// the JVM prints it (JDK 21 and later do, JDK 17 does not) the same id in
// brackets after the thread's number: "#21 [8434]". A carrier of a virtual thread
// (JDK 19 and later) has no nid and no state: its line ends with
// "tid=0x<address>  [0x<stack address>]", and only the brackets hold its id.
// Neither id is there on a line that does not print it.
struct ThreadIds {
  std::uint64_t tid = 0;
  std::optional<std::uint64_t> nid;
  std::optional<std::uint64_t> bracketed;

  // Whether the thread's id, as nid= or in brackets, is `id`.
  bool Names(std::uint64_t id) const { return nid == id || bracketed == id; }
  // The thread's id: nid=, or the one in brackets; 0 when there is neither.
  std::uint64_t Id() const { return nid.value_or(bracketed.value_or(0)); }
};
// The ids of the last " tid=0x..." on the line that is followed by " nid=..."
// or ends a carrier's line, which on a thread's line stands after the
// thread's name, with the id in brackets after the quote that ends the name;
// none when there is no such tid.
std::optional<ThreadIds> LastThreadIds(std::string_view line);

// "JNI global refs: 4, weak refs: 0" (JDK 8: "JNI global references: 4"):
// the line after the threads.
bool IsJniRefsLine(std::string_view line);
// "Found one Java-level deadlock:", which begins a deadlock report.
bool IsDeadlockReportLine(std::string_view line);
// "Found 1 deadlock." or "Found 2 deadlocks.", which ends it.
bool IsDeadlockCountLine(std::string_view line);
// "Heap", which begins the heap summary.
bool IsHeapLine(std::string_view line);
// " Metaspace ...", the last part of the heap summary in every collector.
bool IsMetaspaceLine(std::string_view line);

// "\tat ...", a frame of a thread's stack.
bool IsFrameLine(std::string_view line);
// "   Mounted virtual thread #22": on a carrier, after the carrier's own
// frames, the line before the frames of the virtual thread it runs (JDK 24
// and later; the line after a carrier's line, "   Carrying virtual thread
// #22", names it in every release that has virtual threads).
bool IsMountedVirtualThreadLine(std::string_view line);

}  // namespace dumps
