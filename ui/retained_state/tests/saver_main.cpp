// Saves retained states of changing sizes through the retained-state worker until it is killed.
// Prints "ready" once the first one is stored.
//   retained_state_saver <private data directory>
#include <chrono>
#include <cstdio>
#include <string>

#include "ui/retained_state/retained_state.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  auto restored = halvo::retained::restore_retained_state(argv[1]);
  auto worker = halvo::retained::create_retained_state_worker(argv[1], restored);
  if (!worker) {
    std::fprintf(stderr, "%s\n", worker.error().message.c_str());
    return 1;
  }
  for (unsigned long round = 0;; ++round) {
    halvo::retained::RetainedState state;
    state.search.query = halvo::Draft::with_text(std::string(1000 + (round % 7) * 50'000, 'a' + round % 26));
    state.search.selected_index = round;
    if (!worker->submit(std::move(state))) return 1;
    auto stored = worker->flush(std::chrono::steady_clock::now() + std::chrono::seconds(10));
    if (!stored) return 1;
    if (round == 0) {
      std::puts("ready");
      std::fflush(stdout);
    }
  }
}
