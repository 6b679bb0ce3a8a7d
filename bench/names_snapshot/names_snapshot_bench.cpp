// Builds the names snapshot of a generated tree and compares it with plocate's updatedb over
// the same tree on disk: wall time from scratch and after 1% of the entries changed, and peak
// memory of one build in a process of its own. HALVO_NAMES_BENCH_ENTRIES sets the size
// (default 100,000).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/support/ratio_reporter.h"
#include "foundation/child_process.h"
#include "platform/catalogue/database.h"
#include "platform/catalogue/snapshot.h"

namespace {

using namespace halvo::catalogue;

// Keeps one generated tree in two forms, files on disk for updatedb and rows in a catalogue
// database for the snapshot builder, and times both tools over it. tree() makes both forms once,
// and change_one_percent alters them together, so the state carries over from one benchmark to the
// next. After the timings, main starts this program again in two child modes to read the peak
// memory of each side, then deletes everything. Entry i lives in folder i / 100, so this constant
// must be the same when files are made and when they are renamed.
constexpr std::int64_t kPerDirectory = 100;

// Everything lies under base, so removing it cleans up. updatedb scans root alone, which keeps the
// database and the output files out of its scan.
struct Tree {
  std::string base;
  std::string root;
  std::string database;
  std::int64_t entries = 0;
  // Shared by both benchmarks that change the tree, so the rounds go on counting from one to the
  // other and new names do not repeat old ones.
  std::int64_t changed_rounds = 0;
};

// Entry 250 in round 3 is "d2/Report 250 v3.txt" under root; round 0 has no version suffix.
std::string file_path(const Tree& t, std::int64_t i, std::int64_t round) {
  std::string dir = t.root + "/d" + std::to_string(i / kPerDirectory);
  std::string path = dir + "/Report " + std::to_string(i);
  if (round > 0) path += " v" + std::to_string(round);
  return path + ".txt";
}

// Built by the first caller and kept for the whole process. A child mode must not call this, or it
// would make a second tree.
Tree& tree() {
  static Tree t = [] {
    Tree t;
    const char* n = std::getenv("HALVO_NAMES_BENCH_ENTRIES");
    // The count must be positive, since change_one_percent takes a remainder by it. The default of
    // 100,000 makes 1,000 folders.
    t.entries = n ? std::atoll(n) : 100000;
    // mkdtemp writes the final name into this array, so it cannot be a string literal.
    char pattern[] = "/tmp/halvo-names-bench-XXXXXX";
    t.base = ::mkdtemp(pattern);
    t.root = t.base + "/tree";
    t.database = t.base + "/object-catalogue.sqlite";
    auto db = schema::open_and_migrate(t.database);
    if (!db) std::abort();
    auto& c = db->connection;
    (void)c.run("INSERT INTO source_state(id,root) VALUES(1,?1)", {t.root});
    (void)c.exec_batch("BEGIN");
    // Prepared once and run for each entry, within a single transaction, so SQLite does not commit
    // after every row.
    auto object = Statement::prepare(c, "INSERT INTO objects VALUES(?1,1,'f',?2,0,0,NULL,'r',0)");
    auto location = Statement::prepare(c, "INSERT INTO locations(object_id,path,generation,source_id) VALUES(?1,?2,1,1)");
    auto covered = Statement::prepare(c, "INSERT INTO location_sources VALUES(?1,1)");
    for (std::int64_t i = 0; i < t.entries; ++i) {
      // Entries come in order, so the first of each hundred creates the folder before any file is
      // opened in it.
      if (i % kPerDirectory == 0) std::filesystem::create_directories(t.root + "/d" + std::to_string(i / kPerDirectory));
      std::string path = file_path(t, i, 0);
      ::close(::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
      (void)object->execute({i + 1, path});
      (void)location->execute({i + 1, path});
      (void)covered->execute({path});
    }
    (void)c.exec_batch("COMMIT");
    return t;
  }();
  return t;
}

// Renames 1% of the entries, a run of neighbours as edits usually come, on disk and in the
// catalogue, so both sides see the same change.
void change_one_percent(Tree& t, CatalogueDatabase& db) {
  // A tree of fewer than 100 entries still changes one.
  std::int64_t count = std::max<std::int64_t>(1, t.entries / 100);
  std::int64_t round = ++t.changed_rounds;
  // Each round moves on by one run: with 100,000 entries, round 1 starts at 1,000 and round 2 at
  // 2,000. Round 100 wraps to 0.
  std::int64_t first = (round * count) % t.entries;
  auto& c = db.connection;
  (void)c.exec_batch("BEGIN");
  for (std::int64_t k = 0; k < count; ++k) {
    std::int64_t i = (first + k) % t.entries;
    // The first guess is the previous round's name, which is seldom right because each round
    // touches other entries. In round 100, entry 0 has no "v99" file, so the search steps down to
    // its original name without a suffix.
    std::string before = file_path(t, i, round - 1), after = file_path(t, i, round);
    // An entry renamed in an earlier round under another name keeps that name on disk.
    for (std::int64_t r = round - 1; r >= 0 && !std::filesystem::exists(before); --r) before = file_path(t, i, r);
    // The disk is changed first, then the rows. The covering row is dropped before its location's
    // path changes and added again afterwards, so it does not name a path that locations lacks.
    std::filesystem::rename(before, after);
    (void)c.run("DELETE FROM location_sources WHERE path=?1", {before});
    (void)c.run("UPDATE locations SET path=?2 WHERE path=?1", {before, after});
    (void)c.run("INSERT INTO location_sources VALUES(?1,1)", {after});
  }
  (void)c.exec_batch("COMMIT");
}

// Shared by the timed runs and the peak measurement, so both use the same command. "-l 0" turns
// off the visibility requirement, and the output lies beside the tree, not in it.
halvo::ChildSpec updatedb(const Tree& t) {
  return {.program = "updatedb", .args = {"-U", t.root, "-o", t.base + "/tree.plocate", "-l", "0"}};
}

void run_updatedb(benchmark::State& state, const Tree& t) {
  auto run = halvo::run_child(updatedb(t), "", {.deadline = std::chrono::minutes(10)});
  if (!run || !run->exit.success()) state.SkipWithError("updatedb failed");
}

void BM_HalvoNamesSnapshot(benchmark::State& state) {
  const Tree& t = tree();
  // Opened before the loop, so opening and migrating the database is not timed.
  auto db = schema::open_and_migrate(t.database);
  for (auto _ : state) {
    auto built = snapshot::build_whole_names_snapshot(*db, t.base + "/object-catalogue.names", 1);
    if (!built) state.SkipWithError(built.error().message.c_str());
  }
}
BENCHMARK(BM_HalvoNamesSnapshot)->Unit(benchmark::kMillisecond);

void BM_Updatedb(benchmark::State& state) {
  const Tree& t = tree();
  for (auto _ : state) {
    state.PauseTiming();
    // Without its previous database updatedb has nothing to reuse, so each iteration is a build
    // from scratch. The removal itself is not timed.
    std::filesystem::remove(t.base + "/tree.plocate");
    state.ResumeTiming();
    run_updatedb(state, t);
  }
}
BENCHMARK(BM_Updatedb)->Unit(benchmark::kMillisecond);

void BM_HalvoNamesSnapshotAfterChanges(benchmark::State& state) {
  Tree& t = tree();
  auto db = schema::open_and_migrate(t.database);
  for (auto _ : state) {
    state.PauseTiming();
    // Each iteration renames a further run of entries while the clock is stopped, so each build
    // meets new changes.
    change_one_percent(t, *db);
    state.ResumeTiming();
    auto built = snapshot::build_whole_names_snapshot(*db, t.base + "/object-catalogue.names", 2);
    if (!built) state.SkipWithError(built.error().message.c_str());
  }
}
BENCHMARK(BM_HalvoNamesSnapshotAfterChanges)->Unit(benchmark::kMillisecond);

// updatedb keeps its previous database and reuses the directories that did not change.
void BM_UpdatedbAfterChanges(benchmark::State& state) {
  Tree& t = tree();
  auto db = schema::open_and_migrate(t.database);
  // Leaves a previous database for the first timed run to reuse, even when the benchmark from
  // scratch was filtered out.
  run_updatedb(state, t);
  for (auto _ : state) {
    state.PauseTiming();
    change_one_percent(t, *db);
    state.ResumeTiming();
    run_updatedb(state, t);
  }
}
BENCHMARK(BM_UpdatedbAfterChanges)->Unit(benchmark::kMillisecond);

// The highest resident size this process has reached, in KiB on Linux; it never goes down.
long peak_kib_self() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Peak memory of one build, each in a fresh process: this program again in its "--peak" mode.
long measure_peak(const std::vector<std::string>& args) {
  std::string self = std::filesystem::read_symlink("/proc/self/exe");
  auto run = halvo::run_child({.program = self, .args = args}, "", {.deadline = std::chrono::minutes(10)});
  if (!run || !run->exit.success()) return -1;
  // atol stops at the first line end. The "--peak-halvo" mode prints two numbers, and only the
  // first, the peak, is used; "51200\n20480\n" gives 51200.
  return std::atol(run->standard_output.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  // Works on the database it is given and never calls tree(), so making the files does not raise
  // the peak being measured.
  if (argc >= 3 && std::string(argv[1]) == "--peak-halvo") {
    std::string database = argv[2];
    auto db = schema::open_and_migrate(database);
    if (!db) return 1;
    // Taken after the database is open, so it shows how much was in use before the build.
    long before = peak_kib_self();
    auto built = snapshot::build_whole_names_snapshot(
        *db, std::filesystem::path(database).parent_path() / "peak.names", 1);
    if (!built) return 1;
    std::printf("%ld\n%ld\n", peak_kib_self(), before);
    return 0;
  }
  // This process starts just the one program, so RUSAGE_CHILDREN below describes that program and
  // no earlier child.
  if (argc >= 3 && std::string(argv[1]) == "--peak-run") {
    halvo::ChildSpec child{.program = argv[2]};
    for (int i = 3; i < argc; ++i) child.args.push_back(argv[i]);
    auto run = halvo::run_child(child, "", {.deadline = std::chrono::minutes(10)});
    if (!run || !run->exit.success()) return 1;
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    std::printf("%ld\n", usage.ru_maxrss);
    return 0;
  }
  int status = halvo::bench::run_with_ratios(
      argc, argv,
      {{"halvo names snapshot / updatedb, whole tree from scratch", "BM_HalvoNamesSnapshot", "BM_Updatedb"},
       {"halvo names snapshot / updatedb, after 1% changes", "BM_HalvoNamesSnapshotAfterChanges",
        "BM_UpdatedbAfterChanges"}},
      halvo::bench::Clock::Real);
  const Tree& t = tree();
  // Removed so that the peak, too, is that of a build from scratch.
  std::filesystem::remove(t.base + "/tree.plocate");
  auto peer_run = updatedb(t);
  // The mode word comes first, then the program and its arguments, which the child collects again
  // from argv[3] on.
  std::vector<std::string> peer{"--peak-run", peer_run.program};
  peer.insert(peer.end(), peer_run.args.begin(), peer_run.args.end());
  long ours = measure_peak({"--peak-halvo", t.database});
  long theirs = measure_peak(peer);
  std::printf("peak memory, %lld entries: halvo names snapshot %ld KiB, updatedb %ld KiB: %.2fx\n",
              static_cast<long long>(t.entries), ours, theirs,
              theirs > 0 ? static_cast<double>(ours) / static_cast<double>(theirs) : 0.0);
  // The overload with an error code does not throw, so a failed clean-up still lets the
  // benchmark's status be returned.
  std::error_code ignored;
  std::filesystem::remove_all(t.base, ignored);
  return status;
}
