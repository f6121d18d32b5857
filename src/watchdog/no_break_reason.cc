/*
 * Follows each run of samples at or above the threshold and returns at most one line saying why it
 * brought no break. Sample() gathers what it sees in the stretch, and Why() picks the reason when
 * the stretch ends or reaches twice the window. A low sample, or a due break, clears the stretch
 * through Reset().
 */
#include "watchdog/no_break_reason.h"

#include <limits>
#include <utility>

#include "watchdog/busy_threads.h"

// Clears the stretch only: the told flags for the three reasons stay set, so each reason is given
// once in the object's life.
void NoBreakReason::Reset() {
  high_ = 0;
  warmedUp_ = false;
  namedNone_ = false;
  changedFrom_.reset();
  lastThread_.reset();
  changed_ = false;
  toldThisStretch_ = false;
}

std::optional<std::string> NoBreakReason::Sample(std::int32_t usage, bool warmingUp,
                                                 bool threadScope,
                                                 const std::optional<cpu::ScopeThread>& thread,
                                                 bool due) {
  if (samplesNeeded_ <= 0 || due) {
    Reset();
    return std::nullopt;
  }
  if (usage < threshold_) {
    // The stretch has ended: told where it made the window.
    std::optional<std::string> why = high_ >= samplesNeeded_ ? Why() : std::nullopt;
    Reset();
    return why;
  }
  // Stops at the maximum instead of overflowing; that value is odd, so the even test below cannot
  // match there repeatedly.
  if (high_ < std::numeric_limits<std::int32_t>::max()) ++high_;
  if (warmingUp) warmedUp_ = true;
  if (threadScope && !thread) namedNone_ = true;
  if (threadScope && thread) {
    // A sample without a thread leaves lastThread_ as it was, so a change is noticed across such a
    // gap too.
    if (lastThread_ && lastThread_->key != thread->key) {
      changedFrom_ = std::move(lastThread_);
      changed_ = true;
    }
    lastThread_ = thread;
  }
  // A stretch that goes on: told once it is twice the window (threads that
  // take turns for ever).
  if (high_ / 2 == samplesNeeded_ && high_ % 2 == 0) return Why();
  return std::nullopt;
}

std::optional<std::string> NoBreakReason::Why() {
  if (toldThisStretch_) return std::nullopt;
  // Set before a reason is found, so a stretch that had none to give at twice the window stays
  // silent at its end.
  toldThisStretch_ = true;
  const std::string stayed = "the figure was at or above " + std::to_string(threshold_) +
                             " % for " + std::to_string(windowMs_) + " ms or more with no break: ";
  if (warmedUp_) {
    if (toldWarmUp_) return std::nullopt;
    toldWarmUp_ = true;
    return "WARMUP: " + stayed + "the JVM was within its warm-up, during which no run starts";
  }
  if (changed_ && changedFrom_ && lastThread_) {
    if (toldChanged_) return std::nullopt;
    toldChanged_ = true;
    return "SCOPE thread: " + stayed + "its busiest thread changed (last from " +
           ThreadText(changedFrom_->key.id, changedFrom_->name) + " to " +
           ThreadText(lastThread_->key.id, lastThread_->name) +
           "), and a run counts the samples of one thread, starting again when the busiest "
           "thread changes";
  }
  if (namedNone_) {
    if (toldNone_) return std::nullopt;
    toldNone_ = true;
    return "SCOPE thread: " + stayed +
           "some of its samples named no thread (the threads had no reading before them, or "
           "could not be read), and such a sample is part of no run";
  }
  return std::nullopt;
}
