#include "dumps/thread_list.h"

namespace dumps {

bool ThreadListReader::EndsThreadLine(std::string_view tail) {
  const std::optional<ThreadIds> ids = LastThreadIds(tail);
  if (!ids) return false;
  // While listed Java threads are still to come, only one of them ends a
  // thread's line; after them come HotSpot's own threads.
  if (listed_ && !unseen_.empty() && unseen_.erase(ids->tid) == 0) return false;
  ids_ = *ids;
  return true;
}

ThreadListReader::Line ThreadListReader::ThreadLine(std::string_view tail) {
  afterBlank_ = false;
  inThreadLine_ = !EndsThreadLine(tail);
  return inThreadLine_ ? Line::kThreadLine : Line::kThreadLineEnd;
}

ThreadListReader::Line ThreadListReader::Take(std::string_view head, std::string_view tail) {
  switch (phase_) {
    case Phase::kPreamble:
      if (IsJavaThreadListLine(head)) {
        phase_ = Phase::kAddresses;
        return Line::kPreamble;
      }
      if (afterBlank_ && !head.empty() && head.front() == '"') {
        phase_ = Phase::kThreads;
        return ThreadLine(tail);
      }
      if (IsJniRefsLine(head) && unseen_.empty()) {
        phase_ = Phase::kDone;
        return Line::kEnd;
      }
      // The first line taken follows "Full thread dump", which the empty line
      // after it separates from the first thread in JDK 9 and older.
      afterBlank_ = IsBlank(head);
      return Line::kPreamble;
    case Phase::kAddresses:
      if (head == "}") {
        phase_ = Phase::kPreamble;
        listed_ = unseen_.size() <= kMaxListed;
        if (!listed_) unseen_ = {};
      } else if (unseen_.size() <= kMaxListed) {
        ReadAddresses(head, unseen_);
      }
      afterBlank_ = false;
      return Line::kPreamble;
    case Phase::kThreads:
      if (inThreadLine_) return ThreadLine(tail);
      if (afterBlank_ && !head.empty() && head.front() == '"') return ThreadLine(tail);
      if (IsJniRefsLine(head) && unseen_.empty()) {
        phase_ = Phase::kDone;
        return Line::kEnd;
      }
      afterBlank_ = IsBlank(head);
      return Line::kThreadBody;
    case Phase::kDone:
      break;
  }
  return Line::kAfterEnd;
}

}  // namespace dumps
