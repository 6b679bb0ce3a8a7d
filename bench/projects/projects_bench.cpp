// Publishing a 16 MiB snapshot of 256 projects (validate, pretty-encode, writer lock, compare,
// atomic write with flushes) against Python 3 writing the same data with json.dump(indent=2),
// a flush and os.replace (goal: under 200 ms, and the ratio printed); and hashing a 128 MiB
// worker through the packaged worker check (64 KiB pieces) against sha256sum; the owner's
// delta events and the gateway stream relay, each against its plain peer.

#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <sys/resource.h>

#include "bench/support/ratio_reporter.h"
#include "foundation/child_process.h"
#include "platform/projects/authority.h"
#include "platform/projects/gateway.h"
#include "platform/projects/install.h"
#include "platform/projects/runtime.h"
#include "platform/projects/store.h"
#include "testing/chat_server/chat_server.h"
#include "testing/temp_dir.h"

namespace {

using namespace halvo;
using namespace halvo::projects;

// Gives the UUID layout with the number as twelve decimal digits: id(7) ends in "-000000000007".
// That is 36 characters while n stays below 10^12, which fits the buffer with its NUL.
std::string id(std::uint64_t n) {
  char text[40];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012llu", static_cast<unsigned long long>(n));
  return text;
}

// 256 projects of 16 workers and 72 tasks each, just under the 16 MiB store limit.
Snapshot big_snapshot() {
  Snapshot snapshot;
  // One counter serves projects, conversations, workers, tasks and attempts, so no id occurs
  // twice. A project takes 2 + 16 * 2 + 72 * 2 = 178 of them, and the whole snapshot 45,568.
  std::uint64_t next = 1;
  for (int p = 0; p < 256; ++p) {
    Project project;
    project.id = id(next++);
    project.name = "Project " + std::to_string(p);
    project.goal = std::string(2000, 'g');
    project.workspace_path = "/home/u/work/" + std::to_string(p);
    project.lead_conversation_id = id(next++);
    project.binding = {"https://gateway.example", "account-1"};
    project.created_at = project.updated_at = 1'700'000'000'000;
    for (int b = 0; b < 16; ++b) {
      Bot bot;
      bot.id = id(next++);
      bot.name = "Worker " + std::to_string(b);
      bot.role = "Reviews and writes documentation";
      bot.instructions = std::string(600, 'i');
      bot.allowed_tool_ids = {"read_file", "list_directory", "write_file"};
      bot.relative_paths = {"docs", "src/module", "notes/today.md"};
      bot.conversation_id = id(next++);
      bot.enabled = true;
      project.bots.push_back(bot);
    }
    for (int t = 0; t < 72; ++t) {
      ProjectTask task;
      task.id = id(next++);
      task.attempt_id = id(next++);
      // Tasks go round the workers, so the workers must be in place first. Task 17 goes to worker
      // 1; with 72 tasks the first eight workers get five each and the other eight get four.
      task.bot_id = project.bots[static_cast<std::size_t>(t % 16)].id;
      task.instruction = "Check the chapter " + std::to_string(t) + " " + std::string(100, 'x');
      task.status = TaskStatus::completed;
      task.result = std::string(40, 'r');
      task.created_at = task.updated_at = project.created_at;
      project.tasks.push_back(task);
    }
    snapshot.projects.push_back(std::move(project));
  }
  return snapshot;
}

// Both publish benchmarks use one snapshot and write below one temporary directory, so they handle
// the same data in the same place.
struct Fixture {
  testing::TempDir temp;
  Snapshot snapshot = big_snapshot();
};

Fixture& fixture() {
  static Fixture instance;
  return instance;
}

void BM_Publish_Halvo(benchmark::State& state) {
  Fixture& f = fixture();
  auto store = open_store(f.temp.path() + "/YolmProjects");
  if (!store) return state.SkipWithError(store.error().message.c_str());
  bool flag = false;
  for (auto _ : state) {
    state.PauseTiming();  // the copy stands for the owner's change, not for the publish
    Snapshot next = f.snapshot;
    // The flag flips on each pass (true, false, true, ...), so no snapshot equals the one
    // published before it and the compare step has a real change to find.
    next.projects[0].is_paused = (flag = !flag);
    state.ResumeTiming();
    auto published = publish_snapshot(*store, std::move(next));
    if (!published) return state.SkipWithError(published.error().message.c_str());
  }
  // Shows the encoded size next to the times, so a change to big_snapshot() that moves it away
  // from 16 MiB is noticed.
  state.counters["bytes"] = static_cast<double>(store->last_bytes->size());
}

void BM_Publish_Python(benchmark::State& state) {
  Fixture& f = fixture();
  std::string data = f.temp.path() + "/data.json";
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // Python opens it.
  std::ofstream(data) << *json::encode(f.snapshot);
  // Python parses the data once, then does one timed write for each line it receives. `flush=True`
  // matters: into a pipe, print would otherwise hold the figure back while the benchmark waits for
  // it, and neither side would go on.
  const char* script = R"(
import json, os, sys, time
data = json.load(open(sys.argv[1]))
target = sys.argv[2]
for line in sys.stdin:
    start = time.perf_counter()
    with open(target + ".tmp", "w") as out:
        json.dump(data, out, indent=2)
        out.flush()
        os.fsync(out.fileno())
    os.replace(target + ".tmp", target)
    print(time.perf_counter() - start, flush=True)
)";
  ChildSpec launch;
  launch.program = "python3";
  launch.args = {"-c", script, data, f.temp.path() + "/python-projects.json"};
  launch.stdin_spec = StdioPipe{};
  launch.stdout_spec = StdioPipe{};
  auto child = spawn_child(launch);
  if (!child) return state.SkipWithError("python3 could not start");
  // release() hands the descriptor over to the FILE, so the fclose below is what closes it.
  FILE* out = ::fdopen(child->stdout_fd.release(), "r");
  // One line out, one figure back. The script ignores the line's content, and the time on the
  // pipes is not counted, as Python measures only its own write.
  for (auto _ : state) {
    (void)::write(child->stdin_fd.get(), "go\n", 3);
    double seconds = 0;
    // Blocks until the write is finished; it gives something other than 1 if Python ended without
    // printing a figure.
    if (std::fscanf(out, "%lf", &seconds) != 1) return state.SkipWithError("python3 stopped");
    state.SetIterationTime(seconds);
  }
  // Closing the pipe ends the script's loop over stdin. It has to come before the wait, or the
  // child would still be waiting for input when the 30 seconds run out.
  child->stdin_fd.reset();
  std::fclose(out);
  (void)wait_child(child->pid, std::chrono::seconds(30));
}

