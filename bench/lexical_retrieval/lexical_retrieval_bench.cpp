// Lexical retrieval over generated notes: retrieve_lexical against a bare FTS5 query of the
// same chunks (in process) and against rg over the same files (a process per query).
// HALVO_LEXICAL_BENCH_DOCUMENTS sets the number of notes (default 5,000).

#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/support/ratio_reporter.h"
#include "foundation/child_process.h"
#include "platform/catalogue/content_schema.h"
#include "platform/catalogue/database.h"
#include "platform/catalogue/folding.h"
#include "platform/catalogue_query/retrieval.h"

namespace {

using namespace halvo::catalogue;

// The last word must stay last: bodies draw from the first 15 words and titles from all 16.
const char* kWords[] = {"budget", "meeting", "garden", "invoice", "travel", "kitchen", "river", "planet",
                        "letter", "window", "coffee", "summer", "engine", "forest", "signal", "marble"};
// Three cases: two words common in the bodies, one word found only in titles, and one that occurs
// nowhere.
const char* kQueries[] = {"budget meeting", "marble", "zqxj"};

struct Notes {
  std::string base, folder;
  CatalogueDatabase db;
};

// The first caller builds the notes, the files and the catalogue; later callers get the same ones.
// The benchmarks call it ahead of their loops, so the build is not timed. The object is never
// freed, so main can still read its path after the run.
Notes& notes() {
  static Notes* n = [] {
    auto* n = new Notes;
    const char* count = std::getenv("HALVO_LEXICAL_BENCH_DOCUMENTS");
    // Text that does not start with a number reads as 0, which leaves the catalogue without notes.
    std::int64_t documents = count ? std::atoll(count) : 5000;
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/halvo-lexical-bench-XXXXXX";
    n->base = ::mkdtemp(pattern);
    n->folder = n->base + "/notes";
    ::mkdir(n->folder.c_str(), 0700);
    n->db = std::move(*schema::open_and_migrate(n->base + "/object-catalogue.sqlite"));
    auto& db = n->db.connection;
    // The inserts below need these tables, so a failure here ends the program.
    if (!content::ensure_content_schema(db)) std::abort();
    (void)db.run("INSERT INTO source_state(id,root,names_enabled,content_enabled) VALUES(1,?1,1,1)", {n->folder});
    (void)db.run("INSERT INTO content_scopes(root,kind) VALUES(?1,'note')", {n->folder});
    (void)db.exec_batch("BEGIN");
    std::uint64_t seed = 7;
    for (std::int64_t i = 1; i <= documents; ++i) {
      // Note 15 is "marble note 15", and so is every sixteenth after it: 312 titles among 5,000.
      // The number keeps titles, and the paths made from them, unique.
      std::string title = std::string(kWords[i % 16]) + " note " + std::to_string(i);
      std::string body;
      for (int w = 0; w < 150; ++w) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        body += kWords[(seed >> 33) % 15];  // "marble" (the last word) only in titles
        body += ' ';
      }
      std::string path = n->folder + "/" + title + ".md";
      // The temporary stream closes at the end of the statement, so the file is complete before
      // its rows are inserted.
      std::ofstream(path) << title << "\n" << body;
      (void)db.run("INSERT INTO objects VALUES(?1,1,?2,?3,0,?1,NULL,'r',0)", {i, "file:" + path, title});
      (void)db.run("INSERT INTO locations(object_id,path,generation,source_id) VALUES(?1,?2,1,1)", {i, path});
      (void)db.run("INSERT INTO location_sources VALUES(?1,1)", {path});
      (void)db.run("INSERT INTO content_revisions(object_id,revision,metadata_revision,title,title_folded,body,"
                   "body_folded,status) VALUES(?1,'r','m',?2,?3,?4,?5,'ready')",
                   {i, title, fold_text(title), body, fold_text(body)});
      (void)db.run("INSERT INTO chunks(id,object_id,revision,ordinal,start_byte,end_byte,text) VALUES(?1,?1,'r',0,0,?2,?3)",
                   {i, static_cast<std::int64_t>(body.size()), body});
    }
    (void)db.exec_batch("COMMIT");
    return n;
  }();
  return *n;
}

void BM_HalvoLexical(benchmark::State& state) {
  Notes& n = notes();
  std::size_t q = 0;
  for (auto _ : state) {
    QueryRequest request;
    // Queries rotate, so the reported time is an average over the three, not the cost of any one.
    request.query = kQueries[q++ % 3];
    // Matches the LIMIT 20 of the bare FTS5 query.
    request.limit = 20;
    auto out = retrieval::retrieve_lexical(n.db.connection, request);
    if (!out) state.SkipWithError(out.error().message.c_str());
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_HalvoLexical)->Unit(benchmark::kMicrosecond);

void BM_BareFts5(benchmark::State& state) {
  Notes& n = notes();
  // Prepared once outside the loop, so only binding and running the statement are timed.
  auto statement = Statement::prepare(n.db.connection,
                                      "SELECT rowid FROM chunks_fts WHERE chunks_fts MATCH ?1 ORDER BY rank LIMIT 20");
  // Same order as kQueries. Double quotes make each word an FTS5 string, and two side by side mean
  // both must occur, in any order.
  const char* match[] = {"\"budget\" \"meeting\"", "\"marble\"", "\"zqxj\""};
  std::size_t q = 0;
  for (auto _ : state) {
    auto rows = statement->execute({std::string(match[q++ % 3])});
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_BareFts5)->Unit(benchmark::kMicrosecond);

void BM_Ripgrep(benchmark::State& state) {
  Notes& n = notes();
  const char* pattern[] = {"budget meeting", "marble", "zqxj"};
  std::size_t q = 0;
  for (auto _ : state) {
    // Lists matching files, ignoring case, taking the pattern literally and stopping at a file's
    // first match. "budget meeting" must therefore appear as adjacent words, which is stricter
    // than the FTS5 query.
    auto run = halvo::run_child({.program = "rg", .args = {"-l", "-i", "-F", "-m", "1", pattern[q++ % 3], n.folder}}, "");
    benchmark::DoNotOptimize(run);
  }
}
BENCHMARK(BM_Ripgrep)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // The status is kept so the temporary folder can be removed before returning it.
  int status = halvo::bench::run_with_ratios(
      argc, argv,
      {{"halvo lexical retrieval / bare FTS5 query", "BM_HalvoLexical", "BM_BareFts5"},
       {"halvo lexical retrieval / rg (a process per query)", "BM_HalvoLexical", "BM_Ripgrep"}});
  std::error_code ignored;
  // Removes the database and the note files together. With an error code passed in, a failed
  // removal does not throw and leaves the exit status as it was.
  std::filesystem::remove_all(notes().base, ignored);
  return status;
}
