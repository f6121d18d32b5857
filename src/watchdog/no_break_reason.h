// Why a figure at or above the threshold for the whole window brought no
// break, told once a reason on the standard error stream: the samples were
// high, but the rule counted no run that long. It is told when such a
// stretch of high samples ends, or once it has lasted twice the window. Two things keep a run from
// growing while the figure is high:
//  - WARMUP: within it no run starts;
//  - SCOPE thread: a run counts the samples of one thread (the busiest of
//    each measurement), and starts again when the busiest thread changes; a
//    sample that names no thread (the threads had no reading before, or
//    could not be read) is part of no run.
// A break that came due and was held back (PAUSE, a dump awaited, a
// profile) is no such case: the rule did fire.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "cpu/thread_scope.h"

class NoBreakReason {
 public:
  NoBreakReason(std::int32_t samplesNeeded, std::int32_t threshold, std::int32_t windowMs)
      : samplesNeeded_(samplesNeeded), threshold_(threshold), windowMs_(windowMs) {}

  // One sample: its figure, whether it fell within WARMUP, with SCOPE thread
  // (`threadScope`) the thread it names, and whether the rule made its break
  // due. The line to tell, once for each reason; none otherwise. A due
  // break ends the stretch, untold.
  std::optional<std::string> Sample(std::int32_t usage, bool warmingUp, bool threadScope,
                                    const std::optional<cpu::ScopeThread>& thread, bool due);

 private:
  void Reset();
  // The stretch's reason, where it has one not told before.
  std::optional<std::string> Why();

  std::int32_t samplesNeeded_;
  std::int32_t threshold_;
  std::int32_t windowMs_;
  // The high samples in a row since the last low one or due break, and what
  // was seen among them.
  std::int32_t high_ = 0;
  bool warmedUp_ = false;
  bool namedNone_ = false;
  // The last change of the busiest thread: from which, to which.
  std::optional<cpu::ScopeThread> changedFrom_;
  std::optional<cpu::ScopeThread> lastThread_;
  bool changed_ = false;
  bool toldThisStretch_ = false;
  // What has been told.
  bool toldWarmUp_ = false;
  bool toldChanged_ = false;
  bool toldNone_ = false;
};