// A packaged worker as the check expects to find it: the executable, and beside it a producer
// record with its digest and size. `temp` must stay the first member, because `application` and
// `path` are built from it.
struct Worker {
  testing::TempDir temp;
  install::Application application{temp.path() + "/halvo-glaze", std::string(40, 'a')};
  std::string path = temp.path() + "/halvo-yolm-worker";
  Worker() {
    std::ofstream(application.executable) << "app";
    std::string bytes(128 * 1024 * 1024, '\0');
    // Fills the file with varied, repeatable bytes by keeping bits 24 to 31 of the product. For i
    // = 1 the product is 0x9E3779B1 and the byte 0x9E; for i = 2 it is 0x13C6EF362 and the byte
    // 0x3C.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 2654435761u >> 24);
    std::ofstream(path, std::ios::binary) << bytes;
    ::chmod(path.c_str(), 0755);
    // Digest and size are taken from the bytes just written, so they follow any change to the
    // data. The commit repeats the forty letters given to `application`; change them together.
    std::ofstream(temp.path() + "/halvo-yolm-worker.producer.json")
        << R"({"schema_version":1,"kind":"native-yolm-project-worker","name":"halvo-yolm-worker",)"
        << R"("executable":"halvo-yolm-worker","sha256":")" << install::sha256_hex(bytes) << R"(","bytes":)"
        << bytes.size() << R"(,"source":{"commit":")" << std::string(40, 'a') << R"(","source_sha256":")"
        << std::string(64, 'b') << "\"}}";
  }
};

Worker& worker() {
  static Worker instance;
  return instance;
}

void BM_HashWorker_Halvo(benchmark::State& state) {
  // The first call writes and hashes 128 MiB, so it belongs before the loop.
  Worker& w = worker();
  for (auto _ : state) {
    auto verified = install::verify_packaged_worker(w.path, w.application);
    if (!verified) return state.SkipWithError(verified.error().message.c_str());
  }
}

void BM_HashWorker_Sha256sum(benchmark::State& state) {
  Worker& w = worker();
  // Each pass starts a new process, so the peer's time includes the start of sha256sum.
  for (auto _ : state) {
    ChildSpec launch;
    launch.program = "sha256sum";
    launch.args = {w.path};
    auto done = run_child(launch, "");
    if (!done || !done->exit.success()) return state.SkipWithError("sha256sum failed");
  }
}

