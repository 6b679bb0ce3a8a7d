#pragma once
// The installation of the semantic model: from a file the user has or from the download
// address, streamed through a private staging file in the model's folder while its size and
// SHA-256 are checked, then published under its final name by a hard link that never replaces
// a file already there, beside the model's licence text.

#include <cstdint>
#include <optional>
#include <string>

#include "foundation/result.h"
#include "platform/catalogue_embedding/embedding.h"
#include "platform/catalogue_query/records.h"

namespace halvo::sources {

inline constexpr std::size_t kModelCopyBlock = 32'768;
inline constexpr auto kModelConnectTimeout = std::chrono::seconds(20);
inline constexpr auto kModelTransferTimeout = std::chrono::seconds(300);

struct ModelInstallRequest {
  std::optional<std::string> local_path;  // none: download
  friend bool operator==(const ModelInstallRequest&, const ModelInstallRequest&) = default;
};

struct ModelInstallReceipt {
  std::string model_path;
  std::string digest;
  std::uint64_t size = 0;
  bool installed = false;  // false: a verified model was already in place
  bool worker_present = false;
};

// Where the model comes from and what it must be. The program uses the build's; a test build
// gives its own (a loopback host serving a small fixture), and only that one may use plain
// http, and only to 127.0.0.1.
struct ModelSource {
  std::string url;
  std::uint64_t size = 0;
  std::string sha256;
  bool loopback_http = false;
};
ModelSource packaged_model_source(const catalogue::embedding::EmbeddingModelPaths& paths);

Result<ModelInstallReceipt> install_semantic_model(const ModelInstallRequest& request,
                                                   const catalogue::embedding::EmbeddingModelPaths& paths,
                                                   const ModelSource& source, const catalogue::CancelFlag& cancel);

}  // namespace halvo::sources
