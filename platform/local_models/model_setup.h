#pragma once
// Installing the models and runtimes of a local model server: download into a private staging
// directory, check exact size and SHA-256, install atomically, and record the digest.

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/result.h"
#include "platform/local_models/model_service.h"

namespace halvo::local_models {

inline constexpr std::size_t kHashReadBytes = 1048576;
inline constexpr long kDownloadConnectTimeoutSeconds = 20;

std::vector<ModelDownload> setup_items(LocalModel kind, const std::filesystem::path& dir,
                                       const ModelCatalogue& catalogue = default_catalogue());
Status prepare_directories(const std::filesystem::path& dir);

// "\r{label:<40} {percent:>5.1f}%  {phase}"
std::string progress_line(const std::string& label, std::uint64_t bytes, std::uint64_t size, const std::string& phase);

// Downloads one item to `.staging/` + file name and verifies it; the staging file stays.
Status download_item(const std::filesystem::path& dir, const ModelDownload& item, const ModelCatalogue& catalogue,
                     std::FILE* out);

Result<std::filesystem::path> unpack_archive(const std::filesystem::path& dir, const std::filesystem::path& archive);

// The whole set-up of one server, with progress on `out`.
Status install(const std::filesystem::path& dir, LocalModel kind, const ModelCatalogue& catalogue = default_catalogue(),
               std::FILE* out = stdout);

}  // namespace halvo::local_models
