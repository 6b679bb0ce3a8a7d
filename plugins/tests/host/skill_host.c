/* A host that knows only dlopen and free: drives the built-in checklist skill through the
   runtime library's exported entry, also from two threads at once. Exit status 0 when every
   reply is the expected one; the sanitizers report any leak or bad access. */
#include <dlfcn.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The reply is a heap string that the caller owns and releases with free. */
typedef char* (*entry_fn)(const char*);
/* Set once in main before the threads start and only read afterwards, so reading it needs no lock. */
static entry_fn entry;

static const char kContract[] =
    "{\"version\":1,\"inputs\":[{\"id\":\"topic\",\"label\":\"Project\",\"defaultValue\":\"Project\"}],"
    "\"resources\":[{\"id\":\"template\",\"kind\":\"text\",\"value\":\"# ${topic}\\n\\n- [ ] Next step\"}],"
    "\"actions\":[{\"id\":\"create\",\"capability\":\"note.create\",\"source\":\"template\"}],"
    "\"permissions\":[{\"capability\":\"note.create\",\"resource\":\"workspace.notes\"}],"
    "\"outputs\":[{\"id\":\"document\",\"action\":\"create\",\"kind\":\"note\"}]}";

static int failures;

/* Ends the process on a null reply, so callers can search and free the result without a check of
   their own. */
static char* call(const char* request) {
  char* reply = entry(request);
  if (!reply) {
    fprintf(stderr, "null reply\n");
    exit(2);
  }
  return reply;
}

/* Passes when needle occurs anywhere in the reply, so a caller can give just a leading part, as
   the run check does. */
static void expect_contains(const char* what, const char* request, const char* needle) {
  char* reply = call(request);
  if (!strstr(reply, needle)) {
    fprintf(stderr, "%s: %s lacks %s\n", what, reply, needle);
    ++failures;
  }
  free(reply);
}

/* Topic is pasted in unescaped and must not hold quotes or backslashes. Rest lands after the
   inputs object, so it is either empty or starts with a comma. */
static void request_text(char* out, size_t size, const char* operation, const char* topic, const char* rest) {
  snprintf(out, size, "{\"operation\":\"%s\",\"contract\":%s,\"inputs\":{\"topic\":\"%s\"}%s}", operation, kContract,
           topic, rest);
}

/* Takes the digest out of a preview and sends it back with run and advance. Request, rest and
   digest live on the stack, so each thread works with the digest it previewed itself. */
static void* lifecycle(void* arg) {
  (void)arg;
  char request[4096], rest[512];
  request_text(request, sizeof request, "preview", "Roof", "");
  char* reply = call(request);
  const char* at = strstr(reply, "\"digest\":\"");
  char digest[65] = {0};
  /* The searched key with its colon and opening quote is 10 characters long and a digest has 64,
     so with a shorter remainder memcpy would read past the reply. The 65th byte of the buffer
     stays zero as the terminator. */
  if (!at || strlen(at) < 10 + 64) {
    fprintf(stderr, "preview: %s\n", reply);
    ++failures;
    free(reply);
    return NULL;
  }
  memcpy(digest, at + 10, 64);
  if (!strstr(reply, "\"capability\":\"note.create\"") || !strstr(reply, "\"value\":\"# Roof\\n\\n- [ ] Next step\"")) {
    fprintf(stderr, "preview step: %s\n", reply);
    ++failures;
  }
  free(reply);

  snprintf(rest, sizeof rest, ",\"reviewedDigest\":\"%s\"", digest);
  request_text(request, sizeof request, "run", "Roof", rest);
  expect_contains("run", request, "{\"plan\":{\"digest\":");
  /* Same digest, other topic: Wall gives a plan that was not previewed. */
  request_text(request, sizeof request, "run", "Wall", rest);
  expect_contains("changed input", request,
                  "{\"error\":\"Preview the current inputs and permissions before running this skill.\"}");
  snprintf(rest, sizeof rest,
           ",\"reviewedDigest\":\"%s\",\"completed\":[{\"id\":\"create\",\"kind\":\"note\",\"state\":\"completed\","
           "\"value\":\"/tmp/n.md\"}]",
           digest);
  request_text(request, sizeof request, "advance", "Roof", rest);
  expect_contains("advance", request,
                  "{\"done\":true,\"next\":null,\"completed\":[{\"id\":\"create\",\"kind\":\"note\",\"state\":\"completed\","
                  "\"value\":\"/tmp/n.md\",\"message\":null}],\"outputs\":[{\"id\":\"document\",\"kind\":\"note\","
                  "\"state\":\"completed\",\"value\":\"/tmp/n.md\"}]}");
  return NULL;
}

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  /* RTLD_NOW makes an unresolved symbol fail here rather than at a later call. */
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    fprintf(stderr, "%s\n", dlerror());
    return 2;
  }
  entry = (entry_fn)dlsym(library, "halvo_skill_contract");
  if (!entry) return 2;

  lifecycle(NULL);
  pthread_t threads[2];
  for (int i = 0; i < 2; ++i) pthread_create(&threads[i], NULL, lifecycle, NULL);
  for (int i = 0; i < 2; ++i) pthread_join(threads[i], NULL);

  expect_contains("null", NULL, "{\"error\":\"Enter a skill contract.\"}");
  /* 0xc3 opens a two-byte sequence, but the parenthesis after it is no continuation byte. */
  expect_contains("not UTF-8", "{\"operation\":\"\xc3(\"}", "{\"error\":\"Invalid skill text.\"}");
  /* One byte over 1,048,576. Spaces alone are no valid request either, so this reply shows that
     the size is checked before parsing. */
  size_t size = 1048577;
  char* large = malloc(size + 1);
  memset(large, ' ', size);
  large[size] = 0;
  expect_contains("too large", large, "{\"error\":\"Skill content is too large.\"}");
  free(large);
  expect_contains("empty", "", "{\"error\":\"Invalid skill contract.\"}");
  /* The library stays loaded: unloading a C++ library with thread-local state is not part of the contract. */
  return failures == 0 ? 0 : 1;
}
