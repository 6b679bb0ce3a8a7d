#pragma once
// The client side of the local model servers: where their service records live, how a record is
// read, and the minimal loopback HTTP/1.1 exchange every request to a server goes through.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/json/record.h"
#include "foundation/result.h"
#include "foundation/unique_fd.h"

namespace halvo::local_models {

inline constexpr std::string_view kSpeechSchema = "halvo.speech-model.v1";
inline constexpr std::string_view kLocalModelSchema = "halvo.local-model.v1";
inline constexpr std::string_view kSpeechRecordName = "speech-model.json";
inline constexpr std::string_view kLocalModelRecordName = "local-model.json";
// Where a record is written before it is renamed over its name.
inline constexpr std::string_view kSpeechRecordStaging = "speech-model.json.tmp";
inline constexpr std::string_view kLocalModelRecordStaging = "local-model.json.tmp";
inline constexpr std::string_view kLoopbackEndpointPrefix = "http://127.0.0.1:";
inline constexpr std::string_view kMultipartBoundary = "halvovoiceboundary7f3a";

// A record is a few hundred bytes; anything larger is not one of ours.
inline constexpr std::size_t kMaxServiceRecordBytes = 4096;
// Replies of local servers are small JSON documents; a probe reads a status line.
inline constexpr std::size_t kMaxProbeReplyBytes = 64 * 1024;
inline constexpr std::size_t kMaxReplyBytes = 1024 * 1024;
inline constexpr int kProbeTimeoutSeconds = 2;

struct ServiceRecord {
  std::string schema;
  std::uint32_t pid = 0;
  std::uint16_t port = 0;
  std::string model;
  std::string modelSHA256;
  std::string endpoint;
  std::string startedAt;
  friend bool operator==(const ServiceRecord&, const ServiceRecord&) = default;
};

constexpr auto json_table(std::type_identity<ServiceRecord>) {
  using namespace halvo::json;
  return record<ServiceRecord>("ServiceRecord", lenient, required("schema", &ServiceRecord::schema),
                               required("pid", &ServiceRecord::pid), required("port", &ServiceRecord::port),
                               required("model", &ServiceRecord::model),
                               required("modelSHA256", &ServiceRecord::modelSHA256),
                               required("endpoint", &ServiceRecord::endpoint),
                               required("startedAt", &ServiceRecord::startedAt));
}

// The operating system's message for an error number, then " (os error N)".
std::string os_error(int error);
// Opens (creating it private, never through a link) and exclusively locks a lock file; the
// lock lasts as long as the descriptor.
Result<UniqueFd> lock_file(const std::filesystem::path& path);

// The directory of the service records as the environment names it (never fails, creates nothing).
std::filesystem::path state_dir();

// A regular record file within kMaxServiceRecordBytes, with the expected schema and a loopback
// endpoint; none otherwise.
std::optional<ServiceRecord> read_service_record(const std::filesystem::path& path, std::string_view expected_schema);

struct HttpResponse {
  std::uint16_t status = 0;
  std::string body;
};

struct HttpRequest {
  std::uint16_t port = 0;  // always to 127.0.0.1
  std::string method;
  std::string path;
  std::optional<std::string> content_type;
  std::string body;
  int timeout_seconds = 2;
  std::size_t max_reply_bytes = kMaxReplyBytes;
};

// One HTTP/1.1 exchange with "Connection: close"; connect bounded by one second, each read and
// write by the time-out, the reply by max_reply_bytes.
Result<HttpResponse> http_request(const HttpRequest& request);

// The reply framing alone (status line, chunked coding); "malformed HTTP response" otherwise.
Result<HttpResponse> parse_http_reply(std::string_view reply);

// The multipart body of a transcription request.
std::string transcription_body(std::string_view wav, std::string_view prompt);

// POST /inference; the recognised text with its words joined by single spaces.
Result<std::string> transcribe(std::uint16_t port, std::string_view wav, std::string_view prompt, int timeout_seconds);

// True when the process listening on 127.0.0.1:port is `pid` and belongs to this user: the
// listening socket's inode (from /proc/net/tcp) is among that process's descriptors. Any
// process of another user that took over a stale port is refused.
bool port_belongs_to(std::uint16_t port, std::uint32_t pid);

// The records with a live server of ours behind them.
std::optional<ServiceRecord> speech_service_status();
std::optional<ServiceRecord> local_model_status();

}  // namespace halvo::local_models

// The names the dictation pipeline's callers know the client by.
namespace halvo::voice_core {
namespace service = ::halvo::local_models;
}  // namespace halvo::voice_core
