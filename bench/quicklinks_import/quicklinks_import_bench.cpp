// Importing an 8 MiB quicklinks JSON of about 40,000 links, all new (every one passes the name,
// link and id checks against the growing list), against `jq .` on the same file, output to
// /dev/null. Prints import time / jq time.

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/support/ratio_reporter.h"
#include "platform/user_catalogues/quicklinks_import.h"

namespace {

const std::string& fixture() {
  // Written once, on the first call. The process id in the name keeps two runs at the same time
  // from sharing a file.
  static const std::string path = [] {
    const auto file = std::filesystem::temp_directory_path() / fmt::format("halvo-quicklinks-bench-{}.json", ::getpid());
    std::string out = R"({"version":1,"quicklinks":[)";
    // Stops at the first entry that takes the text to 8,300,000 bytes, which leaves room below 8
    // MiB (8,388,608) for that entry and the closing brackets.
    for (std::size_t i = 0; out.size() < 8'300'000; ++i) {
      if (i) out += ',';
      // Doubled braces come out single, so the link holds a literal {query} and {argument}. The
      // index makes each id, name and link distinct: 255 gives
      // 000000ff-1111-4222-8333-0000000000ff.
      out += fmt::format(R"({{"id":"{:08x}-1111-4222-8333-{:012x}","name":"Link number {} of the bench","link":)"
                         R"("https://example.invalid/some/longer/path/{}/{{query}}?q={{argument}}","showsInRootSearch":true,)"
                         R"("createdAt":"2026-01-02T03:04:05Z","openWithBundleID":"org.example.Browser.desktop"}})",
                         i, i, i, i);
    }
    out += "]}";
    std::ofstream(file) << out;
    return file.string();
  }();
  return path;
}

void BM_Import(benchmark::State& state) {
  for (auto _ : state) {
    auto links = halvo::user_catalogues::read_quicklinks_import(fixture());
    if (!links) state.SkipWithError(links.error().message.c_str());
    // Merging into an empty list keeps every iteration alike, as nothing is carried over.
    auto merged = halvo::user_catalogues::merge_quicklinks({}, *links);
    if (!merged) state.SkipWithError(merged.error().message.c_str());
    benchmark::DoNotOptimize(merged->size());
  }
}
BENCHMARK(BM_Import)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Jq(benchmark::State& state) {
  const std::string command = fmt::format("jq . '{}' > /dev/null", fixture());
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) state.SkipWithError("jq failed");
}
// Wall time is needed because jq runs in a child process, whose CPU time is not this process's
// own.
BENCHMARK(BM_Jq)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  const int code = halvo::bench::run_with_ratios(
      argc, argv, {{"8 MiB quicklinks import: halvo / jq .", "BM_Import", "BM_Jq"}}, halvo::bench::Clock::Real);
  // Removed only after both benchmarks have run, as they share the file.
  std::filesystem::remove(fixture());
  return code;
}
