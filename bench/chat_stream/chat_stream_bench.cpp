// CPU time of one streamed chat exchange over a 32 MiB loopback stream of server-sent events:
// the chat client (event parsing, delta assembly, publication, snapshot) against a peer that
// does the least comparable work with well-known parts: a bare libcurl transfer of the same
// bytes, a minimal line splitter for the "data:" events, nlohmann::json parsing each event and
// appending its delta text to the reply. Both run on the benchmark thread, and only that
// thread's CPU time is measured (the loopback server's threads are not counted on either side).
// Prints client / peer.

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <nlohmann/json.hpp>
#include <atomic>
#include <chrono>
#include <string_view>
#include <thread>

#include "bench/support/ratio_reporter.h"
#include "platform/chat/stream.h"
#include "testing/chat_server/chat_server.h"

namespace {

using halvo::testing::ChatServer;
namespace chat = halvo::platform::chat;

constexpr std::size_t kStreamBytes = 32 * 1024 * 1024 - 64 * 1024;  // under the client's 32 MiB ceiling

struct Fixture {
  ChatServer server;
  std::string body;
  std::size_t events = 0;
  Fixture() {
    const std::string words[] = {"The ", "quick ", "brown ", "fox ", "jumps ", "over ", "the ", "lazy ", "dog. ", "\u00e9t\u00e9 "};
    for (std::size_t i = 0; body.size() < kStreamBytes - 512; ++i, ++events) body += ChatServer::delta_event(words[i % 10]);
    body += ChatServer::finish_event("stop") + ChatServer::done_event();
    server.route("POST", "/v1/chat/completions", [this](const auto&) {
      // Pieces of 64 KiB, as a provider's stream arrives.
      halvo::testing::ScriptedResponse response = ChatServer::sse({});
      for (std::size_t at = 0; at < body.size(); at += 65'536) response.pieces.push_back({body.substr(at, 65'536), {}, {}});
      return response;
    });
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_ChatClient(benchmark::State& state) {
  auto& f = fixture();
  chat::ChatTransport transport;
  transport.base_url = f.server.base_url();
  transport.model = "bench";
  transport.response_byte_limit = chat::kMaxResponseBytes;
  transport.request_timeout = std::chrono::milliseconds(600'000);
  auto connection = *chat::prepare_connection(transport);
  auto request = *chat::build_request(connection, {chat::ChatMessage{chat::Role::user, "go", std::nullopt, {}}}, {});
  auto runtime = std::move(*chat::build_worker_runtime());
  for (auto _ : state) {
    chat::ChatEmitter emitter;
    emitter.shared_generation = std::make_shared<chat::GenerationCell>(1);
    emitter.generation = 1;
    emitter.queue = std::make_shared<chat::OutputQueue>(f.events + 16);
    emitter.snapshot = std::make_shared<chat::ReplySnapshot>();
    // The interface's side: another thread takes the published events, as the chat panel does
    // on the main thread; its CPU time is not counted, like the peer's reader of nothing.
    std::atomic<bool> done{false};
    std::size_t drained = 0;
    std::thread interface([&] {
      while (!done.load()) {
        drained += emitter.queue->drain().size();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      drained += emitter.queue->drain().size();
    });
    auto reply = chat::exchange(*runtime, connection, request, emitter, nullptr, nullptr);
    done.store(true);
    interface.join();
    if (!reply) state.SkipWithError(reply.error().message.c_str());
    if (drained != f.events + 1) state.SkipWithError("the interface did not receive every event");
    benchmark::DoNotOptimize(reply);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.body.size()));
}

// The peer's reading: lines split as they arrive, each event's data parsed as JSON and its
// delta text appended, until "[DONE]".
struct PeerReader {
  std::string line;
  std::string text;
  std::size_t events = 0;
  bool done = false;

  void on_line(std::string_view current) {
    if (!current.empty() && current.back() == '\r') current.remove_suffix(1);
    if (!current.starts_with("data:")) return;
    std::string_view data = current.substr(5);
    if (data.starts_with(' ')) data.remove_prefix(1);
    if (data == "[DONE]") {
      done = true;
      return;
    }
    auto event = nlohmann::json::parse(data, nullptr, false);
    if (event.is_discarded()) return;
    ++events;
    const auto& delta = event["choices"][0]["delta"];
    if (auto content = delta.find("content"); content != delta.end() && content->is_string())
      text += content->get_ref<const std::string&>();
  }
};

std::size_t read_events(char* data, std::size_t size, std::size_t count, void* user) {
  auto* reader = static_cast<PeerReader*>(user);
  std::string_view chunk(data, size * count);
  while (!chunk.empty() && !reader->done) {
    auto end = chunk.find('\n');
    if (end == std::string_view::npos) {
      reader->line.append(chunk);
      break;
    }
    if (reader->line.empty()) {
      reader->on_line(chunk.substr(0, end));
    } else {
      reader->line.append(chunk.substr(0, end));
      reader->on_line(reader->line);
      reader->line.clear();
    }
    chunk.remove_prefix(end + 1);
  }
  return size * count;
}

std::size_t drop(char*, std::size_t size, std::size_t count, void*) { return size * count; }

// The transport floor: the same bytes read and dropped.
void BM_BareLibcurl(benchmark::State& state) {
  auto& f = fixture();
  std::string url = f.server.base_url() + "/v1/chat/completions";
  for (auto _ : state) {
    CURL* easy = curl_easy_init();
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, "{}");
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, drop);
    CURLcode code = curl_easy_perform(easy);
    curl_easy_cleanup(easy);
    if (code != CURLE_OK) state.SkipWithError(curl_easy_strerror(code));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.body.size()));
}

void BM_LibcurlNlohmann(benchmark::State& state) {
  auto& f = fixture();
  std::string url = f.server.base_url() + "/v1/chat/completions";
  for (auto _ : state) {
    PeerReader reader;
    CURL* easy = curl_easy_init();
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, "{}");
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, read_events);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &reader);
    CURLcode code = curl_easy_perform(easy);
    curl_easy_cleanup(easy);
    if (code != CURLE_OK) state.SkipWithError(curl_easy_strerror(code));
    if (reader.events != f.events + 1 || !reader.done) state.SkipWithError("the peer did not read every event");
    benchmark::DoNotOptimize(reader.text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.body.size()));
}

BENCHMARK(BM_ChatClient)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_LibcurlNlohmann)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_BareLibcurl)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  return halvo::bench::run_with_ratios(
      argc, argv, {{"32 MiB chat event stream, CPU: halvo client / libcurl + line split + nlohmann-json",
                    "BM_ChatClient/iterations:5", "BM_LibcurlNlohmann/iterations:5"},
                   {"32 MiB chat event stream, CPU: halvo client / bare libcurl read (transport floor)",
                    "BM_ChatClient/iterations:5", "BM_BareLibcurl/iterations:5"}},
      halvo::bench::Clock::Cpu);
}
