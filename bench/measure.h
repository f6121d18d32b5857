// What a bench measures of one operation: its processor time (the calling
// thread's) and its wall time, in microseconds, as medians over repeats.
#pragma once

#include <time.h>

#include <algorithm>
#include <vector>

namespace bench {

inline double Now(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

inline double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

struct Timing {
  double processor = 0;
  double wall = 0;
};

// `operation` run `repeat` times; `pauseMs` between two runs leaves others
// (a JVM printing its dump) the time they need, outside the figures.
template <typename Operation>
Timing MedianTiming(int repeat, Operation operation, long pauseMs = 0) {
  std::vector<double> processor;
  std::vector<double> wall;
  for (int i = 0; i < repeat; ++i) {
    const double processorStart = Now(CLOCK_THREAD_CPUTIME_ID);
    const double wallStart = Now(CLOCK_MONOTONIC);
    operation();
    processor.push_back(Now(CLOCK_THREAD_CPUTIME_ID) - processorStart);
    wall.push_back(Now(CLOCK_MONOTONIC) - wallStart);
    if (pauseMs > 0) {
      timespec pause{pauseMs / 1000, pauseMs % 1000 * 1'000'000};
      nanosleep(&pause, nullptr);
    }
  }
  return {Median(processor), Median(wall)};
}

}  // namespace bench
