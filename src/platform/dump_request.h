// A thread dump asked of a JVM through its attach socket (BREAK attach):
// HotSpot's attach listener, the socket jcmd and jstack use, answers with
// the dump itself, and the JVM prints nothing on its own output. The
// request runs in the monitor's thread, a little each period, so that the
// samples never stop for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// Where a request stands after Advance.
enum class AttachState {
  kOnItsWay,    // not done yet: advance it again
  kAnswered,    // the JVM's answer has ended: `dump` holds the whole dump
  kCut,         // the JVM's answer was longer than kMostDumpBytes: `dump`
                // holds its first kMostDumpBytes, the rest is not read
  kNoAnswer,    // no dump comes back this time (a refused or wrong
                // connection, a non-zero status, a socket that did not come
                // within the time): `why` says why; the next break asks again
  kNotThisWay,  // this JVM cannot be asked this way (its attach mechanism is
                // disabled, the watchdog may not act as its user, its trigger
                // cannot be written, the system has no such way): `why` says
                // why; it is sent plain breaks from then on
};

class DumpRequest {
 public:
  // A request ended before its answer is given up: nothing of it is left
  // behind (its trigger file is removed, its connection closed).
  virtual ~DumpRequest() = default;
  // The JVM asked, by its id in the watchdog's PID namespace.
  virtual std::uint32_t processId() const = 0;
  // Moves the request on for at most `milliseconds` (0: only what can be
  // done without waiting): connects (starting the JVM's listener where it
  // is not up, and waiting for it with growing pauses, up to kNoAnswerMs
  // in all), sends the request and reads the answer as it comes. The
  // dump's bytes (the answer without its status line) are appended to
  // `dump` as they come, at most kMostDumpBytes (then kCut); what came of
  // an answer that did not end (kNoAnswer) stays there too. `why` may hold
  // the JVM's own bytes as they came (its answer's status and words): the
  // logic makes them printable where it tells them.
  virtual AttachState Advance(std::uint32_t milliseconds, std::string& dump, std::string& why) = 0;
  // Whether the request sent the JVM a SIGQUIT to start its listener: a JVM
  // that takes no attach requests prints an ordinary dump on its output
  // instead.
  virtual bool signalled() const = 0;

  // The longest a request waits for the JVM's socket, and for its answer.
  static constexpr std::uint32_t kNoAnswerMs = 10'000;
  // The most of an answer that is read: a dump of 10,000 threads is some
  // 10 MB; one process answering more each time would fill the watchdog's
  // memory and the dump folder.
  static constexpr std::size_t kMostDumpBytes = std::size_t{32} << 20;
};

}  // namespace platform
