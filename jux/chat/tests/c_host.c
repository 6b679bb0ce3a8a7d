/* A host of the exported chat interface, as a C program that loads the library at run time:
   c_host <libjux.so> <config>. It greets, sends a message, and when the first text delta
   arrives holds the harness's thread in the callback while it offers 33 frames; then it stops
   the session and watches for callbacks after the stop. */

#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <semaphore.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

typedef void (*callback_fn)(void*, const char*);
typedef void* (*start_fn)(const char*, callback_fn, void*);
typedef int (*send_fn)(void*, const char*);
typedef void (*stop_fn)(void*);

static sem_t got_delta;
static sem_t release_worker;
static volatile int stopped = 0;
static int deltas = 0;
static pthread_mutex_t out_lock = PTHREAD_MUTEX_INITIALIZER;

static void on_event(void* user, const char* event) {
  (void)user;
  pthread_mutex_lock(&out_lock);
  printf("%s%s\n", stopped ? "LATE " : "event ", event);
  fflush(stdout);
  int first_delta = strstr(event, "\"event\":\"delta\"") && deltas++ == 0;
  pthread_mutex_unlock(&out_lock);
  if (first_delta) {
    sem_post(&got_delta);
    struct timespec until;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += 20;
    while (sem_timedwait(&release_worker, &until) != 0 && errno == EINTR) {
    }
  }
}

int main(int argc, char** argv) {
  if (argc != 3) return 64;
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    printf("dlopen failed: %s\n", dlerror());
    return 1;
  }
  start_fn start = (start_fn)dlsym(library, "jux_chat_start");
  send_fn send = (send_fn)dlsym(library, "jux_chat_send");
  stop_fn stop = (stop_fn)dlsym(library, "jux_chat_stop");
  if (!start || !send || !stop) return 2;
  sem_init(&got_delta, 0, 0);
  sem_init(&release_worker, 0, 0);

  printf("relative=%s\n", start("{\"session\":\"s\",\"base_url\":\"http://127.0.0.1:1\",\"api_key\":\"k\",\"model\":\"m\","
                                "\"terminal_backend\":{\"kind\":\"daemon\",\"socket\":\"rel.sock\"}}",
                                on_event, NULL)
                              ? "handle"
                              : "null");
  printf("null=%d\n", send(NULL, "{}"));
  void* chat = start(argv[2], on_event, NULL);
  if (!chat) return 3;
  send(chat, "{\"v\":1,\"op\":\"hello\"}");
  send(chat, "{\"v\":1,\"op\":\"message\",\"text\":\"stream for a while\"}");
  struct timespec until;
  clock_gettime(CLOCK_REALTIME, &until);
  until.tv_sec += 20;
  if (sem_timedwait(&got_delta, &until) != 0) return 4;
  int accepted = 0, last = -1;
  for (int i = 0; i < 33; ++i) {
    last = send(chat, "{\"v\":1,\"op\":\"hello\"}");
    accepted += last;
  }
  pthread_mutex_lock(&out_lock);
  printf("accepted=%d last=%d\n", accepted, last);
  fflush(stdout);
  pthread_mutex_unlock(&out_lock);
  sem_post(&release_worker);
  stop(chat);
  stopped = 1;
  usleep(300 * 1000);
  printf("stopped\n");
  fflush(stdout);
  return 0;
}
