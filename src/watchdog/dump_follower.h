// The thread dumps of a watched process (--pid) whose standard output is a
// regular file (nohup.out, a server's console log), with DUMPS. The watchdog
// does not hold that output: after each break it reads what the file gained
// from the size it had just before the break, finds the dump in it
// (dumps::DumpRecogniser) and keeps it (DumpKeeper: the same files, header,
// KEEP, stacks and notes as for a JVM it started). The bytes read are not
// passed on; they are in the file already.
//
// The file is read only from a break that went out until its dump has ended:
// an idle watchdog sleeps and reads nothing, so a dump asked for by hand
// (kill -3) while no break awaits its dump is not saved; one that begins
// while a break awaits its dump is taken as that break's, as Relay does. A
// dump that does not begin is waited for without a limit (a JVM at a long
// safepoint answers late; the 10 s note is given meanwhile), and no other
// break goes out meanwhile (awaitingDump); a break that goes out while a
// dump is collected reads on from where reading stands, so that no byte is
// passed over.
//
// A file that has become shorter than where reading stands was cut (a
// logrotate copytruncate): reading starts again at its beginning. A file
// that cannot be read is told once, and read again from the next break.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "dumps/dump_file_header.h"
#include "dumps/dump_recogniser.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/folders.h"
#include "platform/watching.h"
#include "watchdog/dump_keeper.h"
#include "watchdog/settings.h"

// Told when the watched process's output file cannot be read.
extern const char* const kOutputFileUnreadable;

class DumpFollower {
 public:
  // The output file is that of process `origin.processId` (DumpKeeper).
  DumpFollower(platform::Console& console, platform::Clock& clock, platform::Folders& folders,
               const WatchdogSettings& settings, dumps::DumpOrigin origin,
               std::unique_ptr<platform::OutputFile> file);

  // Just before a break is sent: remembers the file's size, from which the
  // dump of the break is read (unless reading goes on already: then it goes
  // on from where it stands).
  void BeforeBreak();
  // A break went out (as Relay::BreakSent): the next dump that begins is its
  // own, and the file is read from now on until that dump has ended. (A
  // request through the attach socket, `cause.asked`: the file is read
  // while it is on its way, DumpKeeper::RequestSent.)
  void BreakSent(const dumps::BreakCause& cause);
  // What becomes of the dumps (BREAK attach saves its answers there).
  DumpKeeper& keeper() { return keeper_; }
  // In place of the monitor's sleep: sleeps `milliseconds` (Clock::Sleep),
  // then, while a dump is awaited or collected, reads what the file gained
  // (at most kMostReadInAPeriod) and takes the time that passed.
  void RunFor(std::uint32_t milliseconds);
  // What RunFor does after its sleep, where the dumps of several processes
  // share one sleep (--all): reads what the file gained while a dump is
  // awaited or collected.
  void TakeWhatCame();
  // The process has ended: while a dump is awaited or collected, reads what
  // is left (at most Relay::kMostReadAtTheEnd); a dump that did not end is
  // saved as far as it came.
  void Finish();

  // Whether the file is being read: from a break until its dump has ended.
  bool following() const { return following_; }
  // Whether the last break that went out awaits its dump (none began since)
  // while the file is read: no other break is to go out. (A file that could
  // not be read is read again from the next break.)
  bool awaitingDump() const { return following_ && keeper_.awaitingDump(); }

  // The size of one read, and the most read in one period, so that a log
  // that grows fast cannot hold the samples up.
  static constexpr std::size_t kReadSize = std::size_t{64} << 10;
  static constexpr std::size_t kMostReadInAPeriod = std::size_t{4} << 20;

 private:
  // Reads what the file gained, up to `most` bytes, and takes it; false when
  // the file could not be read (reading has stopped).
  bool ReadWhatCame(std::size_t most);
  // The file could not be read: told once; a dump being collected is saved
  // as far as it came, and reading stops until the next break.
  void Failed();
  // Reading stops once no dump is awaited or collected.
  void StopWhenDone();

  platform::Console& console_;
  platform::Clock& clock_;
  std::unique_ptr<platform::OutputFile> file_;
  dumps::DumpRecogniser recogniser_;
  DumpKeeper keeper_;
  std::vector<char> buffer_;
  // Whether the file is read, and from where.
  bool following_ = false;
  std::int64_t offset_ = 0;
  // The size the file had just before the break about to go out.
  std::optional<std::int64_t> sizeBeforeBreak_;
  // Told again only after a read has gone well.
  bool toldUnreadable_ = false;
};