// 10^6 "delta" events of 32 bytes through the owner's channel into an active attempt's
// in-memory receipt, against the same events through a plain mutex-and-deque queue to a
// consumer thread that appends their text. The receipt's text is bounded (2 MiB), so the
// attempt's text is emptied after every 50,000 events, by a command that also waits for them.
constexpr std::size_t kDeltaEvents = 1'000'000;
// A batch is 50,000 * 32 = 1,600,000 bytes, below the receipt's 2,097,152. The batch size must
// divide kDeltaEvents (here into 20 batches), or the last batch would send too many events and the
// final count would not match.
constexpr std::size_t kDeltaBatch = 50'000;
const std::string kDeltaText(32, 'd');

json::Value delta_event() { return json::Value::object({{"kind", "delta"}, {"text", kDeltaText}}); }

void BM_Deltas_Owner(benchmark::State& state) {
  testing::TempDir temp;
  auto owner = open_owner(temp.path() + "/YolmProjects");
  if (!owner) return state.SkipWithError(owner.error().message.c_str());
  const std::string attempt_id = id(1);
  auto ready = (*owner)->run_command([&](OwnerState& s) -> std::optional<std::string> {
    runtime::install_hooks(s, {});
    coordinator::ActiveAttempt attempt;
    attempt.attempt_id = attempt_id;
    attempt.receipt.attempt_id = attempt_id;
    s.active.emplace(attempt_id, std::move(attempt));
    return std::nullopt;
  });
  // Two failures are possible: the command did not run at all, or it ran and returned an error
  // text.
  if (!ready || *ready) return state.SkipWithError("owner set-up failed");
  std::size_t received = 0;
  for (auto _ : state) {
    for (std::size_t sent = 0; sent < kDeltaEvents; sent += kDeltaBatch) {
      // The result of each send is ignored here; a lost event shows up in the count after the
      // loop.
      for (std::size_t i = 0; i < kDeltaBatch; ++i) (void)(*owner)->send(NativeEvent{{{}, "", "", attempt_id, ""}, delta_event()});
      (void)(*owner)->run_command([&](OwnerState& s) -> std::optional<std::string> {
        auto found = s.active.find(attempt_id);
        if (found != s.active.end()) {
          // Counts events by the text that arrived: a full batch gives 1,600,000 / 32 = 50,000.
          // `received` needs no lock, since the benchmark thread is waiting for this command while
          // it runs.
          received += found->second.receipt.text.size() / kDeltaText.size();
          found->second.receipt.text.clear();
        }
        return std::nullopt;
      });
    }
  }
  // Compares over all iterations together: three of them must give 3,000,000.
  if (received != kDeltaEvents * state.iterations()) state.SkipWithError("the owner dropped delta events");
  (void)stop_owner(**owner, std::chrono::seconds(10));
}

void BM_Deltas_MutexDeque(benchmark::State& state) {
  std::mutex mutex;
  // One condition variable serves both directions: the consumer waits on it for events, the
  // producer for `handled` to reach its target.
  std::condition_variable ready;
  std::deque<std::pair<std::string, json::Value>> queue;
  std::size_t handled = 0;
  bool stop = false;
  std::string text;
  std::thread consumer([&] {
    std::unique_lock lock(mutex);
    for (;;) {
      ready.wait(lock, [&] { return stop || !queue.empty(); });
      // Checked after the wait and without looking at `stop`, so events still queued at the stop
      // are handled before the thread ends.
      if (queue.empty()) return;
      auto event = std::move(queue.front());
      queue.pop_front();
      // The text is appended without the lock, so the producer can go on queueing. Only this
      // thread touches `text`.
      lock.unlock();
      text += event.second.find("text")->as_string();
      // Emptied at 1,600,000 bytes, the same bound as on the owner's side, so neither text grows
      // without limit.
      if (text.size() >= kDeltaBatch * kDeltaText.size()) text.clear();
      lock.lock();
      ++handled;
      ready.notify_all();
    }
  });
  for (auto _ : state) {
    // Read without the lock: the previous iteration waited until its last event was handled, so
    // the consumer has nothing left that would change the count.
    std::size_t target = handled + kDeltaEvents;
    for (std::size_t i = 0; i < kDeltaEvents; ++i) {
      {
        std::lock_guard lock(mutex);
        queue.emplace_back(std::string(id(1)), delta_event());
      }
      // notify_one is enough, as the consumer is the only other thread that can be waiting.
      ready.notify_one();
    }
    std::unique_lock lock(mutex);
    ready.wait(lock, [&] { return handled >= target; });
  }
  {
    // `stop` is set under the lock so that the change cannot fall between the consumer's check and
    // its going to sleep, where the notification would be lost.
    std::lock_guard lock(mutex);
    stop = true;
  }
  ready.notify_all();
  // The consumer uses this function's locals by reference, so it must have ended before they are
  // destroyed.
  consumer.join();
}

