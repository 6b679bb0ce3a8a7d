#pragma once
// A real catalogue over a temporary tree: a files root with a PDF and a text file, a notes root
// with one note, configured as the Sources side saves it and opened as the program opens it.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/catalogue/content_schema.h"
#include "platform/catalogue/database.h"
#include "platform/catalogue/tests/names_build_in_process.h"
#include "platform/catalogue_query/service.h"
#include "testing/temp_dir.h"
#include "ui/catalogue/panel_search.h"

namespace halvo::catalogue {

// A catalogue over a files root and a notes root, configured as the Sources side saves it.
struct Tree {
  halvo::testing::TempDir dir;
  std::string files = dir / "files";
  std::string notes = dir / "notes";
  std::string db_path = dir / "cache/object-catalogue.sqlite";
  std::shared_ptr<const CatalogueScope> scope;
  Tree() {
    dir.write("files/report-2024.pdf", "%PDF-1.4\n");
    dir.write("files/holiday.txt", "sun\n");
    dir.write("notes/minutes.md", "# Minutes\n\nThe quarterly report is due on Friday.\n");
    std::filesystem::create_directories(dir / "cache");
    {
      sources::SourceService service;
      service.database = std::move(*schema::open_and_migrate(db_path));
      EXPECT_TRUE(content::ensure_content_schema(service.database.connection));
      auto saved = sources::update_source_configuration(
          service, {.file_roots = {files}, .content_roots = {{notes, records::SourceKind::note}}}, std::nullopt);
      EXPECT_TRUE(saved) << saved.error().message;
      if (service.watch) service.watch->stop();
    }
    auto opened = catalogue_service::open_catalogue(
        db_path, {.builder = service::testing::build_in_process, .watch = false});
    EXPECT_TRUE(opened) << opened.error().message;
    if (opened) scope = std::make_shared<CatalogueScope>(CatalogueScope{LiveScope{*opened}});
  }
  // A search as the panel runs it after its watcher saw the catalogue move.
  PanelSearchResult search(const std::string& text) {
    if (scope) scope->live()->sync_changes();
    return run_panel_search({.query = text, .scope = scope, .cancel = std::make_shared<std::atomic<bool>>(false)});
  }
};

inline bool has(const PanelSearchResult& r, std::string_view kind, const std::string& path) {
  for (const auto& row : r.rows)
    if (row_kind(row) == kind && row_path(row) == path) return true;
  return false;
}

}  // namespace halvo::catalogue
