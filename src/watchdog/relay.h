// The relay of the JVM's standard output and error (DUMPS), in the monitor's
// thread: between two samples the watchdog waits on both instead of
// sleeping, passes on what comes, each stream to the same of the
// watchdog's (LineRelay), finds the thread dumps in either (one
// dumps::DumpRecogniser each) and keeps them (DumpKeeper).
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "dumps/dump_file_header.h"
#include "dumps/dump_recogniser.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/folders.h"
#include "platform/processes.h"
#include "watchdog/dump_keeper.h"
#include "watchdog/line_relay.h"
#include "watchdog/settings.h"

class Relay {
 public:
  // The JVM's output is that of process `origin.processId` (DumpKeeper).
  Relay(platform::Console& console, platform::Clock& clock, platform::Folders& folders,
        const WatchdogSettings& settings, dumps::DumpOrigin origin,
        std::unique_ptr<platform::OutputPipe> pipe, bool streamsOneFile);

  // The console for the watchdog's parts while the relay runs.
  platform::Console& console() { return console_; }
  // Whether the JVM's output and error have ended (every process holding
  // them closed them).
  bool ended() const { return ended_; }

  // Passes the JVM's output on for `milliseconds` (a sample's period), as
  // long as a Sleep of that many would last. Waits on the output without
  // spinning: for the time left, or until a line held is due.
  void RunFor(std::uint32_t milliseconds);
  // A break went out (as a request through the attach socket when
  // `cause.asked`: DumpKeeper::RequestSent).
  void BreakSent(const dumps::BreakCause& cause);
  // What becomes of the dumps (BREAK attach saves its answers there).
  DumpKeeper& keeper() { return keeper_; }
  // Whether the last break that went out awaits its dump (none began since),
  // while the JVM's output can still bring it: no other break is to go out.
  bool awaitingDump() const { return !ended_ && keeper_.awaitingDump(); }
  // The JVM has ended: passes on what can still be read, up to the pipes'
  // end, waiting for bytes on their way (Windows reads the pipe in a thread
  // of its own, which hands them over a little later) but never longer than
  // kQuietAtTheEndMs for the next (a process the JVM started may hold the
  // pipe open for ever) and kMostTimeAtTheEndMs in all (one may go on
  // writing), then all that is held; a dump that did not end is saved as far
  // as it came.
  void Finish();

  // The most that Finish reads.
  static constexpr std::size_t kMostReadAtTheEnd = std::size_t{16} << 20;
  // The longest that Finish waits for the next bytes.
  static constexpr std::uint32_t kQuietAtTheEndMs = 500;
  // The longest that Finish reads in all.
  static constexpr std::uint32_t kMostTimeAtTheEndMs = 2000;

 private:
  // Reads once, waiting up to `timeoutMs`, and takes what came: its count.
  std::size_t ReadOnce(std::uint32_t timeoutMs);
  void TakeTime(std::uint32_t nowMs);

  // Whether a dump is being collected on either stream.
  bool collecting() const {
    return output_.recogniser.collecting() || errors_.recogniser.collecting();
  }

  // One of the JVM's streams: its lines and the dumps among them.
  struct Stream {
    Stream(platform::Console& console, platform::OutputStream stream, LineStart& start)
        : lines(console, stream, start) {}
    LineRelay lines;
    dumps::DumpRecogniser recogniser;
  };

  platform::Clock& clock_;
  std::unique_ptr<platform::OutputPipe> pipe_;
  // Where each stream stands; the error's is unused where both are one file.
  LineStart outputStart_;
  LineStart errorStart_;
  Stream output_;
  Stream errors_;
  RelayConsole console_;
  DumpKeeper keeper_;
  // The pipe has ended: nothing more is read.
  bool ended_ = false;
};
