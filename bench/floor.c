/* The floor for the monitoring-cost benchmark: the least a program can do for
   the same job. Reads the "cpu" line of /proc/stat on a descriptor kept open,
   prints the busy share since the last reading, sleeps 200 ms; for ever. */
#include <fcntl.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

int main(void) {
  int fd = open("/proc/stat", O_RDONLY);
  if (fd < 0) return 1;
  unsigned long long last_busy = 0, last_total = 0;
  char buffer[512];
  for (;;) {
    ssize_t n = pread(fd, buffer, sizeof buffer - 1, 0);
    if (n > 0) {
      buffer[n] = '\0';
      unsigned long long f[8] = {0};
      sscanf(buffer, "cpu %llu %llu %llu %llu %llu %llu %llu %llu", &f[0], &f[1], &f[2], &f[3],
             &f[4], &f[5], &f[6], &f[7]);
      unsigned long long total = 0;
      for (int i = 0; i < 8; i++) total += f[i];
      unsigned long long busy = total - f[3] - f[4];
      unsigned long long dt = total - last_total;
      printf("CPU %llu%%\n", dt ? (busy - last_busy) * 100 / dt : 0);
      fflush(stdout);
      last_busy = busy;
      last_total = total;
    }
    struct timespec period = {0, 200000000};
    nanosleep(&period, NULL);
  }
}
