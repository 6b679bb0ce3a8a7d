// The Search bar limited to one folder of 20,000 files ("search-folder"), as the panel runs it:
// its first search, which builds the folder's temporary catalogue, and a search again over the
// index kept, each against grep -rl of the same word over the folder (a process per search).
// Twenty of the files carry the word in their names and in their text, so both find the same.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "bench/support/ratio_reporter.h"
#include "foundation/child_process.h"
#include "platform/catalogue/content_schema.h"
#include "platform/catalogue/database.h"
#include "platform/catalogue/tests/names_build_in_process.h"
#include "platform/catalogue_query/service.h"
#include "platform/catalogue_service/catalogue_service.h"
#include "ui/catalogue/panel_search.h"

namespace {

namespace cs = halvo::catalogue_service;
namespace cat = halvo::catalogue;
namespace fs = std::filesystem;

constexpr int kFiles = 20'000;
constexpr int kNamed = 20;
constexpr const char* kWord = "zephyr";

struct Folder {
  std::string base, folder;
  std::shared_ptr<cs::CatalogueService> owner;

  Folder() {
    char pattern[] = "/tmp/halvo-folder-bench-XXXXXX";
    base = ::mkdtemp(pattern);
    folder = base + "/folder";
    for (int i = 0; i < kFiles; ++i) {
      const std::string dir = fmt::format("{}/d{:03}", folder, i / 200);
      if (i % 200 == 0) fs::create_directories(dir);
      if (i % (kFiles / kNamed) == 0)
        std::ofstream(fmt::format("{}/{}-{}.txt", dir, kWord, i)) << fmt::format("{} notes {}\n", kWord, i);
      else
        std::ofstream(fmt::format("{}/file-{}.txt", dir, i)) << fmt::format("ordinary text {}\n", i);
    }
    // The owning catalogue, whose privacy policy the folder's index follows.
    const std::string db = base + "/cache/object-catalogue.sqlite";
    fs::create_directories(base + "/cache");
    {
      cat::sources::SourceService configure;
      configure.database = std::move(*cat::schema::open_and_migrate(db));
      (void)cat::content::ensure_content_schema(configure.database.connection);
      (void)cat::sources::update_source_configuration(configure, {}, std::nullopt);
      if (configure.watch) configure.watch->stop();
    }
    owner = *cs::open_catalogue(db, {.builder = cat::service::testing::build_in_process,
                                     .watch = false});
  }
  ~Folder() {
    owner.reset();
    std::error_code ignored;
    fs::remove_all(base, ignored);
  }
  std::shared_ptr<const halvo::catalogue::CatalogueScope> scope() const {
    auto made = std::make_shared<halvo::catalogue::CatalogueScope>(
        halvo::catalogue::CatalogueScope{halvo::catalogue::LiveScope{owner}});
    // The benchmark runs no folder watch: it measures the search, not the watch's set-up.
    made->directory = std::make_shared<cs::DirectoryIndex>(false);
    return made;
  }
  std::size_t search(const std::shared_ptr<const halvo::catalogue::CatalogueScope>& in) const {
    auto found = halvo::catalogue::run_panel_search(
        {.query = kWord, .scope = in, .cancel = std::make_shared<std::atomic<bool>>(false), .directory = folder});
    return found.rows.size();
  }
};

Folder& folder() {
  static Folder* made = new Folder();
  return *made;
}

void BM_FolderSearchFirst(benchmark::State& state) {
  Folder& f = folder();
  std::size_t rows = 0;
  for (auto _ : state) {
    auto scope = f.scope();
    rows = f.search(scope);
    state.PauseTiming();
    scope.reset();  // the temporary catalogue goes with its scope, outside the timing
    state.ResumeTiming();
  }
  state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_FolderSearchFirst)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_FolderSearchAgain(benchmark::State& state) {
  Folder& f = folder();
  auto scope = f.scope();
  (void)f.search(scope);
  std::size_t rows = 0;
  for (auto _ : state) rows = f.search(scope);
  state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_FolderSearchAgain)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GrepRecursive(benchmark::State& state) {
  Folder& f = folder();
  std::size_t lines = 0;
  for (auto _ : state) {
    auto run = halvo::run_child({.program = "grep", .args = {"-rl", kWord, f.folder}}, "");
    lines = run ? static_cast<std::size_t>(std::count(run->standard_output.begin(), run->standard_output.end(), '\n')) : 0;
  }
  state.counters["files"] = static_cast<double>(lines);
}
BENCHMARK(BM_GrepRecursive)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  int status = halvo::bench::run_with_ratios(
      argc, argv,
      {{"first folder search (builds its index) / grep -rl", "BM_FolderSearchFirst/iterations:3/real_time",
        "BM_GrepRecursive/real_time"},
       // The kept index answers in well under a millisecond: the ratio reads better the other way.
       {"grep -rl / folder search again over its kept index", "BM_GrepRecursive/real_time",
        "BM_FolderSearchAgain/real_time"}});
  delete &folder();
  return status;
}
