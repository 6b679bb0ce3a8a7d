#pragma once
// A real catalogue with one notes folder, its notes indexed, opened as the program opens it;
// the embedding worker is the loopback llama-server stand-in over a small model file, and the
// indexing pressure is read from a fixture /sys tree the test writes.

#include <fcntl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "foundation/file_digest.h"
#include "foundation/unique_fd.h"
#include "platform/catalogue/content_schema.h"
#include "platform/catalogue/database.h"
#include "platform/catalogue/tests/names_build_in_process.h"
#include "platform/catalogue_query/retrieval.h"
#include "platform/catalogue_query/service.h"
#include "platform/catalogue_service/catalogue_service.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"

namespace halvo::catalogue_service::testing {

inline std::string digest_of(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  return sha256_hex_of_descriptor(fd.get(), 1ull << 30).value_or("");
}

struct SemanticTree {
  halvo::testing::TempDir dir;
  std::string notes = dir / "notes";
  std::string sys = dir / "sys";
  std::string db_path = dir / "cache/object-catalogue.sqlite";
  std::shared_ptr<CatalogueService> service;

  // `count` notes of one short paragraph each (one chunk per note).
  explicit SemanticTree(int count, std::vector<std::string> file_roots = {}) {
    for (int i = 0; i < count; ++i) add_note(i);
    std::filesystem::create_directories(dir / "cache");
    set_pressure({});
    {
      catalogue::sources::SourceService configure;
      configure.database = std::move(*catalogue::schema::open_and_migrate(db_path));
      EXPECT_TRUE(catalogue::content::ensure_content_schema(configure.database.connection));
      records::SourceConfiguration configuration{.content_roots = {{notes, records::SourceKind::note}}};
      for (auto& root : file_roots) configuration.file_roots.emplace_back(root);
      auto saved = catalogue::sources::update_source_configuration(configure, configuration, std::nullopt);
      EXPECT_TRUE(saved) << saved.error().message;
      if (configure.watch) configure.watch->stop();
    }
    auto opened = open_catalogue(db_path, {.builder = catalogue::service::testing::build_in_process,
                                           .applications = false, .watch = false});
    EXPECT_TRUE(opened) << opened.error().message;
    if (!opened) return;
    service = *opened;
    auto& jobs = service->semantic();
    jobs.pressure = [root = sys] { return catalogue::throttle::indexing_pressure_under(root); };
    auto& paths = jobs.paths;
    paths.model_path = dir / "model.gguf";
    dir.write("model.gguf", std::string(5000, 'm'));
    paths.model_exists = true;
    paths.model = {5000, digest_of(paths.model_path)};
    paths.worker_path = HALVO_LLAMA_STAND_IN;
    paths.worker_exists = true;
    paths.worker = {std::filesystem::file_size(paths.worker_path), digest_of(paths.worker_path)};
    paths.model_identifier = std::string(catalogue::embedding::kModelPrefix) + paths.model.sha256;
    EXPECT_TRUE(halvo::testing::wait_for([&] { return coverage().chunks >= static_cast<std::uint64_t>(count); },
                                         std::chrono::seconds(60)));
    EXPECT_TRUE(service->wait_content_pass(1, nullptr));
  }

  void add_note(int i) const {
    // Lengths that differ note to note give the stand-in's vectors their spread.
    dir.write(fmt::format("notes/note-{:03}.md", i),
              fmt::format("Entry {:03} about gardens, seeds and the harbour{}", i, std::string(i % 5, '!')));
  }

  // Replaces the fixture /sys tree with these files (paths relative to it).
  void set_pressure(const std::map<std::string, std::string>& files) const {
    std::filesystem::remove_all(sys);
    std::filesystem::create_directories(sys + "/class/power_supply");
    for (const auto& [path, text] : files) dir.write("sys/" + path, text + "\n");
  }

  const std::string& model() { return service->semantic().paths.model_identifier; }

  catalogue::retrieval::Coverage coverage() {
    auto access = service->retrieval_access();
    catalogue::QueryRequest scope;
    auto counted = catalogue::retrieval::embedding_coverage(access, scope, model());
    return counted ? *counted : catalogue::retrieval::Coverage{};
  }

  void forget_embeddings() {
    auto access = service->retrieval_access();
    std::lock_guard lock(*access.lock);
    EXPECT_TRUE(access.db->run("DELETE FROM embeddings"));
  }

  // What the Sources side does after a semantic question: a new generation, then the job.
  SemanticJobToken submit(bool pending) {
    auto token = begin_semantic_request(*service);
    EXPECT_TRUE(token) << token.error().message;
    finish_semantic_request(*service, false);
    PlacedJob job{.token = *token, .keep_indexing = pending};
    job.query.model = model();
    auto placed = run_semantic_worker(*service, std::move(job));
    EXPECT_TRUE(placed) << placed.error().message;
    return *token;
  }

  SemanticJobStatus status() { return *semantic_job_status(*service); }
};

}  // namespace halvo::catalogue_service::testing
