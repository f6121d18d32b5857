// Writes BYTES (1 GiB by default) of 100-byte lines to its standard output,
// about 64 KiB at a time: a JVM that prints much, for the relay's throughput.
// Then says on its standard error stream how long the writing took and the
// processor time it used itself: "lines: BYTES bytes in SECONDS s, CPU s",
// from its first write to the end of its last, which is the rate its reader
// let it write at.
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

double Seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

double Now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  const unsigned long long total = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1ull << 30;
  // 655 lines: each write ends at a line's end.
  static char block[65500];
  for (std::size_t i = 0; i < sizeof block; ++i)
    block[i] = i % 100 == 99 ? '\n' : static_cast<char>('a' + i % 26);
  unsigned long long written = 0;
  std::size_t offset = 0;
  const double start = Now();
  while (written < total) {
    std::size_t size = sizeof block - offset;
    if (size > total - written) size = static_cast<std::size_t>(total - written);
    const ssize_t n = write(1, block + offset, size);
    if (n <= 0) return 1;
    written += static_cast<unsigned long long>(n);
    offset = (offset + static_cast<std::size_t>(n)) % sizeof block;
  }
  const double seconds = Now() - start;
  rusage own{};
  getrusage(RUSAGE_SELF, &own);
  std::fprintf(stderr, "lines: %llu bytes in %.3f s, %.3f s\n", written, seconds,
               Seconds(own.ru_utime) + Seconds(own.ru_stime));
  return 0;
}
