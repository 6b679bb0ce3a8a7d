// The initial crawl of a generated tree into the catalogue against `updatedb` of plocate,
// which also walks the tree and writes a searchable index of it (the like-for-like peer), with
// the walk alone by `find -printf` and `fdfind` as reference lines; and the time from a new
// file to its row in the catalogue against `inotifywait -r` reporting it.
// HALVO_CRAWL_BENCH_ENTRIES sets the tree size (default 100,000).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/support/ratio_reporter.h"
#include "foundation/child_process.h"
#include "platform/catalogue/catalogue.h"
#include "platform/catalogue/crawl.h"
#include "platform/catalogue/database.h"
#include "platform/catalogue/source_watch.h"

namespace {

using namespace halvo::catalogue;
namespace fs = std::filesystem;

struct Tree {
  std::string base, root, watched;
  std::int64_t entries = 0;
};

const Tree& tree() {
  static Tree t = [] {
    Tree t;
    const char* n = std::getenv("HALVO_CRAWL_BENCH_ENTRIES");
    t.entries = n ? std::atoll(n) : 100000;
    char pattern[] = "/tmp/halvo-crawl-bench-XXXXXX";
    t.base = ::mkdtemp(pattern);
    t.root = t.base + "/tree";
    t.watched = t.base + "/watched";
    for (std::int64_t i = 0; i < t.entries; ++i) {
      std::string dir = t.root + "/d" + std::to_string(i / 1000) + "/e" + std::to_string(i / 100);
      if (i % 100 == 0) fs::create_directories(dir);
      ::close(::open((dir + "/file " + std::to_string(i) + ".txt").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
    }
    for (int d = 0; d < 100; ++d) fs::create_directories(t.watched + "/d" + std::to_string(d));
    return t;
  }();
  return t;
}

CatalogueDatabase fresh_catalogue(const std::string& path, const std::string& root) {
  fs::remove(path);
  fs::remove(path + "-wal");
  fs::remove(path + "-shm");
  auto db = schema::open_and_migrate(path);
  if (!db) std::abort();
  (void)db->connection.run("INSERT INTO source_state(id,root,names_enabled) VALUES(1,?1,1)", {root});
  return std::move(*db);
}

void BM_HalvoInitialCrawl(benchmark::State& state) {
  const Tree& t = tree();
  std::atomic<std::uint64_t> generation{1};
  for (auto _ : state) {
    state.PauseTiming();
    auto db = fresh_catalogue(t.base + "/crawl.sqlite", t.root);
    state.ResumeTiming();
    WriterContext context{db.connection, db.path, std::nullopt};
    service::CrawlRequest request{.configuration = {.roots = {t.root}},
                                  .roots = {t.root},
                                  .generation = 1,
                                  .current_generation = &generation,
                                  .report_failures = true};
    if (auto crawled = service::crawl_sources(context, request); !crawled)
      state.SkipWithError(crawled.error().message.c_str());
  }
}
BENCHMARK(BM_HalvoInitialCrawl)->Unit(benchmark::kMillisecond);

void run_walker(benchmark::State& state, halvo::ChildSpec child) {
  child.stdout_spec = halvo::StdioNull{};
  auto run = halvo::run_child(child, "", {.deadline = std::chrono::minutes(10)});
  if (!run || !run->exit.success()) state.SkipWithError("walker failed");
}

void BM_FindPrintf(benchmark::State& state) {
  const Tree& t = tree();
  for (auto _ : state) run_walker(state, {.program = "find", .args = {t.root, "-printf", "%p\t%i\t%s\t%T@\n"}});
}
BENCHMARK(BM_FindPrintf)->Unit(benchmark::kMillisecond);

void BM_Fdfind(benchmark::State& state) {
  const Tree& t = tree();
  for (auto _ : state) run_walker(state, {.program = "fdfind", .args = {"-u", "-j", "1", ".", t.root}});
}
BENCHMARK(BM_Fdfind)->Unit(benchmark::kMillisecond);

// Walks and writes a plocate index of the same tree; the index is checked once to hold the
// tree's files, so the peer is known to have done the work it is timed for.
void BM_UpdatedbPlocate(benchmark::State& state) {
  const Tree& t = tree();
  std::string database = t.base + "/plocate.db";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(database);
    state.ResumeTiming();
    run_walker(state, {.program = "updatedb", .args = {"-U", t.root, "-o", database, "-l", "0"}});
  }
  halvo::ChildSpec count{.program = "plocate", .args = {"-d", database, "-c", "/file "}};
  auto counted = halvo::run_child(count, "", {.deadline = std::chrono::minutes(1)});
  if (!counted || !counted->exit.success() || std::atoll(counted->standard_output.c_str()) != t.entries)
    state.SkipWithError("updatedb did not index the tree");
}
BENCHMARK(BM_UpdatedbPlocate)->Unit(benchmark::kMillisecond);

// A new file until its row is in the catalogue: watcher, queue, wake-up and observation batch.
void BM_HalvoChangeToCatalogue(benchmark::State& state) {
  const Tree& t = tree();
  auto db = fresh_catalogue(t.base + "/latency.sqlite", t.watched);
  std::atomic<std::uint64_t> generation{1};
  auto queue = std::make_shared<ObservationQueue>();
  auto channel = std::make_shared<WriterChannel>();
  Configuration configuration{.roots = {t.watched}};
  auto watch = source_watch::start_source_watch({t.watched}, {}, configuration,
                                                source_watch::observe_batch(queue, channel));
  if (!watch) return state.SkipWithError(watch.error().message.c_str());
  WriterContext context{db.connection, db.path, std::nullopt};
  static std::int64_t n = 0;  // file names stay new across the framework's repeated runs
  for (auto _ : state) {
    std::string path = t.watched + "/d" + std::to_string(n % 100) + "/late " + std::to_string(n);
    ++n;
    ::close(::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
    bool recorded = false;
    while (!recorded) {
      if (!channel->receive(std::chrono::seconds(5))) return state.SkipWithError("no change reported");
      auto [paths, overflowed] = queue->drain();
      auto applied = service::apply_observations(context, configuration, paths, 1, generation,
                                                 [] { return throttle::IndexingPressure{}; });
      if (!applied) return state.SkipWithError(applied.error().message.c_str());
      recorded = std::find(applied->changed.begin(), applied->changed.end(), path) != applied->changed.end();
    }
  }
}
BENCHMARK(BM_HalvoChangeToCatalogue)->Unit(benchmark::kMicrosecond);

void BM_InotifywaitReport(benchmark::State& state) {
  const Tree& t = tree();
  // Line-buffered through stdbuf: inotifywait does not flush a pipe after each event.
  halvo::ChildSpec child{.program = "stdbuf",
                         .args = {"-oL", "inotifywait", "-m", "-r", "-e", "create", "--format", "%w%f", t.watched}};
  child.stdout_spec = halvo::StdioPipe{};
  child.stderr_spec = halvo::StdioPipe{};
  auto spawned = halvo::spawn_child(child);
  if (!spawned) return state.SkipWithError("inotifywait did not start");
  // It says "Watches established." on standard error once it listens.
  std::string said;
  char buffer[4096];
  while (said.find("Watches established") == std::string::npos) {
    pollfd p{spawned->stderr_fd.get(), POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) return state.SkipWithError("inotifywait never listened");
    ssize_t got = ::read(spawned->stderr_fd.get(), buffer, sizeof buffer);
    if (got <= 0) return state.SkipWithError("inotifywait ended");
    said.append(buffer, static_cast<std::size_t>(got));
  }
  static std::int64_t n = 0;  // file names stay new across the framework's repeated runs
  std::string lines;
  for (auto _ : state) {
    std::string path = t.watched + "/d" + std::to_string(n % 100) + "/peer " + std::to_string(n);
    ++n;
    ::close(::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
    while (lines.find(path + "\n") == std::string::npos) {
      pollfd p{spawned->stdout_fd.get(), POLLIN, 0};
      if (::poll(&p, 1, 5000) <= 0) return state.SkipWithError("no report from inotifywait");
      ssize_t got = ::read(spawned->stdout_fd.get(), buffer, sizeof buffer);
      if (got <= 0) return state.SkipWithError("inotifywait ended");
      lines.append(buffer, static_cast<std::size_t>(got));
    }
    lines.clear();
  }
  ::kill(spawned->pid, SIGTERM);
  (void)halvo::wait_child(spawned->pid, std::chrono::seconds(5));
}
BENCHMARK(BM_InotifywaitReport)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  int status = halvo::bench::run_with_ratios(
      argc, argv,
      {{"halvo initial crawl / updatedb (plocate)", "BM_HalvoInitialCrawl", "BM_UpdatedbPlocate"},
       {"halvo initial crawl / find -printf", "BM_HalvoInitialCrawl", "BM_FindPrintf"},
       {"halvo initial crawl / fdfind", "BM_HalvoInitialCrawl", "BM_Fdfind"},
       {"halvo change-to-catalogue / inotifywait -r report", "BM_HalvoChangeToCatalogue", "BM_InotifywaitReport"}},
      halvo::bench::Clock::Real);
  std::error_code ignored;
  fs::remove_all(tree().base, ignored);
  return status;
}
