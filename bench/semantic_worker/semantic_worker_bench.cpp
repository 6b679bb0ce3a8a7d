// The background embedding of 2,000 notes through the llama-server stand-in, once left alone and
// once with a foreground semantic query every second (each pausing the worker, embedding its
// question and placing the job again), and the ratio of the two: the pauses should cost little.
// The stand-in answers each embedding after HALVO_STAND_IN_DELAY_MS (default 2 ms here), which
// stands in for the model's own time per passage.

#include <benchmark/benchmark.h>
#include <fcntl.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include <fmt/format.h>

#include "bench/support/ratio_reporter.h"
#include "foundation/file_digest.h"
#include "foundation/unique_fd.h"
#include "platform/catalogue/content_schema.h"
#include "platform/catalogue/database.h"
#include "platform/catalogue/tests/names_build_in_process.h"
#include "platform/catalogue_query/retrieval.h"
#include "platform/catalogue_query/service.h"
#include "platform/catalogue_service/catalogue_service.h"

namespace {

namespace cs = halvo::catalogue_service;
namespace cat = halvo::catalogue;
namespace fs = std::filesystem;

constexpr int kNotes = 2000;

std::string digest_of(const std::string& path) {
  halvo::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  return halvo::sha256_hex_of_descriptor(fd.get(), 1ull << 30).value_or("");
}

struct Catalogue {
  std::string base;
  std::shared_ptr<cs::CatalogueService> service;
  std::string model;

  Catalogue() {
    char pattern[] = "/tmp/halvo-semantic-bench-XXXXXX";
    base = ::mkdtemp(pattern);
    const std::string notes = base + "/notes", db = base + "/cache/object-catalogue.sqlite";
    fs::create_directories(notes);
    fs::create_directories(base + "/cache");
    for (int i = 0; i < kNotes; ++i)
      std::ofstream(fmt::format("{}/note-{:04}.md", notes, i)) << fmt::format("Entry {} about gardens and seeds.", i);
    {
      cat::sources::SourceService configure;
      configure.database = std::move(*cat::schema::open_and_migrate(db));
      (void)cat::content::ensure_content_schema(configure.database.connection);
      (void)cat::sources::update_source_configuration(
          configure, {.content_roots = {{notes, halvo::records::SourceKind::note}}}, std::nullopt);
      if (configure.watch) configure.watch->stop();
    }
    service = *cs::open_catalogue(db, {.builder = cat::service::testing::build_in_process,
                                       .watch = false});
    auto& jobs = service->semantic();
    jobs.pressure = [] { return cat::throttle::IndexingPressure{}; };
    auto& paths = jobs.paths;
    paths.model_path = base + "/model.gguf";
    std::ofstream(paths.model_path) << std::string(5000, 'm');
    paths.model_exists = true;
    paths.model = {5000, digest_of(paths.model_path)};
    paths.worker_path = HALVO_LLAMA_STAND_IN;
    paths.worker_exists = true;
    paths.model_identifier = std::string(cat::embedding::kModelPrefix) + paths.model.sha256;
    model = paths.model_identifier;
    while (coverage().chunks < kNotes) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ~Catalogue() {
    service.reset();
    std::error_code ignored;
    fs::remove_all(base, ignored);
  }

  cat::retrieval::Coverage coverage() {
    auto access = service->retrieval_access();
    cat::QueryRequest scope;
    auto counted = cat::retrieval::embedding_coverage(access, scope, model);
    return counted ? *counted : cat::retrieval::Coverage{};
  }
  void forget() {
    auto access = service->retrieval_access();
    std::lock_guard lock(*access.lock);
    (void)access.db->run("DELETE FROM embeddings");
  }
  void place(const cs::SemanticJobToken& token) {
    cs::PlacedJob job{.token = token, .keep_indexing = true};
    job.query.model = model;
    (void)cs::submit_semantic_job(*service, std::move(job));
  }
  // A foreground query as the Sources side runs one, then its job placed again.
  void foreground_query() {
    auto token = cs::begin_semantic_request(*service);
    if (!token) return;
    (void)cs::embed_text(*service, fmt::format("{}gardens", cs::kQueryPrefix), nullptr);
    cs::end_foreground_embedding(*service, true);
    place(*token);
  }
};

// Made at the first benchmark and closed before the program exits: closing the service stops
// the stand-in server it started, which would otherwise outlive the benchmark.
std::unique_ptr<Catalogue>& catalogue_slot() {
  static std::unique_ptr<Catalogue> made;
  return made;
}

Catalogue& catalogue() {
  auto& made = catalogue_slot();
  if (!made) {
    if (!std::getenv("HALVO_STAND_IN_DELAY_MS")) ::setenv("HALVO_STAND_IN_DELAY_MS", "2", 1);
    made = std::make_unique<Catalogue>();
  }
  return *made;
}

void embed_all(benchmark::State& state, bool queries) {
  Catalogue& c = catalogue();
  for (auto _ : state) {
    state.PauseTiming();
    c.forget();
    state.ResumeTiming();
    auto token = cs::begin_semantic_request(*c.service);
    cs::end_foreground_embedding(*c.service, true);
    c.place(*token);
    auto next_query = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (c.coverage().embedded < kNotes) {
      // Counting takes the catalogue lock the worker needs too: looked at sparingly.
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
      if (queries && std::chrono::steady_clock::now() >= next_query) {
        c.foreground_query();
        next_query += std::chrono::seconds(1);
      }
    }
  }
  state.counters["passages_per_s"] = benchmark::Counter(static_cast<double>(kNotes) * state.iterations(),
                                                        benchmark::Counter::kIsRate);
}

void BM_EmbeddingUninterrupted(benchmark::State& state) { embed_all(state, false); }
void BM_EmbeddingWithQueryEverySecond(benchmark::State& state) { embed_all(state, true); }

BENCHMARK(BM_EmbeddingUninterrupted)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_EmbeddingWithQueryEverySecond)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  const int status = halvo::bench::run_with_ratios(
      argc, argv,
      {{"paused by a query every second / uninterrupted (goal at most 1.2)", "BM_EmbeddingWithQueryEverySecond/iterations:1/real_time",
        "BM_EmbeddingUninterrupted/iterations:1/real_time"}});
  catalogue_slot().reset();
  return status;
}
