/* LD_PRELOAD shim: on the first read of the library, changes the file under the reader.
 * LAUNCHER_SHIM=touch rewrites its first byte with the same value (times change, content
 * does not); LAUNCHER_SHIM=truncate cuts it to half its size. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static int done;

__attribute__((visibility("default"))) ssize_t read(int fd, void* buffer, size_t count) {
  static ssize_t (*real_read)(int, void*, size_t);
  if (!real_read) real_read = (ssize_t (*)(int, void*, size_t))dlsym(RTLD_NEXT, "read");
  const char* mode = getenv("LAUNCHER_SHIM");
  if (!done && mode) {
    char link[64], target[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, target, sizeof target - 1);
    if (n > 0) {
      target[n] = '\0';
      const char* tail = strrchr(target, '/');
      if (tail && (strcmp(tail, "/libhalvo_runtime.so") == 0 || strcmp(tail, "/libjux.so") == 0)) {
        done = 1;
        int writable = open(target, O_WRONLY);
        struct stat st;
        fstat(fd, &st);
        if (strcmp(mode, "touch") == 0) {
          unsigned char first;
          pread(fd, &first, 1, 0);
          struct timespec pause = {0, 20 * 1000 * 1000};
          nanosleep(&pause, NULL);
          pwrite(writable, &first, 1, 0);
        } else if (strcmp(mode, "truncate") == 0) {
          ftruncate(writable, st.st_size / 2);
        }
        close(writable);
      }
    }
  }
  return real_read(fd, buffer, count);
}
