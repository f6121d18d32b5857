/* Writes BYTES (1 GiB by default) of 100-byte lines to its standard output,
   about 64 KiB at a time: a JVM that prints much, for the relay's
   throughput. Then says on its standard error stream how long the writing
   took: "lines: BYTES bytes in SECONDS s", from its first write to the end
   of its last, which is the rate its reader let it write at. */
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

static double Now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

int main(int argc, char** argv) {
  const unsigned long long total = argc > 1 ? strtoull(argv[1], NULL, 10) : 1ull << 30;
  /* 655 lines: each write ends at a line's end. */
  static char block[65500];
  for (size_t i = 0; i < sizeof block; ++i) block[i] = i % 100 == 99 ? '\n' : (char)('a' + i % 26);
  unsigned long long written = 0;
  size_t offset = 0;
  const double start = Now();
  while (written < total) {
    size_t size = sizeof block - offset;
    if (size > total - written) size = (size_t)(total - written);
    const ssize_t n = write(1, block + offset, size);
    if (n <= 0) return 1;
    written += (unsigned long long)n;
    offset = (offset + (size_t)n) % sizeof block;
  }
  fprintf(stderr, "lines: %llu bytes in %.3f s\n", written, Now() - start);
  return 0;
}
