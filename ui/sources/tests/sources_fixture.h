#pragma once
// A real catalogue for the Sources panel's tests: two file-name folders and one notes folder
// configured as the Sources side saves them, opened as the program opens it, its notes indexed;
// the embedding worker is the loopback llama-server stand-in over a small model file.

#include <fcntl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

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

namespace halvo::sources::testing {

inline std::string digest_of(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  return sha256_hex_of_descriptor(fd.get(), 1ull << 30).value_or("");
}

struct SourcesTree {
  halvo::testing::TempDir dir;
  std::string files = dir / "files";
  std::string more = dir / "more";
  std::string notes = dir / "notes";
  std::string db_path = dir / "cache/object-catalogue.sqlite";
  std::shared_ptr<catalogue_service::CatalogueService> service;

  // `notes_count` notes of one short paragraph each; note 0 mentions the harbour.
  std::string snippets = dir / "snippets";
  // `snippet_files` (name, text) make a snippets folder beside the notes, later ones newer.
  explicit SourcesTree(int notes_count = 2, std::vector<std::pair<std::string, std::string>> snippet_files = {}) {
    // Each snippet a minute newer than the one listed before it.
    const auto first = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
    for (std::size_t i = 0; i < snippet_files.size(); ++i) {
      dir.write("snippets/" + snippet_files[i].first, snippet_files[i].second);
      std::filesystem::last_write_time(dir / ("snippets/" + snippet_files[i].first),
                                       first + std::chrono::minutes(static_cast<int>(i)));
    }
    dir.write("files/report.txt", "figures\n");
    dir.write("more/other.txt", "other\n");
    dir.write("notes/harbour.md", "The ferry leaves the harbour at dawn.");
    for (int i = 1; i < notes_count; ++i)
      dir.write(fmt::format("notes/note-{:03}.md", i), fmt::format("Entry {} about gardens and seeds.", i));
    std::filesystem::create_directories(dir / "cache");
    {
      catalogue::sources::SourceService configure;
      configure.database = std::move(*catalogue::schema::open_and_migrate(db_path));
      EXPECT_TRUE(catalogue::content::ensure_content_schema(configure.database.connection));
      records::SourceConfiguration configuration{.file_roots = {files, more},
                                                 .content_roots = {{notes, records::SourceKind::note}}};
      if (!snippet_files.empty()) configuration.content_roots.push_back({snippets, records::SourceKind::snippet});
      auto saved = catalogue::sources::update_source_configuration(configure, configuration, std::nullopt);
      EXPECT_TRUE(saved) << saved.error().message;
      if (configure.watch) configure.watch->stop();
    }
    auto opened = catalogue_service::open_catalogue(
        db_path, {.builder = catalogue::service::testing::build_in_process, .applications = false, .watch = false});
    EXPECT_TRUE(opened) << opened.error().message;
    if (!opened) return;
    service = *opened;
    // The stand-in worker over a small model file, verified like the real one.
    auto& paths = service->semantic().paths;
    paths.model_path = dir / "model.gguf";
    dir.write("model.gguf", std::string(5000, 'm'));
    paths.model_exists = true;
    paths.model = {5000, digest_of(paths.model_path)};
    paths.worker_path = HALVO_LLAMA_STAND_IN;
    paths.worker_exists = true;
    paths.worker = {std::filesystem::file_size(paths.worker_path), digest_of(paths.worker_path)};
    paths.model_identifier = std::string(catalogue::embedding::kModelPrefix) + paths.model.sha256;
    const auto expected = static_cast<std::size_t>(notes_count) + snippet_files.size();
    EXPECT_TRUE(halvo::testing::wait_for([&] { return indexed() >= expected; },
                                         std::chrono::seconds(60)));
    // The two file-name folders are built apart from the notes; the inventory counts their files.
    EXPECT_TRUE(halvo::testing::wait_for([&] { return named_files() >= 2; }, std::chrono::seconds(60)));
    // The pass that open asked for may still be going when its last row is ready; a file a test
    // changes after this must not be picked up by it.
    EXPECT_TRUE(service->wait_content_pass(1, nullptr));
  }
  std::uint64_t named_files() {
    auto list = catalogue_service::source_states(*service);
    std::uint64_t files = 0;
    if (list)
      for (const auto& row : list->rows)
        if (row.names_enabled) files += row.objects;
    return files;
  }
  std::size_t indexed() {
    auto access = service->retrieval_access();
    std::lock_guard lock(*access.lock);
    auto rows = access.db->query("SELECT count(*) FROM content_revisions WHERE status='ready'");
    if (!rows || rows->empty()) return 0;
    const auto* n = std::get_if<std::int64_t>(&(*rows)[0][0]);
    return n ? static_cast<std::size_t>(*n) : 0;
  }
};

}  // namespace halvo::sources::testing
