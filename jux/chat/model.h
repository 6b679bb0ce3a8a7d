#pragma once
// The harness's model client: one streamed OpenAI-style chat completion per round, over the
// chat clients' HTTP layer (no redirects; plain http only to a loopback host) on the calling
// thread, its server-sent events split by the chat clients' parser.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/json/value.h"
#include "foundation/result.h"
#include "jux/tolv_records/chat_records.h"

namespace halvo::platform::chat {
class StopSignal;
}

namespace jux::chat {

inline constexpr std::chrono::seconds kModelTimeout{180};
inline constexpr std::size_t kRefusalBodyChars = 400;
inline constexpr std::size_t kMaxRefusalBodyBytes = 65'536;
inline constexpr std::size_t kMaxStreamEventBytes = 8'388'608;
inline constexpr std::string_view kToolPrefix = ":Command result from this machine (not typed by the user):\n";

struct ModelReply {
  std::string text;
  halvo::json::Value usage;  // null when the stream carried none
};

struct ModelError {
  bool interrupted = false;
  std::string text;
};

// Runs one model call as the session's model task. A call that ends abnormally (it throws)
// is the failure "model task failed: {reason}", so the turn still ends with its error event.
std::expected<ModelReply, ModelError> run_model_task(const std::function<std::expected<ModelReply, ModelError>()>& call);

class ModelClient {
 public:
  static halvo::Result<std::shared_ptr<ModelClient>> create(std::string base_url, std::string api_key,
                                                            std::string model, std::uint32_t max_tokens);

  // The URL and body of one request, for `messages` (system prompt first).
  std::string completions_url() const;
  std::string request_body(const std::vector<tolv_records::JournalRecord>& messages) const;

  // Streams one completion; every content delta goes to `on_delta` as soon as it is read.
  std::expected<ModelReply, ModelError> stream_completion(const std::vector<tolv_records::JournalRecord>& messages,
                                                          const std::atomic<bool>& interrupt,
                                                          halvo::platform::chat::StopSignal& stop,
                                                          const std::function<void(std::string)>& on_delta) const;

 private:
  std::string base_url_;
  std::string api_key_;
  std::string model_;
  std::uint32_t max_tokens_ = 0;
};

}  // namespace jux::chat
