#pragma once
// A real catalogue with one notes folder, its notes indexed, opened as the program opens it;
// the embedding worker is the loopback llama-server stand-in over a small model file, and the
// indexing pressure is read from a fixture /sys tree the test writes.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "platform/catalogue_query/retrieval.h"
#include "platform/catalogue_query/service.h"
#include "platform/catalogue_service/catalogue_service.h"
#include "platform/catalogue_service/tests/stand_in_catalogue.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"

namespace halvo::catalogue_service::testing {

struct SemanticTree {
  halvo::testing::TempDir dir;
  std::string notes = dir / "notes";
  std::string sys = dir / "sys";
  std::string db_path = dir / "cache/object-catalogue.sqlite";
  std::shared_ptr<CatalogueService> service;

  // `count` notes of one short paragraph each (one chunk per note).
  explicit SemanticTree(int count, std::vector<std::string> file_roots = {},
                        catalogue::service::NamesBuilder builder = catalogue::service::testing::build_in_process) {
    for (int i = 0; i < count; ++i) add_note(i);
    set_pressure({});
    records::SourceConfiguration configuration{.content_roots = {{notes, records::SourceKind::note}}};
    for (auto& root : file_roots) configuration.file_roots.emplace_back(root);
    service = open_stand_in_catalogue(dir, db_path, configuration, std::move(builder));
    if (!service) return;
    service->semantic().pressure = [root = sys] { return catalogue::throttle::indexing_pressure_under(root); };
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
    end_foreground_embedding(*service, true);
    PlacedJob job{.token = *token, .keep_indexing = pending};
    job.query.model = model();
    auto placed = submit_semantic_job(*service, std::move(job));
    EXPECT_TRUE(placed) << placed.error().message;
    return *token;
  }

  SemanticJobStatus status() { return *semantic_status(*service); }
};

}  // namespace halvo::catalogue_service::testing
