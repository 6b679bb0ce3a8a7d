#pragma once
// A real catalogue for the Sources panel's tests: two file-name folders and one notes folder
// configured as the Sources side saves them, opened as the program opens it, its notes indexed;
// the embedding worker is the loopback llama-server stand-in over a small model file.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/catalogue_query/retrieval.h"
#include "platform/catalogue_query/service.h"
#include "platform/catalogue_service/source_operations.h"
#include "platform/catalogue_service/catalogue_service.h"
#include "platform/catalogue_service/tests/stand_in_catalogue.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"

namespace halvo::sources::testing {

using catalogue_service::testing::digest_of;

struct SourcesTree {
  halvo::testing::TempDir dir;
  std::string files = dir / "files";
  std::string more = dir / "more";
  std::string notes = dir / "notes";
  std::string db_path = dir / "cache/object-catalogue.sqlite";
  std::shared_ptr<catalogue_service::CatalogueService> service;

  // `notes_count` notes of one short paragraph each; note 0 mentions the harbour, the others
  // end with `note_ending`.
  std::string snippets = dir / "snippets";
  // `snippet_files` (name, text) make a snippets folder beside the notes, later ones newer.
  explicit SourcesTree(int notes_count = 2, std::vector<std::pair<std::string, std::string>> snippet_files = {},
                       const std::string& note_ending = "") {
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
      dir.write(fmt::format("notes/note-{:03}.md", i), fmt::format("Entry {} about gardens and seeds.{}", i, note_ending));
    records::SourceConfiguration configuration{.file_roots = {files, more},
                                               .content_roots = {{notes, records::SourceKind::note}}};
    if (!snippet_files.empty()) configuration.content_roots.push_back({snippets, records::SourceKind::snippet});
    service = catalogue_service::testing::open_stand_in_catalogue(dir, db_path, configuration);
    if (!service) return;
    const auto expected = static_cast<std::size_t>(notes_count) + snippet_files.size();
    EXPECT_TRUE(halvo::testing::wait_for([&] { return indexed() >= expected; },
                                         std::chrono::seconds(60)));
    // The two file-name folders are built apart from the notes; the inventory counts their files.
    EXPECT_TRUE(halvo::testing::wait_for([&] { return named_files() >= 2; }, std::chrono::seconds(60)));
    // The pass that open asked for may still be going when its last row is ready; a file a test
    // changes after this must not be picked up by it.
    EXPECT_TRUE(service->wait_content_pass(1, nullptr));
    // The names build publishes its first snapshot on its own time; a panel shown before that
    // would see the catalogue change under it and retrieve again, clearing the message a test
    // reads. The refresh returns once the names writer and the content queue are idle.
    EXPECT_TRUE(catalogue_service::refresh_content_status(*service, nullptr));
  }
  std::uint64_t named_files() {
    std::lock_guard lock(service->sources().lock);
    return catalogue::sources::count_content_kind(service->sources(), "file").value_or(0);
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
