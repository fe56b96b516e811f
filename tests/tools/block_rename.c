/* Loaded (LD_PRELOAD) into a tool by the writers' tests: when
 * VQ_BLOCK_RENAME names a file, the first call that would put a file in
 * place (rename, renameat, renameat2) creates that file and waits there
 * until a signal ends the process. The new file is then whole in its
 * private folder and the earlier one not yet replaced: the moment an
 * interrupt may come last. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

static void BlockIfAsked(void) {
  const char* marker = getenv("VQ_BLOCK_RENAME");
  if (!marker || !*marker) return;
  int fd = open(marker, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) close(fd);
  /* Short sleeps rather than pause(): a thread sanitizer in the tool
   * delivers a signal only when the thread enters a call it watches, and
   * it watches the sleeps. */
  for (;;) usleep(1000);
}

int rename(const char* from, const char* to) {
  BlockIfAsked();
  int (*next)(const char*, const char*) = (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
  return next ? next(from, to) : -1;
}

int renameat(int fromDir, const char* from, int toDir, const char* to) {
  BlockIfAsked();
  int (*next)(int, const char*, int, const char*) =
      (int (*)(int, const char*, int, const char*))dlsym(RTLD_NEXT, "renameat");
  return next ? next(fromDir, from, toDir, to) : -1;
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned int flags) {
  BlockIfAsked();
  int (*next)(int, const char*, int, const char*, unsigned int) =
      (int (*)(int, const char*, int, const char*, unsigned int))dlsym(RTLD_NEXT, "renameat2");
  return next ? next(fromDir, from, toDir, to, flags) : -1;
}
