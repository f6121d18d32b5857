/*
 * Takes one reading of the wall clock and breaks it down, so that the milliseconds belong to the
 * same instant as the seconds.
 */
#include "linux/local_time.h"

#include <time.h>

namespace platform {

LocalTime LinuxLocalNow() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  tm broken{};
  const time_t seconds = now.tv_sec;
  // A failed conversion gives a default LocalTime.
  if (::localtime_r(&seconds, &broken) == nullptr) return {};
  return LocalTime{broken.tm_year + 1900,
                   broken.tm_mon + 1,
                   broken.tm_mday,
                   broken.tm_hour,
                   broken.tm_min,
                   broken.tm_sec,
                   static_cast<int>(now.tv_nsec / 1'000'000)};
}

}  // namespace platform
