#pragma once
// The local embedding worker: a verified llama-server started as a private loopback child that
// turns one text at a time into the 384 floats of the verified BGE small model.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/json/value.h"
#include "foundation/result.h"
#include "foundation/unique_fd.h"

namespace halvo::catalogue::embedding {

inline constexpr std::size_t kDimensions = 384;
inline constexpr std::size_t kMaxInputBytes = 2'097'152;
inline constexpr std::size_t kMaxReplyBytes = 1'048'576;
inline constexpr std::size_t kModelReadBlock = 32'768;
inline constexpr auto kStartupDeadline = std::chrono::seconds(30);
inline constexpr auto kReadinessProbe = std::chrono::milliseconds(500);
inline constexpr auto kReadinessPoll = std::chrono::milliseconds(50);
inline constexpr auto kSlotPoll = std::chrono::milliseconds(1);
inline constexpr const char* kModelFileName = "bge-small-en-v1.5-q8_0.gguf";
inline constexpr const char* kModelPrefix = "bge-small-en-v1.5-q8_0@";
inline constexpr const char* kLlamaVersion = "b12119";

// What a file must be before it is used: a regular file of exactly this size and digest.
struct FileManifest {
  std::uint64_t size = 0;
  std::string sha256;  // 64 lowercase hexadecimal digits
};

struct EmbeddingModelPaths {
  std::string model_path;
  bool model_exists = false;
  std::string worker_path;
  bool worker_exists = false;
  std::string model_identifier;
  FileManifest model;
  std::string model_download;
  std::string worker_guide;
  // How long a started worker may take to answer its health check before it is killed.
  std::chrono::milliseconds startup_deadline = kStartupDeadline;
};

// From HALVO_EMBEDDING_MODEL / HALVO_EMBEDDING_WORKER, else the models directory.
EmbeddingModelPaths model_paths();
std::string models_directory();

using Cancel = const std::atomic<bool>*;

Status verify_model_file(const std::string& path, const FileManifest& expected, Cancel cancel);

struct HttpRequest {
  std::string url;
  std::string api_key;
  std::optional<std::string> body;  // POST when present, else GET
  std::chrono::milliseconds timeout{20'000};
};
// The parsed JSON of a 2xx reply of at most one MiB.
Result<json::Value> post_json_bounded(const HttpRequest& request);
// Only the status of a GET (for the readiness probe).
Result<long> http_status(const HttpRequest& request);

struct ReservedPort {
  UniqueFd socket;
  std::uint16_t port = 0;
};
Result<ReservedPort> reserve_loopback_port();
Result<std::string> create_worker_directory(const std::string& prefix);

class EmbeddingWorker {
 public:
  EmbeddingWorker(std::string base_url, std::string api_key, std::string directory, pid_t pid)
      : base_url_(std::move(base_url)), api_key_(std::move(api_key)), directory_(std::move(directory)), pid_(pid) {}
  ~EmbeddingWorker();
  EmbeddingWorker(const EmbeddingWorker&) = delete;
  EmbeddingWorker& operator=(const EmbeddingWorker&) = delete;

  const std::string& base_url() const { return base_url_; }
  const std::string& api_key() const { return api_key_; }
  const std::string& directory() const { return directory_; }
  pid_t pid() const { return pid_; }
  bool exited();  // reaps it when it has
  Status stop();

 private:
  std::string base_url_, api_key_, directory_;
  pid_t pid_;
  bool reaped_ = false;
};

struct EmbeddingModelSlot {
  std::mutex lock;
  std::unique_ptr<EmbeddingWorker> worker;
};

Status stop_embedding_worker(EmbeddingWorker& worker);

// One text to its vector, starting the worker when the slot is empty.
Result<std::vector<float>> run_embedding_worker(EmbeddingModelSlot& slot, const std::string& text, Cancel cancel);
Result<std::vector<float>> run_embedding_worker(EmbeddingModelSlot& slot, const std::string& text, Cancel cancel,
                                                const EmbeddingModelPaths& paths);

}  // namespace halvo::catalogue::embedding
