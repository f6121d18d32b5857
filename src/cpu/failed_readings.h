// Readings of the processor time that keep failing. A failed reading counts
// as no time passed, so its figure is 0; five in a row fill the whole average
// with them, and from then on every figure shows 0 however busy the machine
// is. The user is told then, once, and again only after a reading has worked
// in between.
#pragma once

#include <string>
#include <string_view>

namespace cpu {

class FailedReadings {
 public:
  // Failed readings in a row before the user is told: the average's five.
  static constexpr int kTellAfter = 5;

  // Takes one reading's outcome; true when the user is to be told now.
  bool Record(bool worked);

 private:
  int inARow_ = 0;
};

// What the user is told; `failure` says what could not be read and why.
std::string FailedReadingsWarning(std::string_view failure);

}  // namespace cpu
