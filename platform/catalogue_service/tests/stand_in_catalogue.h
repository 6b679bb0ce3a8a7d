#pragma once
// A real catalogue for tests: its sources saved as the Sources side saves them, opened as the
// program opens it (name builds in process, no applications, no watch), its embedding worker the
// loopback llama-server stand-in over a small model file, verified like the real one.

#include <fcntl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "foundation/file_digest.h"
#include "foundation/unique_fd.h"
#include "platform/catalogue/content_schema.h"
#include "platform/catalogue/database.h"
#include "platform/catalogue/tests/names_build_in_process.h"
#include "platform/catalogue_service/catalogue_service.h"
#include "testing/temp_dir.h"

namespace halvo::catalogue_service::testing {

inline std::string digest_of(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  return sha256_hex_of_descriptor(fd.get(), 1ull << 30).value_or("");
}

// Saves `configuration` into the catalogue at `db_path` and opens it; the model file is written
// into `dir`. None when the catalogue did not open (the failure is reported).
inline std::shared_ptr<CatalogueService> open_stand_in_catalogue(
    halvo::testing::TempDir& dir, const std::string& db_path, const records::SourceConfiguration& configuration,
    catalogue::service::NamesBuilder builder = catalogue::service::testing::build_in_process) {
  std::filesystem::create_directories(std::filesystem::path(db_path).parent_path());
  {
    catalogue::sources::SourceService configure;
    configure.database = std::move(*catalogue::schema::open_and_migrate(db_path));
    EXPECT_TRUE(catalogue::content::ensure_content_schema(configure.database.connection));
    auto saved = catalogue::sources::update_source_configuration(configure, configuration, std::nullopt);
    EXPECT_TRUE(saved) << saved.error().message;
    if (configure.watch) configure.watch->stop();
  }
  auto opened = open_catalogue(db_path, {.builder = std::move(builder), .watch = false});
  EXPECT_TRUE(opened) << opened.error().message;
  if (!opened) return nullptr;
  auto service = *opened;
  auto& paths = service->semantic().paths;
  paths.model_path = dir / "model.gguf";
  dir.write("model.gguf", std::string(5000, 'm'));
  paths.model_exists = true;
  paths.model = {5000, digest_of(paths.model_path)};
  paths.worker_path = HALVO_LLAMA_STAND_IN;
  paths.worker_exists = true;
  paths.model_identifier = std::string(catalogue::embedding::kModelPrefix) + paths.model.sha256;
  return service;
}

}  // namespace halvo::catalogue_service::testing
