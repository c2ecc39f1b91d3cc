/* Preloaded by bench/stall and an end-to-end case: a slow disk. Every fsync() and fdatasync() waits
 * KR_FSYNC_DELAY_MS milliseconds (default 50) before it does its work. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <time.h>

static void slow_down(void) {
  const char* text = getenv("KR_FSYNC_DELAY_MS");
  const long ms = text != NULL ? atol(text) : 50;
  struct timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&pause, &pause) != 0) {
  }
}

int fsync(int fd) {
  static int (*real)(int) = NULL;
  if (real == NULL) *(void**)&real = dlsym(RTLD_NEXT, "fsync");
  slow_down();
  return real(fd);
}

int fdatasync(int fd) {
  static int (*real)(int) = NULL;
  if (real == NULL) *(void**)&real = dlsym(RTLD_NEXT, "fdatasync");
  slow_down();
  return real(fd);
}
