#pragma once
// The two local model servers: where their models and runtimes live, the fixed catalogue, how a
// server is started, found again, verified as ours and stopped, and its service record file.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/result.h"
#include "platform/local_models/service_client.h"

namespace halvo::local_models {

enum class LocalModel : std::uint8_t { Dictation = 0, Speech = 1 };
enum class ItemKind : std::uint8_t { Model = 0, LlamaArchive = 1, WhisperSource = 2 };

inline constexpr std::string_view kWhisperVersion = "1.9.5";
inline constexpr std::string_view kLlamaBuild = "b12119";
inline constexpr std::string_view kSpeechModelFile = "ggml-base.en-q5_1.bin";
inline constexpr std::string_view kDictationModelFile = "Qwen3-1.7B-Q4_K_M.gguf";
inline constexpr std::string_view kWhisperRuntime = "runtime/whisper-1.9.5/whisper-server";
inline constexpr std::string_view kLlamaRuntime = "runtime/llama-b12119/llama-server";
inline constexpr std::string_view kReceiptName = "receipt.json";
inline constexpr std::uint16_t kFallbackPort = 18181;
inline constexpr std::uint64_t kMaxModelBytes = 8ull << 30;

inline constexpr std::string_view kNotSetUp = "The on-device model is not set up yet.";
inline constexpr std::string_view kWhisperUnavailable = "whisper-server is unavailable";
inline constexpr std::string_view kDidNotStart = "The on-device model service did not start.";

struct ModelDownload {
  std::string label;
  std::string file_name;
  std::string url;
  std::string sha256;  // 64 lowercase hex digits
  std::uint64_t size = 0;
  ItemKind kind = ItemKind::Model;
};

// The download catalogue. Built in; tests hand in their own (plain http only to 127.0.0.1).
struct ModelCatalogue {
  ModelDownload speech_model;
  ModelDownload whisper_source;
  ModelDownload dictation_model;
  ModelDownload llama_archive;
  bool allow_loopback_http = false;

  const ModelDownload& model_of(LocalModel kind) const {
    return kind == LocalModel::Speech ? speech_model : dictation_model;
  }
};

const ModelCatalogue& default_catalogue();

// How a start waits; the health wait is a parameter so tests need not wait 90 s.
struct StartOptions {
  std::chrono::milliseconds health_deadline{90'000};
  std::chrono::milliseconds health_interval{250};
};

std::string_view model_name(LocalModel kind);  // "speech", "dictation"
std::string_view record_name(LocalModel kind);
std::string_view record_schema(LocalModel kind);

// XDG_DATA_HOME/halvo/models, or HOME/.local/share/halvo/models; never fails.
std::filesystem::path models_dir();
inline std::filesystem::path models_directory() { return models_dir(); }

std::optional<std::filesystem::path> whisper_server_path(const std::filesystem::path& dir);
std::filesystem::path llama_server_path(const std::filesystem::path& dir);

// The receipt: file name (or runtime path) to SHA-256, in stored order.
using Receipt = std::vector<std::pair<std::string, std::string>>;
Receipt read_receipt(const std::filesystem::path& dir);
std::string encode_receipt(const Receipt& receipt);
Status write_receipt(const std::filesystem::path& dir, const Receipt& receipt);
Status record_in_receipt(const std::filesystem::path& dir, const std::string& key, const std::string& digest);

// A model counts as installed when its file has the catalogue's size and the receipt holds the
// catalogue's digest for it; a runtime when it is present (its archive was checked before it was
// installed).
bool model_file_installed(const std::filesystem::path& dir, const ModelDownload& model);
bool model_installed(const std::filesystem::path& dir, LocalModel kind, const ModelCatalogue& catalogue = default_catalogue());
inline bool is_model_installed(const std::filesystem::path& dir, LocalModel kind) { return model_installed(dir, kind); }

// A regular file, following symbolic links.
bool regular_file_at(const std::filesystem::path& path);

// The state directory's record file of the kind (never fails, creates nothing).
std::filesystem::path service_record_path(LocalModel kind);

// GET "/" (speech) or "/health" (dictation) within 2 s; true only on status 200.
bool probe_health(std::uint16_t port, LocalModel kind);

// The record when it is readable, its server is ours (listening socket of the recorded process)
// and healthy.
std::optional<ServiceRecord> load_running_record(LocalModel kind);

// True when `pid` is still a server of this kind started for `port`: owned by this user,
// running the kind's runtime with "--port" and the port.
bool is_our_server(std::uint32_t pid, LocalModel kind, std::uint16_t port);

Result<ServiceRecord> start_local_server(const std::filesystem::path& dir, LocalModel kind,
                                         const ModelCatalogue& catalogue = default_catalogue(),
                                         const StartOptions& options = {});

Status write_service_record(LocalModel kind, const ServiceRecord& record);
std::string encode_service_record(const ServiceRecord& record);
std::string format_started_at(std::chrono::system_clock::time_point when);

// SIGTERM when pid > 0.
void terminate_process(std::uint32_t pid);

enum class StopOutcome : std::uint8_t { Stopped, NotRunning };
// Reads the record (no health probe); signals the server only when it is verifiably still that
// server (through a process descriptor taken before the check); deletes the record.
StopOutcome stop_recorded_server(LocalModel kind);

}  // namespace halvo::local_models

namespace halvo {
namespace model_service = local_models;
namespace model_setup = local_models;
}  // namespace halvo
