// "preview" of a contract near 1 MiB (parse, validate, bind, two SHA-256) and a listing of 256
// maximum-size plugins, each against Python's json and hashlib over the same bytes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "bench/support/ratio_reporter.h"
#include "foundation/child_process.h"
#include "plugins/local_plugins.h"
#include "plugins/skill_contract.h"
#include "testing/temp_dir.h"

namespace {

using namespace halvo::plugins;

// 31 text resources of 32 KiB each (the combined step output stays within its bound: one is composed).
std::string large_request() {
  std::string resources;
  for (int i = 0; i < 31; ++i) {
    if (i) resources += ",";
    // The fill letter runs from 'a' to 'z' and starts over, so r0 and r26 carry the same text
    // under different ids. Plain letters need no JSON escaping: 31 values of 32,768 bytes make
    // 1,015,808, which leaves 32,768 bytes below 1 MiB for the ids and the rest of the request.
    resources += R"({"id":"r)" + std::to_string(i) + R"(","kind":"text","value":")" + std::string(32 * 1024, 'a' + i % 26) + "\"}";
  }
  std::string request = R"({"operation":"preview","contract":{"version":1,"inputs":[],"resources":[)" + resources +
                        R"(],"actions":[{"id":"a0","capability":"text.compose","source":"r0"}],"permissions":[],"outputs":[{"id":"o","action":"a0","kind":"text"}]}})";
  return request;
}

// Seconds per iteration that a python3 loop reports for `script` (given the path as argv[1]).
double python_seconds(const std::string& script, const std::string& argument) {
  halvo::ChildSpec child;
  child.program = "python3";
  child.args = {"-c", script, argument};
  auto done = halvo::run_child(child, "", {.deadline = std::chrono::seconds(120)});
  // No result, no exit code or a non-zero one all become -1, which the callers refuse with
  // `seconds <= 0`.
  if (!done || !done->exit.exit_code || *done->exit.exit_code != 0) return -1;
  // Only the figure the script prints is used, so the interpreter's start-up is not part of it.
  // stod throws if the output does not begin with a number.
  return std::stod(done->standard_output);
}

// The file is read before the clock starts, because the Halvo side also has its request in memory
// already.
constexpr const char* kPythonPreview = R"(
import hashlib, json, sys, time
text = open(sys.argv[1], encoding='utf-8').read()
n = 20
start = time.perf_counter()
for _ in range(n):
    request = json.loads(text)
    canonical = json.dumps(request['contract'], separators=(',', ':'), ensure_ascii=False)
    first = hashlib.sha256(canonical.encode()).hexdigest()
    hashlib.sha256(json.dumps([first, ''], separators=(',', ':')).encode()).hexdigest()
print((time.perf_counter() - start) / n)
)";

// Opening and reading the files stays inside the timed loop, and the sort orders by lower-cased
// name, then by id for equal names.
constexpr const char* kPythonListing = R"(
import json, os, sys, time
folder = sys.argv[1]
n = 5
start = time.perf_counter()
for _ in range(n):
    plugins = []
    for name in os.listdir(folder):
        with open(os.path.join(folder, name), 'rb') as f:
            plugins.append(json.load(f))
    plugins.sort(key=lambda p: (p['name'].lower(), p['id']))
print((time.perf_counter() - start) / n)
)";

void BM_Preview_Halvo(benchmark::State& state) {
  const std::string request = large_request();
  // One untimed call makes sure the request yields a plan; otherwise the loop could time a quick
  // refusal.
  if (skill_contract_reply(request.c_str()).find("\"plan\"") == std::string::npos) return state.SkipWithError("no plan");
  for (auto _ : state) benchmark::DoNotOptimize(skill_contract_reply(request.c_str()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * request.size()));
}

void BM_Preview_Python(benchmark::State& state) {
  halvo::testing::TempDir dir;
  const std::string path = dir.write("request.json", large_request());
  const double seconds = python_seconds(kPythonPreview, path);
  if (seconds <= 0) return state.SkipWithError("python3 did not run");
  // Python has already done its loops: the single iteration only hands their mean to the benchmark
  // as its manual time.
  for (auto _ : state) state.SetIterationTime(seconds);
}

// Filled once and shared by both listing benchmarks, so they read the same files. `dir` must be
// declared before `filled`, whose initialiser writes into it.
halvo::testing::TempDir& store_dir() {
  static halvo::testing::TempDir dir;
  static bool filled = [] {
    for (unsigned i = 0; i < kMaxLocalPlugins; ++i) {
      // 32 hexadecimal digits and the terminating NUL; plugin 255 gets thirty zeros followed by
      // "ff".
      char id[33];
      std::snprintf(id, sizeof id, "%032x", i);
      Plugin plugin{id, "Plugin " + std::to_string(i), "note", "", std::string(kMaxPluginTemplateBytes, 'n'), {}};
      std::string text = encode_plugin(plugin).value();
      // The spaces go in before the last character, so the padding stays inside the JSON text. The
      // encoded plugin must not be longer than kMaxPluginFileBytes, or the unsigned subtraction
      // wraps.
      text.insert(text.size() - 1, std::string(kMaxPluginFileBytes - text.size(), ' '));  // a file of the maximum size
      dir.write(std::string("Plugins/Local/") + id + ".json", text, 0600);
    }
    return true;
  }();
  (void)filled;
  return dir;
}

void BM_Listing_Halvo(benchmark::State& state) {
  // Fetched before the loop, so that writing the files is not timed.
  auto& dir = store_dir();
  for (auto _ : state) {
    auto listed = list_local_plugins(dir.path());
    if (!listed || listed->plugins.size() != kMaxLocalPlugins)
      return state.SkipWithError(listed ? "listing incomplete" : listed.error().message.c_str());
  }
}

void BM_Listing_Python(benchmark::State& state) {
  const double seconds = python_seconds(kPythonListing, store_dir() / "Plugins/Local");
  if (seconds <= 0) return state.SkipWithError("python3 did not run");
  for (auto _ : state) state.SetIterationTime(seconds);
}

BENCHMARK(BM_Preview_Halvo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Preview_Python)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Listing_Halvo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Listing_Python)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Names must match the registrations in full: Iterations(1) and UseManualTime() add
  // "/iterations:1/manual_time" to the Python ones.
  return halvo::bench::run_with_ratios(
      argc, argv,
      {{"preview of a 1 MiB contract: halvo / python json+hashlib (goal <= 1.0)", "BM_Preview_Halvo", "BM_Preview_Python/iterations:1/manual_time"},
       {"listing 256 plugins of 160 KiB: halvo / python json.load (goal <= 1.0)", "BM_Listing_Halvo", "BM_Listing_Python/iterations:1/manual_time"}});
}
