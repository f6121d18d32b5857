/*
 * Cuts thread dumps out of a stream of output with a state machine that moves on at line ends and
 * on elapsed time. Feed collects bytes while a dump is open and hands each finished line to
 * OnLine; CheckTime, run by Feed and Tick, ends dumps that have waited too long. size_ counts all
 * that was collected, while committed_ marks where the dump would end if complete, so Deliver can
 * cut off later lines that turned out not to belong to it.
 */
#include "dumps/dump_recogniser.h"

#include <utility>

#include "dumps/dump_lines.h"

namespace dumps {

std::vector<RecognisedDump> DumpRecogniser::Feed(std::string_view bytes, std::uint32_t nowMs) {
  std::vector<RecognisedDump> out;
  // Must run before lastBytesAt_ is set below, or the silence before these bytes would never be
  // seen.
  CheckTime(nowMs, out);
  if (bytes.empty()) return out;
  lastBytesAt_ = nowMs;
  while (!bytes.empty()) {
    const std::size_t lineFeed = bytes.find('\n');
    const std::size_t length = lineFeed == std::string_view::npos ? bytes.size() : lineFeed + 1;
    // Collected before EndOfLine, so that a Commit there takes in the line with its line feed.
    if (state_ != State::kOutside) Collect(bytes.substr(0, length));
    line_.Append(bytes.substr(0, lineFeed == std::string_view::npos ? length : lineFeed));
    if (lineFeed != std::string_view::npos) EndOfLine(nowMs, out);
    bytes.remove_prefix(length);
  }
  return out;
}

std::vector<RecognisedDump> DumpRecogniser::Tick(std::uint32_t nowMs) {
  std::vector<RecognisedDump> out;
  CheckTime(nowMs, out);
  return out;
}

std::vector<RecognisedDump> DumpRecogniser::Finish() {
  std::vector<RecognisedDump> out;
  switch (state_) {
    case State::kOutside:
      break;
    case State::kTail:
    case State::kHeapEnd:
      Deliver(DumpEnd::kComplete, committed_, out);
      break;
    case State::kThreads:
    case State::kDeadlockReport:
    case State::kHeap:
      Deliver(DumpEnd::kOutputEnded, size_, out);
      break;
  }
  line_.Clear();
  timeLine_.reset();
  return out;
}

void DumpRecogniser::CheckTime(std::uint32_t nowMs, std::vector<RecognisedDump>& out) {
  // Differences of times on a clock that wraps.
  const std::uint32_t quiet = nowMs - lastBytesAt_;
  const std::uint32_t inPart = nowMs - partAt_;
  switch (state_) {
    case State::kOutside:
      break;
    case State::kThreads:
    case State::kDeadlockReport:
      if (quiet >= limits_.stallMs) Deliver(DumpEnd::kStalled, size_, out);
      break;
    case State::kTail:
    case State::kHeap:
      if (quiet >= limits_.quietMs || inPart >= limits_.tailMs) {
        Deliver(DumpEnd::kComplete, committed_, out);
      }
      break;
    case State::kHeapEnd:
      // No tailMs limit here: the next line that is not indented ends the dump anyway.
      if (quiet >= limits_.quietMs) Deliver(DumpEnd::kComplete, committed_, out);
      break;
  }
}

void DumpRecogniser::Collect(std::string_view bytes) {
  size_ += bytes.size();
  if (dump_.size() < limits_.maxBytes) {
    dump_.append(bytes.substr(0, limits_.maxBytes - dump_.size()));
  }
}

void DumpRecogniser::EndOfLine(std::uint32_t nowMs, std::vector<RecognisedDump>& out) {
  OnLine(nowMs, out);
  line_.Clear();
  // Set after OnLine, which compares the old value with committed_ and may change size_.
  lineStart_ = size_;
}

void DumpRecogniser::Begin() {
  // Both lines are short and kept whole.
  dump_.clear();
  size_ = 0;
  // Both lines are put in again from what was held, since they were not collected outside a dump,
  // or went to the dump before.
  Collect(*timeLine_);
  Collect(line_.head());
  Collect("\n");
  timeLine_.reset();
  committed_ = 0;
  threads_ = ThreadListReader();
  state_ = State::kThreads;
}

void DumpRecogniser::OnLine(std::uint32_t nowMs, std::vector<RecognisedDump>& out) {
  // A long line is looked at by its two ends: only a thread's line needs its
  // end, the other tests need its start.
  const std::string_view tail = WithoutCarriageReturn(line_.tail());
  const std::string_view head = line_.whole() ? tail : line_.head();
  const bool startsDump = timeLine_ && line_.whole() && IsFullThreadDumpLine(head);
  switch (state_) {
    case State::kOutside:
      if (startsDump) {
        Begin();
        return;
      }
      break;
    case State::kThreads:
      if (threads_.Take(head, tail) == ThreadListReader::Line::kEnd) {
        Commit();
        state_ = State::kTail;
        partAt_ = nowMs;
      }
      return;
    case State::kTail:
      if (startsDump) {
        // The next dump: this one ended before the time line.
        Deliver(DumpEnd::kComplete, committed_, out);
        Begin();
        return;
      }
      if (IsBlank(head)) {
        // The empty lines right after a part are the part's.
        if (committed_ == lineStart_) Commit();
      } else if (IsDeadlockReportLine(head)) {
        Commit();
        state_ = State::kDeadlockReport;
      } else if (IsHeapLine(head)) {
        // Also takes in any lines the program printed since the last commit.
        Commit();
        state_ = State::kHeap;
        partAt_ = nowMs;
      }
      // Unlike the states that return, this goes on to the time line test, as a new dump may begin
      // here.
      break;
    case State::kDeadlockReport:
      if (IsDeadlockCountLine(head)) {
        Commit();
        state_ = State::kTail;
        partAt_ = nowMs;
      }
      return;
    case State::kHeap:
      Commit();
      if (IsMetaspaceLine(head)) state_ = State::kHeapEnd;
      return;
    case State::kHeapEnd:
      if (IsIndented(head)) {
        Commit();
        return;
      }
      if (IsBlank(head)) {
        Commit();
        Deliver(DumpEnd::kComplete, committed_, out);
        return;
      }
      // The line is the output's again, and may begin the next dump.
      Deliver(DumpEnd::kComplete, committed_, out);
      break;
  }
  if (IsTimestampLine(head)) {
    timeLine_ = std::string(line_.head()) + '\n';
  } else {
    timeLine_.reset();
  }
}

void DumpRecogniser::Deliver(DumpEnd end, std::uint64_t size, std::vector<RecognisedDump>& out) {
  RecognisedDump dump;
  dump.bytes = std::move(dump_);
  // Must come before the subtraction below, which would wrap if more bytes were kept than size.
  // With maxBytes 100, a size of 130 gives 100 bytes and 30 left out; a size of 80 gives 80 and
  // none.
  if (dump.bytes.size() > size) dump.bytes.resize(static_cast<std::size_t>(size));
  dump.end = end;
  dump.bytesLeftOut = size - dump.bytes.size();
  out.push_back(std::move(dump));
  dump_ = std::string();
  size_ = 0;
  lineStart_ = 0;
  committed_ = 0;
  threads_ = ThreadListReader();
  state_ = State::kOutside;
}

}  // namespace dumps
