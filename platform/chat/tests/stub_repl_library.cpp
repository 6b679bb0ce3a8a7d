// Stands in for the terminal library's chat harness: counts its calls and emits the number of
// delta events its configuration names ("events=N") from a thread of its own.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

std::atomic<int> starts{0}, sends{0}, stops{0};

struct Harness {
  std::thread worker;
};

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void* jux_chat_start(const char* config, void (*callback)(void*, const char*),
                                                            void* user) {
  ++starts;
  int events = config && std::strncmp(config, "events=", 7) == 0 ? std::atoi(config + 7) : 0;
  auto* harness = new Harness;
  harness->worker = std::thread([=] {
    for (int i = 0; i < events; ++i) callback(user, R"({"event":"delta","text":"x","v":1})");
  });
  return harness;
}

__attribute__((visibility("default"))) int jux_chat_send(void* handle, const char*) {
  ++sends;
  return handle ? 1 : 0;
}

__attribute__((visibility("default"))) void jux_chat_stop(void* handle) {
  ++stops;
  auto* harness = static_cast<Harness*>(handle);
  harness->worker.join();
  delete harness;
}

__attribute__((visibility("default"))) int stub_calls(int which) {
  return which == 0 ? starts.load() : which == 1 ? sends.load() : stops.load();
}

}
