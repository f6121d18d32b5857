/*
 * Follows the thread dump requests of one break from their sending to their end, and words the
 * warnings told on the way. Sent takes over the requests and their cause; each Advance polls them
 * within a time budget and hands those that ended to Ended, which passes dumps on to Answered or,
 * where the JVM cannot be asked, turns asking_ off. The cause, the sending time and the waiting
 * list are held once for all requests, so a new break is sent only when none is on its way. When
 * Advance returns true, the caller sends a plain break and then calls PlainBreakSent.
 */
#include "watchdog/dump_asker.h"

#include <algorithm>
#include <utility>

#include "dumps/java_names.h"
#include "target/jvm_identity.h"

std::string AttachUnavailableWarning(const std::string& whyNot) {
  return "BREAK attach is not used: " + whyNot +
         "; the console break is sent instead, as with BREAK signal";
}

namespace {

// A request's reason may hold the JVM's own words (its answer's status line
// and text): told printable and cut, so that the warning stays one line of
// less than 4 KiB.
constexpr std::size_t kReasonMost = 1000;

std::string ReasonText(const std::string& why) {
  return target::CutText(why, kReasonMost, "reason");
}

}  // namespace

std::string NoAnswerWarning(std::uint32_t processId, const std::string& why) {
  return "BREAK attach: process " + std::to_string(processId) +
         " gave no thread dump through its attach socket (" + ReasonText(why) +
         "); it is asked again at the next break. Said again only after a dump has come.";
}

std::string NotThisWayWarning(std::uint32_t processId, const std::string& why) {
  return "BREAK attach: process " + std::to_string(processId) +
         " cannot be asked for its thread dumps through its attach socket (" + ReasonText(why) +
         "): the break (SIGQUIT) is sent instead from now on";
}

std::string AttachDisabledWarning(std::uint32_t processId) {
  return "BREAK attach: process " + std::to_string(processId) +
         " answered the request's SIGQUIT with a thread dump on its output, so it takes no "
         "attach requests (-XX:+DisableAttachMechanism): the break (SIGQUIT) is sent instead "
         "from now on";
}

std::string SlowAnswerWarning(std::uint32_t processId) {
  return "BREAK attach: process " + std::to_string(processId) +
         " has not answered the request for its thread dump within 10 s of the break. It may "
         "be stuck where it cannot stop its threads (a long loop without a safepoint); try "
         "jstack -F " +
         std::to_string(processId) +
         ". No other break is sent until the request ends; said again only after a dump has "
         "come.";
}

// The thread's line is joined to the list so that both go out in one Print. With the list printed
// already and no thread named, the text stays empty and nothing is told.
void TellListed(platform::Console& console, const dumps::BreakCause& cause, bool listPrinted) {
  const std::string line = cause.thread ? ScopeThreadLine(cause.thread->id, cause.thread->name,
                                                          cause.threshold, cause.windowMs)
                                        : std::string();
  if (!cause.busiest) {
    if (!line.empty()) console.Warn(line);
    return;
  }
  const BusiestList& list = *cause.busiest;
  std::string text =
      listPrinted ? std::string() : FormatBusiestThreads(list.processId, list.spanMs, list.threads);
  if (!line.empty()) text += line + "\n";
  if (!text.empty()) console.Print(text);
}

// Clearing the flag first lets each path that ends a request call this freely: the list comes out
// once. The dump's names go into a copy, so cause_ keeps the names it was sent with.
void DumpAsker::ShowList(std::string_view dump) {
  if (!listWaits_) return;
  listWaits_ = false;
  dumps::BreakCause named = cause_;
  if (!dump.empty()) dumps::NameAsTheDump(dump, named);
  TellListed(console_, named);
}

void DumpAsker::Sent(std::vector<std::unique_ptr<platform::DumpRequest>> requests,
                     const dumps::BreakCause& cause, bool listWaits) {
  // A list still waiting belongs to the break before; it must go out before cause_ is overwritten.
  ShowList({});
  cause_ = cause;
  listWaits_ = listWaits && (cause.busiest || cause.thread) && !requests.empty();
  sentMs_ = clock_.TickCount();
  for (std::unique_ptr<platform::DumpRequest>& request : requests)
    requests_.push_back({std::move(request), {}, std::nullopt});
  // The relay or the follower tells the keeper of the break (RequestSent).
  keeperAwaits_ = keeper_ != nullptr && outputSeen_ && !requests_.empty();
}

