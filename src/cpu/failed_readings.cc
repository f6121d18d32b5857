#include "cpu/failed_readings.h"

namespace cpu {

bool FailedReadings::Record(bool worked) {
  if (worked) {
    inARow_ = 0;
    return false;
  }
  // The count stops once the user has been told, so a reading that fails
  // for ever cannot overflow it.
  if (inARow_ == kTellAfter) return false;
  return ++inARow_ == kTellAfter;
}

std::string FailedReadingsWarning(std::string_view failure) {
  std::string text = "the CPU usage cannot be read (";
  text.append(failure).append(
      "): the figures are 0 until it can. Said again only after a reading has worked.");
  return text;
}

}  // namespace cpu