// A stream of 10,000 SSE chunks from the stand-in gateway, read through the gateway request
// service as the worker relay reads it (records polled, 10 ms pauses while none is ready),
// against `curl -N` reading the same stream. Wall time per stream (and so per line), with the
// CPU seconds of each reader as counters (the service's include the stand-in's own thread).
constexpr std::size_t kSseChunks = 10'000;

testing::ChatServer& sse_server() {
  static testing::ChatServer server;
  static bool routed = false;
  if (!routed) {
    routed = true;
    std::vector<std::string> pieces;
    for (std::size_t i = 0; i < kSseChunks; ++i) pieces.push_back(testing::ChatServer::delta_event("chunk of text"));
    pieces.push_back(testing::ChatServer::done_event());
    // The handler outlives this call, so it keeps its own copy of the pieces.
    server.route("POST", "/stream", [pieces](const auto&) { return testing::ChatServer::sse(pieces); });
  }
  return server;
}

// User and system time together. With RUSAGE_CHILDREN the kernel counts only children that have
// ended and been waited for.
double cpu_seconds(int who) {
  rusage usage{};
  ::getrusage(who, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void BM_Sse_Gateway(benchmark::State& state) {
  std::string origin = sse_server().base_url();
  gateway::Connection connection{origin, std::make_shared<std::atomic<std::uint64_t>>(1)};
  std::string request = R"({"request":{"origin":")" + origin + R"(","url":")" + origin +
                        R"(/stream","method":"POST","headers":{"Content-Type":"application/json"},"body":[123,125]},)"
                        R"("stream":true,"local_chat":false,"timeout_seconds":60})";
  double cpu = 0;
  for (auto _ : state) {
    double before = cpu_seconds(RUSAGE_SELF);
    auto handle = gateway::submit(request, &connection, 1);
    if (!handle) return state.SkipWithError(handle.error().message.c_str());
    std::size_t lines = 0;
    for (bool done = false; !done;) {
      auto record = gateway::poll(*handle);
      if (!record) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      const std::string& kind = record->find("kind")->as_string();
      if (kind == "line") ++lines;
      // Any of these three kinds is the last record. An error or a plain response also ends the
      // loop, and then shows up as too few lines.
      done = kind == "end" || kind == "error" || kind == "response";
    }
    // Released before the line count is checked, so a stream that was cut short gives its handle
    // back too.
    gateway::release(*handle);
    cpu += cpu_seconds(RUSAGE_SELF) - before;
    // A minimum and not an exact count, because the stream also carries its closing event.
    if (lines < kSseChunks) return state.SkipWithError("the stream was cut short");
  }
  state.counters["cpu_s"] = cpu / static_cast<double>(state.iterations());
}

void BM_Sse_CurlN(benchmark::State& state) {
  std::string url = sse_server().base_url() + "/stream";
  double cpu = 0;
  for (auto _ : state) {
    double before = cpu_seconds(RUSAGE_CHILDREN);
    ChildSpec launch;
    launch.program = "curl";
    launch.args = {"-sN", "-X", "POST", "-H", "Content-Type: application/json", "--data", "{}", "-o", "/dev/null", url};
    auto done = run_child(launch, "");
    if (!done || !done->exit.success()) return state.SkipWithError("curl failed");
    // run_child has already collected curl's exit here, so its CPU time is in the second reading.
    cpu += cpu_seconds(RUSAGE_CHILDREN) - before;
  }
  state.counters["cpu_s"] = cpu / static_cast<double>(state.iterations());
}

BENCHMARK(BM_Sse_Gateway)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Sse_CurlN)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Deltas_Owner)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Deltas_MutexDeque)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Publish_Halvo)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_Publish_Python)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);
BENCHMARK(BM_HashWorker_Halvo)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_HashWorker_Sha256sum)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  // Each entry holds a title, our benchmark and its peer, so a ratio below 1 means Halvo took less
  // time. The iteration counts are part of the names: change one in a registration above and it
  // must change here too.
  return halvo::bench::run_with_ratios(
      argc, argv,
      {{"16 MiB snapshot publish: halvo / python json.dump(indent=2) + os.replace", "BM_Publish_Halvo/iterations:10",
        "BM_Publish_Python/iterations:10/manual_time"},
       {"10,000 SSE chunks: gateway service relay / curl -N", "BM_Sse_Gateway/iterations:5",
        "BM_Sse_CurlN/iterations:5"},
       {"10^6 delta events: owner / mutex-and-deque queue (goal: at most 2x)", "BM_Deltas_Owner/iterations:3",
        "BM_Deltas_MutexDeque/iterations:3"},
       {"128 MiB worker digest check: halvo / sha256sum", "BM_HashWorker_Halvo/iterations:5", "BM_HashWorker_Sha256sum/iterations:5"}});
}
