// Finds the thread dumps in what a JVM prints on its standard output, fed in
// pieces of any size as they come; one byte at a time finds the same dumps,
// byte for byte, as everything at once (at the same times).
//
// A dump as HotSpot prints it on SIGQUIT (or a console break):
//
//   2026-12-15 12:23:52                        the local time
//   Full thread dump OpenJDK 64-Bit Server VM (17.0.15+6-Debian-1deb12u1 mixed mode, sharing):
//   Threads class SMR info: ...                the Java threads' addresses
//   "main" #1 prio=5 ... tid=0x... nid=0x...   each thread, then an empty line
//   ...
//   JNI global refs: 4, weak refs: 0
//   Found one Java-level deadlock: ...         only when there is one
//   Heap                                       the heap summary, unless
//    garbage-first heap   total 65536K, ...    -XX:-PrintHeapAtSIGBREAK
//    Metaspace       used 356K, ...
//     class space    used 25K, ...
//   (an empty line)
//
// A dump begins at a time line directly followed by a "Full thread dump"
// line (kept whole only up to LineWindow::kWindow bytes, which a real one
// never reaches). The threads are followed as ThreadListReader does, so no
// text in a thread's name begins or ends a dump. After the "JNI global refs"
// line the dump goes on with a deadlock report (from "Found one Java-level
// deadlock:" to "Found N deadlock(s).") and the heap summary; it is complete
//   - after the heap summary: at the empty line HotSpot prints after the
//     " Metaspace" line and its indented lines, or before the first other
//     line that is not indented, or when the output has been quiet for
//     quietMs after the " Metaspace" line;
//   - without one: when no "Heap" line has come for quietMs of quiet output,
//     or for tailMs since the "JNI global refs" line (or the end of a
//     deadlock report) however much else is printed, or when the next dump
//     begins. It then ends after the "JNI global refs" line (or the report)
//     and the empty lines after it; lines of the program's own printed after
//     it are not part of it.
// Between the "JNI global refs" line and the heap summary HotSpot lets the
// program run, so lines the program prints there are part of the dump when a
// heap summary follows them. Lines before the " Metaspace" line all belong to
// the heap summary (Shenandoah and Epsilon print some that are not indented,
// and an empty one); when none comes, the summary ends after quietMs of quiet
// output or tailMs after the "Heap" line.
//
// A dump cut short is delivered as far as it came: when the output ends
// (Finish) before the dump is complete, or when it stays quiet for stallMs
// inside the threads or a deadlock report (a JVM that hangs while printing).
//
// Memory: a dump is kept only while it is collected, up to maxBytes; bytes
// beyond are counted but not kept, and the dump is delivered, when it ends,
// with its first maxBytes and the count of those left out. Outside a dump
// only the current line's two ends and the line before it are kept.
//
// Limits: a program that prints a whole copy of a dump (a time line, a
// "Full thread dump" line and what follows) is taken as dumping. A deadlock
// report shows names, which are trusted there: a deadlocked thread whose name
// holds a "Found 1 deadlock." line and a heap summary ends the dump early
// (the rest still reaches the output). Lines that other processes writing to
// the same output (the JVM's children) print into a dump are part of it. With
// -XX:+PrintClassHistogram the histogram after the heap summary is not part of
// the dump.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dumps/line_window.h"
#include "dumps/thread_list.h"

namespace dumps {

struct DumpLimits {
  // The most bytes of one dump that are kept.
  std::size_t maxBytes = 64u << 20;
  // Quiet output after which a dump that has printed its threads is taken as
  // complete where it is.
  std::uint32_t quietMs = 1000;
  // How long after the "JNI global refs" line (or the end of a deadlock
  // report, or the "Heap" line) the dump waits for its next part however much
  // else is printed.
  std::uint32_t tailMs = 3000;
  // Quiet output inside the threads or a deadlock report after which the dump
  // is delivered as cut short.
  std::uint32_t stallMs = 30'000;
};

enum class DumpEnd {
  // The dump came whole.
  kComplete,
  // The output ended before the dump did.
  kOutputEnded,
  // The output stayed quiet for stallMs before the dump ended.
  kStalled,
  // A dump asked through the JVM's attach socket (BREAK attach) whose
  // answer did not end.
  kAnswerCut,
  // A dump asked through the JVM's attach socket whose answer was longer
  // than the watchdog reads (platform::DumpRequest::kMostDumpBytes).
  kAnswerTooLong,
};

struct RecognisedDump {
  // The dump's bytes as the JVM printed them, from its time line on; at most
  // DumpLimits::maxBytes of them.
  std::string bytes;
  DumpEnd end = DumpEnd::kComplete;
  // Bytes of the dump beyond DumpLimits::maxBytes, which are not kept.
  std::uint64_t bytesLeftOut = 0;
};

class DumpRecogniser {
 public:
  explicit DumpRecogniser(DumpLimits limits = {}) : limits_(limits) {}

  // Takes the next bytes of the output, which came at `nowMs` (milliseconds
  // on a clock that may wrap at 2^32, as Tick's). Returns the dumps that
  // ended, in order: one that was waiting for its end may end because of the
  // time passed since the last bytes, before these are looked at.
  std::vector<RecognisedDump> Feed(std::string_view bytes, std::uint32_t nowMs);
  // Says that it is now `nowMs` and nothing more has come; returns the dumps
  // that the time passed has ended.
  std::vector<RecognisedDump> Tick(std::uint32_t nowMs);
  // The output has ended: returns the dump being collected, if any, complete
  // when its threads were all printed and it was only waiting for a heap
  // summary or the end of one, otherwise as far as it came. The recogniser
  // starts over afterwards.
  std::vector<RecognisedDump> Finish();

  // Whether a dump is being collected.
  bool collecting() const { return state_ != State::kOutside; }

 private:
  enum class State {
    kOutside,
    // From the "Full thread dump" line to the "JNI global refs" line.
    kThreads,
    // After the "JNI global refs" line or a deadlock report: what comes next.
    kTail,
    kDeadlockReport,
    // The heap summary before its " Metaspace" line, and after it.
    kHeap,
    kHeapEnd,
  };

  void CheckTime(std::uint32_t nowMs, std::vector<RecognisedDump>& out);
  void Collect(std::string_view bytes);
  void EndOfLine(std::uint32_t nowMs, std::vector<RecognisedDump>& out);
  void OnLine(std::uint32_t nowMs, std::vector<RecognisedDump>& out);
  void Begin();
  // Delivers the dump's first `size` bytes (of those collected) and starts
  // over outside a dump.
  void Deliver(DumpEnd end, std::uint64_t size, std::vector<RecognisedDump>& out);
  // The dump ends here: its end, committed_, is complete.
  void Commit() { committed_ = size_; }

  DumpLimits limits_;
  State state_ = State::kOutside;
  LineWindow line_;
  // The line before, with its line end, when it was a time line.
  std::optional<std::string> timeLine_;
  // The dump: its first maxBytes bytes, and the count of all of them.
  std::string dump_;
  std::uint64_t size_ = 0;
  // Where the current line began in the dump, and where the dump ends if it
  // ends now as complete.
  std::uint64_t lineStart_ = 0;
  std::uint64_t committed_ = 0;
  ThreadListReader threads_;
  // When the last bytes came, and when the current part began (the "JNI
  // global refs" line, the end of a deadlock report, the "Heap" line).
  std::uint32_t lastBytesAt_ = 0;
  std::uint32_t partAt_ = 0;
};

}  // namespace dumps
