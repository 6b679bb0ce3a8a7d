// The snapshot a streaming pass hands to the store's writer: one conversation changed in a store
// of 32 MiB. The store shares its conversations with its snapshots; the peer holds them by value,
// so every snapshot copies the whole store. Prints peer / store (how many times cheaper).

#include <benchmark/benchmark.h>

#include <map>
#include <string>

#include "bench/support/ratio_reporter.h"
#include "ui/chat/chat_records.h"

namespace {

using halvo::ui::chat::Archive;
using halvo::ui::chat::ChatMessage;
using halvo::ui::chat::ChatRole;
using halvo::ui::chat::Conversation;

constexpr int kConversations = 256;
constexpr std::size_t kMessageBytes = 4'096;
constexpr int kMessagesEach = 32;  // 256 x 32 x 4 KiB = 32 MiB

Conversation sample(int n) {
  Conversation c;
  c.title = "Conversation " + std::to_string(n);
  for (int i = 0; i < kMessagesEach; ++i)
    c.messages.push_back({i % 2 ? ChatRole::assistant : ChatRole::user, std::string(kMessageBytes, 'a' + i % 26),
                          std::nullopt, {}});
  return c;
}

void BM_SharedStore(benchmark::State& state) {
  Archive store;
  for (int i = 0; i < kConversations; ++i) store.conversations["c" + std::to_string(i)] = sample(i);
  Archive pending = store;  // the writer still holds the previous snapshot
  std::size_t pass = 0;
  for (auto _ : state) {
    store.conversations.at("c7").edit().partial = std::to_string(++pass);
    pending = store;
    benchmark::DoNotOptimize(pending);
  }
}

void BM_ValueStore(benchmark::State& state) {
  std::map<std::string, Conversation> store;
  for (int i = 0; i < kConversations; ++i) store["c" + std::to_string(i)] = sample(i);
  auto pending = store;
  std::size_t pass = 0;
  for (auto _ : state) {
    store.at("c7").partial = std::to_string(++pass);
    pending = store;
    benchmark::DoNotOptimize(pending);
  }
}

BENCHMARK(BM_SharedStore)->Unit(benchmark::kMicrosecond)->Iterations(200);
BENCHMARK(BM_ValueStore)->Unit(benchmark::kMicrosecond)->Iterations(200);

}  // namespace

int main(int argc, char** argv) {
  return halvo::bench::run_with_ratios(
      argc, argv, {{"streaming pass snapshot of a 32 MiB store, CPU: peer by value / shared conversations",
                    "BM_ValueStore/iterations:200", "BM_SharedStore/iterations:200"}},
      halvo::bench::Clock::Cpu);
}
