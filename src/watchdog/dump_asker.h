// BREAK attach: the thread dumps asked of the JVM through its attach socket
// (platform::DumpRequest) while they are on their way. Each period the
// requests are advanced a little (kAdvanceMs, before the period's wait), so
// the samples never stop for them, and what becomes of each is told:
//  - answered: with DUMPS the dump is saved by DumpKeeper as a dump of its
//    own (its header says how it was asked; a line on the standard output
//    names its file; the stacks of THREADS follow); without DUMPS it is
//    printed on the standard output as it came (of a JVM the watchdog did
//    not start, with its control bytes made visible);
//  - no answer: told once (again only after a dump has come); with DUMPS
//    what came of an answer cut short is saved as cut short (without DUMPS
//    it is dropped); the next break asks again;
//  - not this way: told once with why; plain breaks from then on, the
//    current one too where the request had not signalled the JVM.
// A JVM that answers the request's SIGQUIT with an ordinary dump on its
// output (seen by the relay or the follower, which keep that dump as the
// break's) takes no attach requests: told once, the request is given up
// (its trigger goes) and plain breaks go out from then on. A request still
// on its way 10 s after its break is told once, as a break's missing dump
// is; an answer that began later says so in its header.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dumps/dump_file_header.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/dump_request.h"
#include "watchdog/dump_keeper.h"

// Told at the start with BREAK attach where the system has no such way
// (`whyNot`, Processes::AttachAvailable): the break is used.
std::string AttachUnavailableWarning(const std::string& whyNot);

// What is told when a request ends without a dump, when a JVM cannot be
// asked this way, when a JVM answers the request's SIGQUIT on its output,
// and when a request has not ended 10 s after its break. `why` may hold the
// JVM's own text: it is told printable and cut at 1000 bytes with a mark
// (target::CutText).
std::string NoAnswerWarning(std::uint32_t processId, const std::string& why);
std::string NotThisWayWarning(std::uint32_t processId, const std::string& why);
std::string AttachDisabledWarning(std::uint32_t processId);
std::string SlowAnswerWarning(std::uint32_t processId);

// What is told of a break's threads: the list of THREADS on the standard
// output, with SCOPE thread's line after it where `cause` names the thread
// that set the rule off; without the list that line on the standard error
// stream. Where the list was printed already (`listPrinted`), only the line.
void TellListed(platform::Console& console, const dumps::BreakCause& cause,
                bool listPrinted = false);

class DumpAsker {
 public:
  // With `keeper` (DUMPS) the dumps are saved there, else printed on the
  // standard output. `outputSeen`: the keeper also takes the JVM's output
  // (Relay, DumpFollower), so that a dump the JVM prints there while a
  // request is on its way shows.
  DumpAsker(platform::Console& console, platform::Clock& clock, DumpKeeper* keeper, bool outputSeen)
      : console_(console), clock_(clock), keeper_(keeper), outputSeen_(outputSeen) {}

  // Told after the note that the JVM is no longer asked through its socket:
  // with DUMPS, where its output is no file the watchdog reads, that the
  // dumps the plain breaks bring cannot be saved.
  void TellWhenNoLongerAsking(std::string note) { noLongerAskingNote_ = std::move(note); }
  // Of a JVM the watchdog did not start: without a keeper, the dumps are
  // printed with their control bytes made visible (target::PrintableLines).
  void PrintDumpsPrintable() { printable_ = true; }
  // Whether the next break is asked through the attach socket: false once a
  // JVM was found that cannot be asked that way.
  bool asking() const { return asking_; }
  // Whether a request is on its way: no other break goes out meanwhile.
  bool awaiting() const { return !requests_.empty(); }

  // `requests` went out for the break `cause` (which the relay or the
  // follower is told of, as `cause.asked`): they are advanced from now on.
  // With `listWaits` what is told of the cause's threads (its list, SCOPE
  // thread's line: TellListed) waits until they end and comes before the
  // answer's lines, the threads named as the answer names them (the system
  // keeps 15 bytes of a name).
  void Sent(std::vector<std::unique_ptr<platform::DumpRequest>> requests,
            const dumps::BreakCause& cause, bool listWaits = false);
  // Advances the requests on their way for at most `milliseconds` in all
  // and takes what became of them. True when the break is to go out now as
  // a plain break instead (then PlainBreakSent once it went out).
  bool Advance(std::uint32_t milliseconds);
  // The plain break that Advance asked for went out.
  void PlainBreakSent();
  // The watchdog ends, or the JVM has: the requests on their way are given
  // up (nothing of them is left behind).
  void GiveUp();

  // The most of each period that the requests are advanced for.
  static constexpr std::uint32_t kAdvanceMs = 50;

 private:
  struct OnItsWay {
    std::unique_ptr<platform::DumpRequest> request;
    std::string dump;
    // When its answer's first bytes came.
    std::optional<std::uint32_t> firstBytesMs;
  };

  // Takes what became of one request: true when the break is to go out now
  // as a plain break.
  bool Ended(OnItsWay& asked, platform::AttachState state, const std::string& why,
             std::uint32_t nowMs);
  // A dump came back (whole, or as `end` says): saved, or printed with the
  // note of its end.
  void Answered(OnItsWay& asked, dumps::DumpEnd end, std::uint32_t nowMs);
  void NoLongerAsking(const std::string& warning);
  // The list that waits for the answer, named as `dump` names its threads
  // (none: as the system does); once.
  void ShowList(std::string_view dump);

  platform::Console& console_;
  platform::Clock& clock_;
  DumpKeeper* keeper_;
  bool outputSeen_;
  std::string noLongerAskingNote_;
  bool asking_ = true;
  bool printable_ = false;
  std::vector<OnItsWay> requests_;
  // The break the requests on their way were sent for, and when.
  dumps::BreakCause cause_;
  std::uint32_t sentMs_ = 0;
  // The break's list waits for its answer.
  bool listWaits_ = false;
  // The keeper awaits the break's dump on the output (RequestSent).
  bool keeperAwaits_ = false;
  // What has been told, and is told again only after a dump has come.
  bool toldNoAnswer_ = false;
  bool toldSlow_ = false;
};
