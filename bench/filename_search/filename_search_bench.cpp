// Filename search over a generated tree: the names snapshot engine against plocate (its own
// database of the same tree, one process per query as it is used) and against a plain SQLite
// FTS5 trigram table of the same paths queried in process. HALVO_FILENAME_BENCH_ENTRIES sets
// the number of files (default 100,000).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/support/ratio_reporter.h"
#include "foundation/child_process.h"
#include "platform/catalogue/database.h"
#include "platform/catalogue/snapshot.h"
#include "platform/catalogue_query/query.h"

namespace {

using namespace halvo::catalogue;

// The default 100,000 files make 500 directories, d0 to d499.
constexpr std::int64_t kPerDirectory = 200;
const char* kWords[] = {"Report", "Invoice", "photo", "notes", "Budget", "draft", "scan", "summary"};
// A selective query, a two-term query and one that matches nothing.
const char* kQueries[] = {"invoice 4217", "budget draft", "zqxj"};

// The one tree in the form each engine searches: the opened snapshot with its caches, the path of
// plocate's database, and the SQLite connection holding the trigram table.
struct Corpus {
  std::string base, root, database, plocate_db;
  std::int64_t entries = 0;
  snapshot::NamesSnapshot names;
  query::SnapshotCaches caches;
  Connection trigram;
};

std::string name_of(std::int64_t i) {
  // The first word changes with every file and the last with every eighth, so the pairs repeat
  // after 64 files. File 4217 is "Invoice 4217 summary.txt", which the first query finds. Budget
  // and draft meet, in either order, in two of every 64 names, about 3,100 of the default 100,000,
  // so that query reaches the limit of 200. The 8s are the length of kWords.
  return std::string(kWords[i % 8]) + " " + std::to_string(i) + " " + kWords[(i / 8) % 8] + ".txt";
}

Corpus& corpus() {
  // Built once, by whichever benchmark asks first and before its timing loop. The object is never
  // deleted, so no destructor removes the directory and main does it.
  static Corpus* c = [] {
    auto* c = new Corpus;
    const char* n = std::getenv("HALVO_FILENAME_BENCH_ENTRIES");
    c->entries = n ? std::atoll(n) : 100000;
    char pattern[] = "/tmp/halvo-filename-bench-XXXXXX";
    c->base = ::mkdtemp(pattern);
    c->root = c->base + "/tree";
    c->database = c->base + "/object-catalogue.sqlite";
    c->plocate_db = c->base + "/tree.plocate";
    ::mkdir(c->root.c_str(), 0700);
    auto db = schema::open_and_migrate(c->database);
    // A step that one of the engines depends on ends the program when it fails, so no ratio is
    // printed against a missing index.
    if (!db) std::abort();
    auto& conn = db->connection;
    (void)conn.run("INSERT INTO source_state(id,root,names_enabled) VALUES(1,?1,1)", {c->root});
    (void)conn.exec_batch("BEGIN");
    // Prepared once and executed for every file, inside one transaction, which spares a commit for
    // each row.
    auto object = Statement::prepare(conn, "INSERT INTO objects VALUES(?1,1,'f',?2,0,0,NULL,'r',0)");
    auto location = Statement::prepare(conn, "INSERT INTO locations(object_id,path,generation,source_id) VALUES(?1,?2,1,1)");
    auto covered = Statement::prepare(conn, "INSERT INTO location_sources VALUES(?1,1)");
    auto opened = Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    if (!opened) std::abort();
    c->trigram = std::move(*opened);
    (void)c->trigram.exec_batch("CREATE VIRTUAL TABLE t USING fts5(path, tokenize='trigram'); BEGIN;");
    auto trigram_row = Statement::prepare(c->trigram, "INSERT INTO t(rowid,path) VALUES(?1,?2)");
    for (std::int64_t i = 0; i < c->entries; ++i) {
      std::string dir = c->root + "/d" + std::to_string(i / kPerDirectory);
      // The directory is made when its first file comes up, at 0, 200, 400 and so on, and so
      // exists before any file is opened in it. File 4217 goes into d21.
      if (i % kPerDirectory == 0) ::mkdir(dir.c_str(), 0700);
      std::string path = dir + "/" + name_of(i);
      // Empty files are enough, since only names and paths are searched. They must really exist
      // because updatedb walks the tree on disk.
      int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
      if (fd >= 0) ::close(fd);
      (void)object->execute({i + 1, name_of(i)});
      (void)location->execute({i + 1, path});
      (void)covered->execute({path});
      (void)trigram_row->execute({i + 1, path});
    }
    (void)conn.exec_batch("COMMIT");
    (void)c->trigram.exec_batch("COMMIT");
    std::string out = names_path_for(c->database);
    // Built after the COMMIT, when the catalogue holds every row.
    if (!snapshot::build_whole_names_snapshot(*db, out, 1)) std::abort();
    c->names = std::move(*snapshot::open_names_snapshot(out));
    // With "-l 0" plocate reports entries without first checking that the user may see each path,
    // a check that would otherwise add to its query time.
    auto run = halvo::run_child({.program = "updatedb", .args = {"-U", c->root, "-o", c->plocate_db, "-l", "0"}}, "",
                                {.deadline = std::chrono::minutes(10)});
    if (!run || !run->exit.success()) std::abort();
    return c;
  }();
  return *c;
}

void BM_HalvoFilenameSearch(benchmark::State& state) {
  Corpus& c = corpus();
  std::size_t q = 0;
  for (auto _ : state) {
    QueryRequest request;
    request.query = kQueries[q++ % 3];
    request.limit = 200;
    // The same caches go into every call, so whatever a search leaves in them is there for the
    // next one.
    auto hits = query::search_names_snapshot_hits(c.names, c.caches, request, nullptr, {1}, {});
    if (!hits) state.SkipWithError("search failed");
    benchmark::DoNotOptimize(hits);
  }
}
BENCHMARK(BM_HalvoFilenameSearch)->Unit(benchmark::kMicrosecond);

void BM_SqliteTrigram(benchmark::State& state) {
  Corpus& c = corpus();
  auto statement = Statement::prepare(c.trigram, "SELECT rowid FROM t WHERE t MATCH ?1 LIMIT 200");
  // The same three queries in the same order as kQueries. The trigram tokenizer matches substrings
  // and ignores case by default, so "invoice" finds "Invoice", and AND lets the terms stand
  // anywhere in the path.
  const char* match[] = {"\"invoice\" AND \"4217\"", "\"budget\" AND \"draft\"", "\"zqxj\""};
  std::size_t q = 0;
  for (auto _ : state) {
    auto rows = statement->execute({std::string(match[q++ % 3])});
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_SqliteTrigram)->Unit(benchmark::kMicrosecond);

void BM_Plocate(benchmark::State& state) {
  Corpus& c = corpus();
  const std::vector<std::string> args[] = {{"invoice", "4217"}, {"budget", "draft"}, {"zqxj"}};
  std::size_t q = 0;
  for (auto _ : state) {
    // Matched to the other two engines: -i ignores case and -l stops at 200 results. Given several
    // patterns, plocate returns only paths that match them all.
    std::vector<std::string> a = {"-d", c.plocate_db, "-i", "-l", "200"};
    for (const auto& w : args[q++ % 3]) a.push_back(w);
    auto run = halvo::run_child({.program = "plocate", .args = a}, "");
    // Only a failure to run the process counts. plocate exits with 1 when nothing matches, as
    // happens for "zqxj" every third round, so the exit status is no sign of an error here.
    if (!run) state.SkipWithError("plocate failed");
    benchmark::DoNotOptimize(run);
  }
}
BENCHMARK(BM_Plocate)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  int status = halvo::bench::run_with_ratios(
      argc, argv,
      {{"halvo filename search / plocate (a process per query)", "BM_HalvoFilenameSearch", "BM_Plocate"},
       {"halvo filename search / SQLite trigram table", "BM_HalvoFilenameSearch", "BM_SqliteTrigram"}});
  std::error_code ignored;
  // The tree and the databases on disk all lie under base. The error_code overload reports a
  // failed removal without throwing, so the status of the run is still returned.
  std::filesystem::remove_all(corpus().base, ignored);
  return status;
}
