/* The five launchers: find the library beside this executable, prove it is the exact
 * library this launcher was built with, load it through the descriptor that was hashed,
 * and hand the process to its entry. Every failure exits with status 111.
 *
 * Built with LAUNCHER_TERMINAL for tolv-daemon, or with LAUNCHER_ROLE for the runtime
 * launchers. The expected digest comes from a source generated after the library links. */

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

/* The one-call digest functions: the provider-based interface loads the configuration and
 * fetches its implementation first, about a millisecond at every start of every program. */
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

extern const char launcher_expected_digest[];

enum {
  kLauncherFailure = 111,
  kPathBufferBytes = 4096,
  kReadBufferBytes = 65536,
  kMaxLibraryBytes = 67108864,
};

#ifdef LAUNCHER_TERMINAL
static const char kLibrarySuffix[] = "/libjux.so";
static const char kEntrySymbol[] = "jux_terminal_main";
static const char kMissingEntry[] = "JUX terminal entrypoint is missing.\n";
typedef int (*entry_fn)(int, char**);
#else
static const char kLibrarySuffix[] = "/../lib/libhalvo_runtime.so";
static const char kEntrySymbol[] = "halvo_shared_entry";
static const char kMissingEntry[] = "Halvo runtime entrypoint is missing.\n";
typedef int32_t (*entry_fn)(uint32_t);
#endif

static const char kMissingLibrary[] = "Halvo runtime is missing or not a bounded regular file.\n";
static const char kHashMismatch[] = "Halvo runtime hash does not match this executable.\n";

static int same_identity(const struct stat* a, const struct stat* b) {
  return a->st_dev == b->st_dev && a->st_ino == b->st_ino && a->st_mode == b->st_mode &&
         a->st_size == b->st_size && a->st_mtim.tv_sec == b->st_mtim.tv_sec &&
         a->st_mtim.tv_nsec == b->st_mtim.tv_nsec && a->st_ctim.tv_sec == b->st_ctim.tv_sec &&
         a->st_ctim.tv_nsec == b->st_ctim.tv_nsec;
}

int main(int argc, char** argv) {
  (void)argc;
  (void)argv;
  if (signal(SIGPIPE, SIG_IGN) == SIG_ERR) return kLauncherFailure;

  static char path[kPathBufferBytes];
  ssize_t length = readlink("/proc/self/exe", path, kPathBufferBytes - 1);
  if (length < 1 || length > kPathBufferBytes - 2) return kLauncherFailure;
  path[length] = '\0';

  char* slash = strrchr(path, '/');
  if (slash == NULL) return kLauncherFailure;
  *slash = '\0';
  size_t directory_length = (size_t)(slash - path);
  if (directory_length + (sizeof kLibrarySuffix - 1) + 1 > kPathBufferBytes) return kLauncherFailure;
  memcpy(path + directory_length, kLibrarySuffix, sizeof kLibrarySuffix);

  int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    fputs(kMissingLibrary, stderr);
    return kLauncherFailure;
  }
  struct stat first;
  if (fstat(fd, &first) != 0 || !S_ISREG(first.st_mode) || first.st_size < 1 || first.st_size > kMaxLibraryBytes) {
    fputs(kMissingLibrary, stderr);
    return kLauncherFailure;
  }

  SHA256_CTX context;
  if (SHA256_Init(&context) != 1) return kLauncherFailure;

  static unsigned char chunk[kReadBufferBytes];
  off_t total = 0;
  for (;;) {
    ssize_t got = read(fd, chunk, sizeof chunk);
    if (got < 0) return kLauncherFailure;
    if (got == 0) break;
    total += got;
    if (total > first.st_size) return kLauncherFailure;
    if (SHA256_Update(&context, chunk, (size_t)got) != 1) return kLauncherFailure;
  }
  if (total != first.st_size) return kLauncherFailure;

  unsigned char digest[SHA256_DIGEST_LENGTH];
  if (SHA256_Final(digest, &context) != 1) return kLauncherFailure;
  static const char kHex[] = "0123456789abcdef";
  char hex[65];
  for (unsigned i = 0; i < SHA256_DIGEST_LENGTH; ++i) {
    hex[2 * i] = kHex[digest[i] >> 4];
    hex[2 * i + 1] = kHex[digest[i] & 0x0f];
  }
  hex[64] = '\0';

  struct stat second;
  if (fstat(fd, &second) != 0 || !same_identity(&first, &second) || strcmp(hex, launcher_expected_digest) != 0) {
    fputs(kHashMismatch, stderr);
    close(fd);
    return kLauncherFailure;
  }

  char fd_path[64];
  snprintf(fd_path, sizeof fd_path, "/proc/self/fd/%d", fd);
  void* library = dlopen(fd_path, RTLD_NOW);
  if (library == NULL) {
    fprintf(stderr, "Halvo runtime could not load: %s\n", dlerror());
    close(fd);
    return kLauncherFailure;
  }
  void* entry = dlsym(library, kEntrySymbol);
  if (entry == NULL) {
    fputs(kMissingEntry, stderr);
    close(fd);
    return kLauncherFailure;
  }

#ifdef LAUNCHER_TERMINAL
  return ((entry_fn)entry)(argc, argv);
#else
  return ((entry_fn)entry)((uint32_t)(LAUNCHER_ROLE));
#endif
}
