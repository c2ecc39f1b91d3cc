/* Preloaded into the program by the bridge soak (bench/soak): reports the
 * program's own heap, which the web process's memory does not blur.
 *
 *   KR_HEAP_PROBE=<file> LD_PRELOAD=<this library> klivora-rizarozud ...
 *
 * Whenever "<file>.ask" appears, a thread writes "<bytes in use> <resident
 * KiB>" to <file> (mallinfo2 and /proc/self/status) and removes the request.
 * Both variables are taken out of the environment at once, so the WebKit
 * processes the program starts neither load nor answer it. */
#define _GNU_SOURCE
#include <malloc.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static char answer_path[4096];
static char ask_path[4200];

static long resident_kib(void) {
  FILE* status = fopen("/proc/self/status", "r");
  if (status == NULL) return -1;
  char line[256];
  long kib = -1;
  while (fgets(line, sizeof line, status) != NULL) {
    if (strncmp(line, "VmRSS:", 6) == 0) kib = strtol(line + 6, NULL, 10);
  }
  fclose(status);
  return kib;
}

static void* serve(void* unused) {
  (void)unused;
  char temp_path[4300];
  snprintf(temp_path, sizeof temp_path, "%s.tmp", answer_path);
  for (;;) {
    usleep(50 * 1000);
    if (access(ask_path, F_OK) != 0) continue;
    const struct mallinfo2 info = mallinfo2();
    FILE* out = fopen(temp_path, "w");
    if (out == NULL) continue;
    fprintf(out, "%zu %ld\n", info.uordblks, resident_kib());
    fclose(out);
    rename(temp_path, answer_path);
    unlink(ask_path);
  }
  return NULL;
}

__attribute__((constructor)) static void start_probe(void) {
  const char* path = getenv("KR_HEAP_PROBE");
  if (path == NULL || strlen(path) >= sizeof answer_path) return;
  strcpy(answer_path, path);
  snprintf(ask_path, sizeof ask_path, "%s.ask", answer_path);
  unsetenv("KR_HEAP_PROBE");
  unsetenv("LD_PRELOAD");
  pthread_t thread;
  if (pthread_create(&thread, NULL, serve, NULL) == 0) pthread_detach(thread);
}
