/* A stand-in browser for the tests. It writes its environment to
 * "<own path>.env", one variable a line, then appends one line to
 * "<own path>.log": pid, CLOCK_MONOTONIC start time in ns, whether SIGTERM is
 * blocked, whether it leads its own session, then its arguments. It exits at once when
 * "<own path>.exit" exists, else it sleeps until killed. Copies of it under
 * unique names are what the product's pkill gets to kill. */
#define _GNU_SOURCE
#include <signal.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char** argv) {
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n < 0) return 2;
  exe[n] = '\0';

  char path[4200];
  extern char** environ;
  snprintf(path, sizeof path, "%s.env", exe);
  FILE* env = fopen(path, "w");
  if (env != NULL) {
    for (char** entry = environ; *entry != NULL; ++entry) fprintf(env, "%s\n", *entry);
    fclose(env);
  }
  snprintf(path, sizeof path, "%s.log", exe);
  sigset_t blocked;
  sigprocmask(SIG_BLOCK, NULL, &blocked);
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  FILE* log = fopen(path, "a");
  if (log != NULL) {
    fprintf(log, "%d %lld %d %d", (int)getpid(), (long long)now.tv_sec * 1000000000LL + now.tv_nsec,
            sigismember(&blocked, SIGTERM), getsid(0) == getpid());
    for (int i = 1; i < argc; ++i) fprintf(log, " %s", argv[i]);
    fputc('\n', log);
    fclose(log);
  }

  snprintf(path, sizeof path, "%s.exit", exe);
  if (access(path, F_OK) == 0) return 0;
  for (;;) pause();
}