bool DumpAsker::Advance(std::uint32_t milliseconds) {
  if (requests_.empty()) return false;
  // keeperAwaits_ is set only where there is a keeper, so keeper_ needs no check here.
  if (keeperAwaits_ && !keeper_->requestAwaited()) {
    // A dump began on the output: the break's, by the request's SIGQUIT.
    keeperAwaits_ = false;
    // If no request has signalled its JVM, the dump was caused by something else, and the requests
    // go on.
    const auto signalled = std::find_if(requests_.begin(), requests_.end(),
                                        [](const OnItsWay& a) { return a.request->signalled(); });
    if (signalled != requests_.end()) {
      ShowList({});
      NoLongerAsking(AttachDisabledWarning(signalled->request->processId()));
      requests_.clear();
      return false;
    }
  }
  const std::uint32_t start = clock_.TickCount();
  bool plainBreak = false;
  bool signalBreak = false;
  for (auto it = requests_.begin(); it != requests_.end();) {
    // The budget is shared: of 50 ms, a first request that takes 20 leaves 30 for the second. Once
    // it is used up, the others are still advanced, with 0. The unsigned difference stays right
    // when the tick count wraps.
    const std::uint32_t spent = clock_.TickCount() - start;
    const std::uint32_t left = spent < milliseconds ? milliseconds - spent : 0;
    std::string why;
    const std::size_t had = it->dump.size();
    const platform::AttachState state = it->request->Advance(left, it->dump, why);
    const std::uint32_t now = clock_.TickCount();
    // An answer may come over several calls; only the first that adds bytes sets the time, from
    // which Answered reckons lateness.
    if (!it->firstBytesMs && it->dump.size() > had) it->firstBytesMs = now;
    if (state == platform::AttachState::kOnItsWay) {
      ++it;
      continue;
    }
    if (Ended(*it, state, why, now)) plainBreak = true;
    if (state == platform::AttachState::kNotThisWay && it->request->signalled()) signalBreak = true;
    // Given up where it ended: nothing of it is left.
    it = requests_.erase(it);
    // Ended has found that the JVM cannot be asked; the requests left are dropped below without
    // being advanced.
    if (!asking_) break;
  }
  if (!asking_) requests_.clear();
  // Ended without an answer: the list as it is.
  if (requests_.empty()) ShowList({});
  if (requests_.empty() && keeperAwaits_) {
    keeper_->RequestEnded();
    keeperAwaits_ = false;
    // The JVM had its SIGQUIT: a dump on its output is the break's.
    if (signalBreak) PlainBreakSent();
  }
  const std::uint32_t now = clock_.TickCount();
  // Only the first request still on its way is named, even when several are.
  if (!requests_.empty() && !toldSlow_ && now - sentMs_ >= kNoDumpMs) {
    console_.Warn(SlowAnswerWarning(requests_.front().request->processId()));
    toldSlow_ = true;
  }
  return plainBreak;
}

bool DumpAsker::Ended(OnItsWay& asked, platform::AttachState state, const std::string& why,
                      std::uint32_t nowMs) {
  const std::uint32_t processId = asked.request->processId();
  switch (state) {
    case platform::AttachState::kOnItsWay:
      break;
    case platform::AttachState::kAnswered:
    case platform::AttachState::kCut:
      // A dump lets both warnings be told again: of no answer, no answer, dump, no answer, the
      // first and the last are told.
      toldNoAnswer_ = false;
      toldSlow_ = false;
      Answered(asked,
               state == platform::AttachState::kCut ? dumps::DumpEnd::kAnswerTooLong
                                                    : dumps::DumpEnd::kComplete,
               nowMs);
      break;
    case platform::AttachState::kNoAnswer:
      if (!toldNoAnswer_) console_.Warn(NoAnswerWarning(processId, why));
      toldNoAnswer_ = true;
      // What came of it is kept as cut short where the dumps are saved.
      if (keeper_ != nullptr && !asked.dump.empty())
        Answered(asked, dumps::DumpEnd::kAnswerCut, nowMs);
      break;
    case platform::AttachState::kNotThisWay:
      NoLongerAsking(NotThisWayWarning(processId, why));
      // A JVM that had the request's SIGQUIT prints a dump for it, so another signal would bring a
      // second one.
      return !asked.request->signalled();
  }
  return false;
}

void DumpAsker::Answered(OnItsWay& asked, dumps::DumpEnd end, std::uint32_t nowMs) {
  const std::uint32_t processId = asked.request->processId();
  // Before the answer's lines, named as it names the threads.
  ShowList(asked.dump);
  dumps::RecognisedDump dump;
  // The bytes are moved out, not copied, so ShowList has to read them before this.
  dump.bytes = std::move(asked.dump);
  dump.end = end;
  if (keeper_ == nullptr) {
    console_.PassOn(printable_ ? target::PrintableLines(dump.bytes) : dump.bytes);
    // A dump cut is marked as its file would be.
    if (const std::string note = dumps::DumpFileNote(dump); !note.empty()) console_.Print(note);
    return;
  }
  dumps::BreakCause cause = cause_;
  cause.asked = true;
  // An answer that brought no bytes counts as begun when it ended.
  const std::uint32_t began = asked.firstBytesMs.value_or(nowMs);
  // Lateness goes by the first bytes, not the end: sent at 5000 ms and begun at 17000 gives 12000,
  // while an answer begun after 9 s and ended after 11 is not late.
  if (began - sentMs_ >= kNoDumpMs) cause.lateMs = began - sentMs_;
  // Keeps Advance from also calling RequestEnded for a break that has its answer.
  if (keeperAwaits_) keeperAwaits_ = false;
  keeper_->Answered(dump, cause, processId);
}

// Nothing sets asking_ back to true, so this holds for the rest of the object's life.
void DumpAsker::NoLongerAsking(const std::string& warning) {
  console_.Warn(warning);
  if (!noLongerAskingNote_.empty()) console_.Warn(noLongerAskingNote_);
  asking_ = false;
}

// Relies on cause_ outliving the requests, which are gone by now. Without a view of the JVM's
// output the keeper is told nothing.
void DumpAsker::PlainBreakSent() {
  if (keeper_ == nullptr || !outputSeen_) return;
  dumps::BreakCause cause = cause_;
  cause.asked = false;
  keeper_->BreakSent(cause, clock_.TickCount());
}

// A second call does nothing, since the list's flag, the requests and the keeper's flag are all
// cleared by the first.
void DumpAsker::GiveUp() {
  ShowList({});
  requests_.clear();
  if (keeperAwaits_) keeper_->RequestEnded();
  keeperAwaits_ = false;
}
