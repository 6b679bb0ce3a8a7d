// Builds the names snapshot of a generated tree and compares it with plocate's updatedb over
// the same tree on disk. HALVO_NAMES_BENCH_ENTRIES sets the size (default 100,000).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/support/ratio_reporter.h"
#include "foundation/child_process.h"
#include "platform/catalogue/database.h"
#include "platform/catalogue/snapshot.h"

namespace {

using namespace halvo::catalogue;

struct Tree {
  std::string root;
  std::string database;
  std::int64_t entries = 0;
};

const Tree& tree() {
  static Tree t = [] {
    Tree t;
    const char* n = std::getenv("HALVO_NAMES_BENCH_ENTRIES");
    t.entries = n ? std::atoll(n) : 100000;
    char pattern[] = "/tmp/halvo-names-bench-XXXXXX";
    std::string base = ::mkdtemp(pattern);
    t.root = base + "/tree";
    t.database = base + "/object-catalogue.sqlite";
    auto db = schema::open_and_migrate(t.database);
    if (!db) std::abort();
    auto& c = db->connection;
    (void)c.run("INSERT INTO source_state(id,root) VALUES(1,?1)", {t.root});
    (void)c.exec_batch("BEGIN");
    auto object = Statement::prepare(c, "INSERT INTO objects VALUES(?1,1,'f',?2,0,0,NULL,'r',0)");
    auto location = Statement::prepare(c, "INSERT INTO locations(object_id,path,generation,source_id) VALUES(?1,?2,1,1)");
    auto covered = Statement::prepare(c, "INSERT INTO location_sources VALUES(?1,1)");
    for (std::int64_t i = 0; i < t.entries; ++i) {
      std::string dir = t.root + "/d" + std::to_string(i / 100);
      if (i % 100 == 0) std::filesystem::create_directories(dir);
      std::string path = dir + "/Report " + std::to_string(i) + ".txt";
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

void BM_HalvoNamesSnapshot(benchmark::State& state) {
  const Tree& t = tree();
  auto db = schema::open_and_migrate(t.database);
  for (auto _ : state) {
    auto built = snapshot::build_whole_names_snapshot(*db, t.database + ".names", 1);
    if (!built) state.SkipWithError(built.error().message.c_str());
  }
}
BENCHMARK(BM_HalvoNamesSnapshot)->Unit(benchmark::kMillisecond);

void BM_Updatedb(benchmark::State& state) {
  const Tree& t = tree();
  for (auto _ : state) {
    halvo::ChildSpec child_spec{.program = "updatedb",
                          .args = {"-U", t.root, "-o", t.database + ".plocate", "-l", "0"}};
    auto run = halvo::run_child(child_spec, "", {.deadline = std::chrono::minutes(5)});
    if (!run || !run->exit.success()) state.SkipWithError("updatedb failed");
  }
}
BENCHMARK(BM_Updatedb)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  int status = halvo::bench::run_with_ratios(
      argc, argv, {{"halvo names snapshot / updatedb, whole tree", "BM_HalvoNamesSnapshot", "BM_Updatedb"}},
      halvo::bench::Clock::Real);
  std::error_code ignored;
  std::filesystem::remove_all(std::filesystem::path(tree().database).parent_path(), ignored);
  return status;
}
