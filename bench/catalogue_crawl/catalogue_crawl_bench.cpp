// The initial crawl of a generated tree into the catalogue against `updatedb` of plocate,
// which also walks the tree and writes a searchable index of it (the like-for-like peer), with
// the walk alone by `find -printf` and `fdfind` as reference lines; and the time from a new
// file to its row in the catalogue against `inotifywait -r` reporting it, for one file and for a
// burst of 200 files made back to back (as a copy or an unpacked archive makes them), each
// writer pass taking what is waiting.
// The crawl runs over a series of tree sizes, each with its cost per file and its ratio to
// updatedb, so that growth with the tree shows: HALVO_CRAWL_BENCH_SIZES lists them, comma
// separated (default 20000,50000,100000; add 1000000 for a million files).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/support/ratio_reporter.h"
#include "foundation/child_process.h"
#include "platform/catalogue/catalogue.h"
#include "platform/catalogue/crawl.h"
#include "platform/catalogue/database.h"
#include "platform/catalogue/source_watch.h"
#include "platform/catalogue/writer.h"

namespace {

using namespace halvo::catalogue;
namespace fs = std::filesystem;

// Measures how fast the catalogue takes in files, by a full crawl and by following new ones,
// beside other programs doing similar work. The crawl side builds one tree per size and crawls it
// into a fresh database, while updatedb, find and fdfind run over the same tree as child
// processes. The change side creates files in watched folders and, woken through a WriterChannel,
// drains an ObservationQueue into apply_observations until the new paths come back as changed.
// Trees, databases and watched folders share one temporary folder, which main removes after the
// run.
struct Tree {
  std::string base, root;
  std::int64_t entries = 0;
};

// mkdtemp fills in the X characters and creates the folder. The static runs this once, on the
// first call, so later callers get the same path.
std::string& bench_base() {
  static std::string base = [] {
    char pattern[] = "/tmp/halvo-crawl-bench-XXXXXX";
    return std::string(::mkdtemp(pattern));
  }();
  return base;
}

// One generated tree per size: folders of 100 files, ten folders to a parent.
const Tree& tree(std::int64_t entries) {
  // Trees are kept for the whole process, so the benchmarks of one size share a tree and its
  // building cost is paid once. References into a std::map stay valid when other sizes are added,
  // which lets callers hold the returned one.
  static std::map<std::int64_t, Tree> trees;
  auto found = trees.find(entries);
  if (found != trees.end()) return found->second;
  Tree t;
  t.entries = entries;
  t.base = bench_base() + "/" + std::to_string(entries);
  t.root = t.base + "/tree";
  for (std::int64_t i = 0; i < t.entries; ++i) {
    // File 12345 goes to d12/e123/file 12345.txt. The e numbers run on across parents rather than
    // starting again at 0 in each.
    std::string dir = t.root + "/d" + std::to_string(i / 1000) + "/e" + std::to_string(i / 100);
    if (i % 100 == 0) fs::create_directories(dir);
    ::close(::open((dir + "/file " + std::to_string(i) + ".txt").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
  }
  return trees.emplace(entries, std::move(t)).first->second;
}

// The folders the change benchmarks create files in.
const std::string& watched() {
  // The folders exist before a watch is started on their root, because each benchmark calls this
  // first. File names can then use n % 100 as a folder number without creating anything but the
  // file.
  static std::string path = [] {
    std::string w = bench_base() + "/watched";
    for (int d = 0; d < 100; ++d) fs::create_directories(w + "/d" + std::to_string(d));
    return w;
  }();
  return path;
}

// A variable that is set but empty yields no sizes rather than the defaults, and main then
// registers no crawl benchmarks.
std::vector<std::int64_t> sizes() {
  std::vector<std::int64_t> out;
  const char* listed = std::getenv("HALVO_CRAWL_BENCH_SIZES");
  std::string text = listed ? listed : "20000,50000,100000";
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    // Pieces that are not positive numbers are dropped: "5000,,x" gives 5000 alone, since atoll
    // returns 0 for the empty piece and for "x".
    if (std::int64_t n = std::atoll(text.substr(start, comma - start).c_str()); n > 0) out.push_back(n);
    start = comma + 1;
  }
  return out;
}

// The time per file, shown beside each crawl.
void count_files(benchmark::State& state, std::int64_t entries) {
  // The invariant rate is files per second over all iterations, and kInvert turns it into seconds
  // per file: 20000 files in 0.5 s are 40000 per second, shown as 25 µs.
  state.counters["per_file"] = benchmark::Counter(static_cast<double>(entries),
                                                  benchmark::Counter::kIsIterationInvariantRate |
                                                      benchmark::Counter::kInvert);
}

// SQLite keeps recent writes in the -wal file and shared state in -shm. Both go together with the
// main file, since leftovers would belong to the previous database. Removing a file that does not
// exist is not an error here, so the first call works too.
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
  const Tree& t = tree(state.range(0));
  std::atomic<std::uint64_t> generation{1};
  for (auto _ : state) {
    // The database is replaced with timing paused. Each crawl thus starts from an empty catalogue
    // and does not find the rows of the iteration before.
    state.PauseTiming();
    auto db = fresh_catalogue(t.base + "/crawl.sqlite", t.root);
    state.ResumeTiming();
    WriterContext context{db.connection, db.path, std::nullopt};
    // The request's generation equals the current one, and nothing in this benchmark changes the
    // counter during the crawl.
    service::CrawlRequest request{.configuration = {.roots = {t.root}},
                                  .roots = {t.root},
                                  .generation = 1,
                                  .current_generation = &generation,
                                  .report_failures = true,
                                  .artifacts = service::catalogue_artifacts(db.path)};
    if (auto crawled = service::crawl_sources(context, request); !crawled)
      state.SkipWithError(crawled.error().message.c_str());
  }
  count_files(state, t.entries);
}

void run_walker(benchmark::State& state, halvo::ChildSpec child) {
  // The listing is discarded, so this process spends no timed effort reading it. Starting the
  // child and waiting for its exit are part of the measured time.
  child.stdout_spec = halvo::StdioNull{};
  auto run = halvo::run_child(child, "", {.deadline = std::chrono::minutes(10)});
  if (!run || !run->exit.success()) state.SkipWithError("walker failed");
}

void BM_FindPrintf(benchmark::State& state) {
  const Tree& t = tree(state.range(0));
  // Size and modification time are in the format, so find has to read each file's metadata and not
  // just its name.
  for (auto _ : state) run_walker(state, {.program = "find", .args = {t.root, "-printf", "%p\t%i\t%s\t%T@\n"}});
  count_files(state, t.entries);
}

void BM_Fdfind(benchmark::State& state) {
  const Tree& t = tree(state.range(0));
  // -u lists hidden and ignored files as well, so nothing in the tree is filtered out, and -j 1
  // keeps the walk to one thread.
  for (auto _ : state) run_walker(state, {.program = "fdfind", .args = {"-u", "-j", "1", ".", t.root}});
  count_files(state, t.entries);
}

// Walks and writes a plocate index of the same tree; the index is checked once to hold the
// tree's files, so the peer is known to have done the work it is timed for.
void BM_UpdatedbPlocate(benchmark::State& state) {
  const Tree& t = tree(state.range(0));
  std::string database = t.base + "/plocate.db";
  for (auto _ : state) {
    state.PauseTiming();
    // updatedb reuses an existing index for folders that have not changed. Removing it makes each
    // iteration a full walk, like the crawl it is compared with.
    fs::remove(database);
    state.ResumeTiming();
    run_walker(state, {.program = "updatedb", .args = {"-U", t.root, "-o", database, "-l", "0"}});
  }
  // -c prints the number of matches. The pattern "/file " fits the generated files but not their
  // folders, so the count must equal t.entries.
  halvo::ChildSpec count{.program = "plocate", .args = {"-d", database, "-c", "/file "}};
  auto counted = halvo::run_child(count, "", {.deadline = std::chrono::minutes(1)});
  if (!counted || !counted->exit.success() || std::atoll(counted->standard_output.c_str()) != t.entries)
    state.SkipWithError("updatedb did not index the tree");
  count_files(state, t.entries);
}

// A new file until its row is in the catalogue: watcher, queue, wake-up and observation batch.
void BM_HalvoChangeToCatalogue(benchmark::State& state) {
  const std::string& watched_root = watched();
  auto db = fresh_catalogue(bench_base() + "/latency.sqlite", watched_root);
  std::atomic<std::uint64_t> generation{1};
  auto queue = std::make_shared<ObservationQueue>();
  auto channel = std::make_shared<WriterChannel>();
  Configuration configuration{.roots = {watched_root}};
  auto watch = source_watch::start_source_watch({watched_root}, {}, configuration,
                                                source_watch::observe_batch(queue, channel));
  if (!watch) return state.SkipWithError(watch.error().message.c_str());
  WriterContext context{db.connection, db.path, std::nullopt};
  static std::int64_t n = 0;  // file names stay new across the framework's repeated runs
  for (auto _ : state) {
    std::string path = watched_root + "/d" + std::to_string(n % 100) + "/late " + std::to_string(n);
    ++n;
    ::close(::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
    bool recorded = false;
    // A wake-up need not bring the awaited path, so passes repeat until apply_observations lists
    // it as changed. The 5 s limit on each wait ends the benchmark if no wake-up comes.
    while (!recorded) {
      if (!channel->receive(std::chrono::seconds(5))) return state.SkipWithError("no change reported");
      auto [paths, overflowed] = queue->drain();
      // The callback returns the same default pressure each time, so the result does not hang on
      // how busy the machine is.
      auto applied = service::apply_observations(context, configuration, paths, 1, generation,
                                                 [] { return throttle::IndexingPressure{}; });
      if (!applied) return state.SkipWithError(applied.error().message.c_str());
      recorded = std::find(applied->changed.begin(), applied->changed.end(), path) != applied->changed.end();
    }
  }
}

constexpr int kBurstFiles = 200;

// The next burst's new files, spread over the watched folders.
std::vector<std::string> burst_paths() {
  // Both burst benchmarks draw from this one counter, so neither meets a file the other has
  // already created. Any 200 consecutive numbers put two files into each of the 100 folders.
  static std::int64_t n = 0;  // file names stay new across the framework's repeated runs
  std::vector<std::string> paths;
  for (int i = 0; i < kBurstFiles; ++i, ++n)
    paths.push_back(watched() + "/d" + std::to_string(n % 100) + "/burst " + std::to_string(n));
  return paths;
}
// The files stay empty: creating them is the whole change to be noticed.
void create_files(const std::vector<std::string>& paths) {
  for (const auto& path : paths) ::close(::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
}

// A burst of new files until the last has its row, each pass taking what is waiting, as the
// writer does.
void BM_HalvoBurstToCatalogue(benchmark::State& state) {
  const std::string& watched_root = watched();
  auto db = fresh_catalogue(bench_base() + "/burst.sqlite", watched_root);
  std::atomic<std::uint64_t> generation{1};
  auto queue = std::make_shared<ObservationQueue>();
  auto channel = std::make_shared<WriterChannel>();
  Configuration configuration{.roots = {watched_root}};
  auto watch = source_watch::start_source_watch({watched_root}, {}, configuration,
                                                source_watch::observe_batch(queue, channel));
  if (!watch) return state.SkipWithError(watch.error().message.c_str());
  WriterContext context{db.connection, db.path, std::nullopt};
  std::uint64_t passes = 0;
  for (auto _ : state) {
    const auto paths = burst_paths();
    // Paths are struck off as they are recorded, so the order in which they arrive and the way
    // they are split over passes do not matter.
    std::set<std::string> missing(paths.begin(), paths.end());
    // The producer creates files while this thread is already draining. It holds paths by
    // reference, and destroying a std::thread that was not joined ends the program, so each way
    // out of the loop below joins it first.
    std::thread producer([&] { create_files(paths); });
    while (!missing.empty()) {
      if (!channel->receive(std::chrono::seconds(5))) {
        producer.join();
        return state.SkipWithError("no change reported");
      }
      auto [taken, overflowed] = queue->drain();
      // An earlier pass may already have taken the paths a wake-up was sent for. Such an empty
      // drain is not counted as a pass.
      if (taken.empty()) continue;
      auto applied = service::apply_observations(context, configuration, taken, 1, generation,
                                                 [] { return throttle::IndexingPressure{}; });
      ++passes;
      if (!applied) {
        producer.join();
        return state.SkipWithError(applied.error().message.c_str());
      }
      for (const auto& path : applied->changed) missing.erase(path);
    }
    producer.join();
  }
  // Averaged over the iterations: 30 passes for 10 bursts show as 3. Fewer passes mean more files
  // were handled together in each.
  state.counters["passes"] = benchmark::Counter(static_cast<double>(passes), benchmark::Counter::kAvgIterations);
  // The burst's time divided by its 200 files: 10 ms for a burst shows as 50 µs.
  state.counters["per_file"] = benchmark::Counter(kBurstFiles, benchmark::Counter::kIsIterationInvariantRate |
                                                                   benchmark::Counter::kInvert);
}

// inotifywait reporting each file of the same burst.
void BM_InotifywaitBurst(benchmark::State& state);

void BM_InotifywaitReport(benchmark::State& state) {
  const std::string& watched_root = watched();
  // Line-buffered through stdbuf: inotifywait does not flush a pipe after each event.
  halvo::ChildSpec child{.program = "stdbuf",
                         .args = {"-oL", "inotifywait", "-m", "-r", "-e", "create", "--format", "%w%f", watched_root}};
  child.stdout_spec = halvo::StdioPipe{};
  child.stderr_spec = halvo::StdioPipe{};
  auto spawned = halvo::spawn_child(child);
  if (!spawned) return state.SkipWithError("inotifywait did not start");
  // It says "Watches established." on standard error once it listens.
  std::string said;
  char buffer[4096];
  // Setting up a recursive watch takes time, and a file created before it is complete could go
  // unreported. The text is collected across reads because the phrase may arrive in pieces.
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
    std::string path = watched_root + "/d" + std::to_string(n % 100) + "/peer " + std::to_string(n);
    ++n;
    ::close(::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
    // %w%f prints the watched folder and the file name as one path, the same string as path here.
    // Requiring the newline means a line that has arrived in part, or a longer name with the same
    // beginning, does not count as the report.
    while (lines.find(path + "\n") == std::string::npos) {
      pollfd p{spawned->stdout_fd.get(), POLLIN, 0};
      if (::poll(&p, 1, 5000) <= 0) return state.SkipWithError("no report from inotifywait");
      ssize_t got = ::read(spawned->stdout_fd.get(), buffer, sizeof buffer);
      if (got <= 0) return state.SkipWithError("inotifywait ended");
      lines.append(buffer, static_cast<std::size_t>(got));
    }
    // Emptied after each report so that the search does not grow longer with the number of
    // iterations.
    lines.clear();
  }
  ::kill(spawned->pid, SIGTERM);
  (void)halvo::wait_child(spawned->pid, std::chrono::seconds(5));
}

void BM_InotifywaitBurst(benchmark::State& state) {
  const std::string& watched_root = watched();
  halvo::ChildSpec child{.program = "stdbuf",
                         .args = {"-oL", "inotifywait", "-m", "-r", "-e", "create", "--format", "%w%f", watched_root}};
  child.stdout_spec = halvo::StdioPipe{};
  child.stderr_spec = halvo::StdioPipe{};
  auto spawned = halvo::spawn_child(child);
  if (!spawned) return state.SkipWithError("inotifywait did not start");
  std::string said;
  // As large as a Linux pipe's default capacity, so one read can take a whole backlog of reported
  // lines.
  char buffer[65536];
  while (said.find("Watches established") == std::string::npos) {
    pollfd p{spawned->stderr_fd.get(), POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) return state.SkipWithError("inotifywait never listened");
    ssize_t got = ::read(spawned->stderr_fd.get(), buffer, sizeof buffer);
    if (got <= 0) return state.SkipWithError("inotifywait ended");
    said.append(buffer, static_cast<std::size_t>(got));
  }
  // Kept outside the loop over iterations, since a read may end in the middle of a line whose rest
  // comes with the next one.
  std::string pending;
  for (auto _ : state) {
    const auto paths = burst_paths();
    std::set<std::string> missing(paths.begin(), paths.end());
    std::thread producer([&] { create_files(paths); });
    while (!missing.empty()) {
      pollfd p{spawned->stdout_fd.get(), POLLIN, 0};
      // Failures here break instead of returning, so the producer is still joined and inotifywait
      // still stopped below. A missing set that is not empty then tells this exit from a finished
      // burst.
      if (::poll(&p, 1, 5000) <= 0) break;
      ssize_t got = ::read(spawned->stdout_fd.get(), buffer, sizeof buffer);
      if (got <= 0) break;
      pending.append(buffer, static_cast<std::size_t>(got));
      // Whole lines are cut from the front and the unfinished tail stays: "a\nb\nc" strikes off a
      // and b and leaves c for the next read.
      for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1))
        missing.erase(pending.substr(0, end));
    }
    producer.join();
    if (!missing.empty()) {
      state.SkipWithError("no report from inotifywait");
      break;
    }
  }
  state.counters["per_file"] = benchmark::Counter(kBurstFiles, benchmark::Counter::kIsIterationInvariantRate |
                                                                   benchmark::Counter::kInvert);
  ::kill(spawned->pid, SIGTERM);
  (void)halvo::wait_child(spawned->pid, std::chrono::seconds(5));
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<halvo::bench::Ratio> ratios;
  for (std::int64_t n : sizes()) {
    // Arg and UseRealTime both extend the registered name, as in BM_FindPrintf/20000/real_time.
    // The ratios refer to benchmarks by these full names, so a changed registration needs the same
    // change here.
    const std::string size = "/" + std::to_string(n) + "/real_time";
    // Wall time is needed because the walkers do their work in child processes, whose processor
    // time the framework does not count by default.
    for (auto [name, run] : {std::pair{"BM_HalvoInitialCrawl", &BM_HalvoInitialCrawl},
                             std::pair{"BM_UpdatedbPlocate", &BM_UpdatedbPlocate},
                             std::pair{"BM_FindPrintf", &BM_FindPrintf}, std::pair{"BM_Fdfind", &BM_Fdfind}})
      benchmark::RegisterBenchmark(name, run)->Arg(n)->UseRealTime()->Unit(benchmark::kMillisecond);
    const std::string files = ", " + std::to_string(n) + " files";
    ratios.push_back({"halvo initial crawl / updatedb (plocate)" + files, "BM_HalvoInitialCrawl" + size,
                      "BM_UpdatedbPlocate" + size});
    ratios.push_back({"halvo initial crawl / find -printf" + files, "BM_HalvoInitialCrawl" + size, "BM_FindPrintf" + size});
    ratios.push_back({"halvo initial crawl / fdfind" + files, "BM_HalvoInitialCrawl" + size, "BM_Fdfind" + size});
  }
  benchmark::RegisterBenchmark("BM_HalvoChangeToCatalogue", &BM_HalvoChangeToCatalogue)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("BM_InotifywaitReport", &BM_InotifywaitReport)->Unit(benchmark::kMicrosecond);
  // These two are registered without UseRealTime, so their names have no /real_time ending, unlike
  // those of the burst pair below.
  ratios.push_back(
      {"halvo change-to-catalogue / inotifywait -r report", "BM_HalvoChangeToCatalogue", "BM_InotifywaitReport"});
  // Wall time again, since files are created on a second thread and the main one spends part of
  // the burst waiting.
  benchmark::RegisterBenchmark("BM_HalvoBurstToCatalogue", &BM_HalvoBurstToCatalogue)
      ->UseRealTime()
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("BM_InotifywaitBurst", &BM_InotifywaitBurst)->UseRealTime()->Unit(benchmark::kMicrosecond);
  ratios.push_back({"halvo 200-file burst to catalogue / inotifywait -r", "BM_HalvoBurstToCatalogue/real_time",
                    "BM_InotifywaitBurst/real_time"});
  int status = halvo::bench::run_with_ratios(argc, argv, std::move(ratios), halvo::bench::Clock::Real);
  std::error_code ignored;
  // The error code keeps a failed removal from throwing, so the benchmark's status is still
  // returned. If no benchmark asked for the folder, this call creates it and removes it at once.
  fs::remove_all(bench_base(), ignored);
  return status;
}
