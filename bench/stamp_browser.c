/* A browser stand-in for the restart benchmark: the first thing it does is
 * append the wall-clock time of its start (nanoseconds) to the file named by
 * KR_BENCH_STAMPS, then it waits to be killed. Written in C so that the time
 * between exec and the stamp is a fraction of a millisecond. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

int main(void) {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  const char* path = getenv("KR_BENCH_STAMPS");
  if (path) {
    char line[32];
    int n =
        snprintf(line, sizeof line, "%lld\n", (long long)now.tv_sec * 1000000000LL + now.tv_nsec);
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
      if (write(fd, line, (size_t)n) != n) return 1;
      close(fd);
    }
  }
  for (;;) pause();
}
