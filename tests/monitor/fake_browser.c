/* A stand-in browser for the tests. It writes its environment to
 * "<own path>.env", one variable a line, then appends one line to
 * "<own path>.log": pid, CLOCK_MONOTONIC start time in ns, whether SIGTERM is
 * blocked, whether it leads its own session, then its arguments. It exits at once when
 * "<own path>.exit" exists, else it sleeps until killed. With "<own path>.fork"
 * it first starts a child and a double-forked grandchild (whose parent exits
 * at once), as browsers start their helpers; each notes its pid in
 * "<own path>.tree" and sleeps until killed. Copies of it under unique names
 * are what the product's pkill gets to kill. */
#define _GNU_SOURCE
#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static void note_and_sleep(const char* tree) {
  FILE* out = fopen(tree, "a");
  if (out != NULL) {
    fprintf(out, "%d\n", (int)getpid());
    fclose(out);
  }
  for (;;) pause();
}

static void start_helpers(const char* exe) {
  char tree[4200];
  snprintf(tree, sizeof tree, "%s.tree", exe);
  if (fork() == 0) note_and_sleep(tree);
  pid_t middle = fork();
  if (middle == 0) {
    if (fork() == 0) note_and_sleep(tree);
    _exit(0);
  }
  if (middle > 0) waitpid(middle, NULL, 0);
}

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

  snprintf(path, sizeof path, "%s.fork", exe);
  if (access(path, F_OK) == 0) start_helpers(exe);

  snprintf(path, sizeof path, "%s.exit", exe);
  if (access(path, F_OK) == 0) return 0;
  for (;;) pause();
}
