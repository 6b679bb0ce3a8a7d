#include "jux/chat/model.h"

#include "foundation/http/curl_library.h"
#include "foundation/http/http_transport.h"
#include "foundation/http/stop_signal.h"
#include "jux/chat/parse.h"
#include "jux/chat/protocol.h"

namespace jux::chat {
namespace {

namespace http = halvo::http;
using halvo::json::Value;

// The stream is read line by line: every "data:" line is one piece of the reply by itself, so
// a piece is never held back waiting for a blank line the service may not send.
class CompletionSink final : public http::ResponseSink {
 public:
  CompletionSink(const std::atomic<bool>& interrupt, const std::function<void(std::string)>& on_delta)
      : interrupt_(interrupt), on_delta_(on_delta) {}

  bool on_response(const http::Response& response) override {
    status_ = response.status;
    return true;
  }

  bool on_body(std::string_view chunk) override {
    if (interrupt_.load()) {
      interrupted_ = true;
      return false;
    }
    if (status_ < 200 || status_ > 299) {
      std::size_t room = kMaxRefusalBodyBytes - std::min(kMaxRefusalBodyBytes, error_body_.size());
      error_body_.append(chunk.substr(0, room));
      return error_body_.size() < kMaxRefusalBodyBytes;
    }
    // Bytes, not text, are kept until a line is whole: a character cut between two chunks is
    // decoded once both halves are here.
    buffer_.append(chunk);
    std::size_t start = 0;
    for (std::size_t end; !done_ && (end = buffer_.find('\n', start)) != std::string::npos; start = end + 1)
      take_line(std::string_view(buffer_).substr(start, end - start));
    buffer_.erase(0, done_ ? buffer_.size() : start);
    if (done_) return false;
    if (buffer_.size() > kMaxStreamEventBytes) {
      failure_ = "a stream line exceeds " + std::to_string(kMaxStreamEventBytes) + " bytes";
      return false;
    }
    return true;
  }

  // The end of the body completes the reply, its last line included.
  void finish() {
    if (!done_ && !buffer_.empty()) take_line(buffer_);
    buffer_.clear();
  }

  void take_line(std::string_view bytes) {
    std::string line = decode_utf8_lossy(bytes);
    std::string_view text = trim_unicode(line);
    if (!text.starts_with("data:")) return;
    text = trim_unicode(text.substr(5));
    if (text == "[DONE]") {
      done_ = true;
      return;
    }
    auto parsed = halvo::json::parse(text);
    if (!parsed || !parsed->is_object()) return;
    if (const Value* usage = parsed->find("usage")) reply_.usage = *usage;
    const Value* choices = parsed->find("choices");
    if (!choices || !choices->is_array()) return;
    for (const Value& choice : choices->as_array()) {
      const Value* delta = choice.find("delta");
      const Value* content = delta ? delta->find("content") : nullptr;
      if (!content || !content->is_string()) continue;
      reply_.text.append(content->as_string());
      on_delta_(content->as_string());
    }
  }

  const std::atomic<bool>& interrupt_;
  const std::function<void(std::string)>& on_delta_;
  std::string buffer_;
  long status_ = 0;
  bool interrupted_ = false;
  bool done_ = false;
  std::string error_body_;
  std::optional<std::string> failure_;
  ModelReply reply_;
};

}  // namespace

std::expected<ModelReply, ModelError> run_model_task(const std::function<std::expected<ModelReply, ModelError>()>& call) {
  try {
    return call();
  } catch (const std::exception& error) {
    return std::unexpected(ModelError{false, std::string("model task failed: ") + error.what()});
  } catch (...) {
    return std::unexpected(ModelError{false, "model task failed: unknown error"});
  }
}

halvo::Result<std::shared_ptr<ModelClient>> ModelClient::create(std::string base_url, std::string api_key,
                                                                std::string model, std::uint32_t max_tokens) {
  if (auto tls = http::tls_support(); !tls) return halvo::fail("TLS initialization failed: " + tls.error().message);
  auto probe = http::Runtime::create();
  if (!probe) return halvo::fail("HTTP initialization failed: " + probe.error().message);
  auto client = std::make_shared<ModelClient>();
  while (base_url.ends_with('/')) base_url.pop_back();
  client->base_url_ = std::move(base_url);
  client->api_key_ = std::move(api_key);
  client->model_ = std::move(model);
  client->max_tokens_ = max_tokens;
  return client;
}

std::string ModelClient::completions_url() const {
  std::string url = base_url_;
  while (url.ends_with('/')) url.pop_back();
  if (url.ends_with("/completions")) return url;
  if (url.ends_with("/native-chat")) return url + "/completions";
  return url + "/chat/completions";
}

std::string ModelClient::request_body(const std::vector<tolv_records::JournalRecord>& messages) const {
  Value::Array list;
  for (const auto& message : messages) {
    bool tool = message.role == "tool";
    list.push_back(Value::object({{"role", tool ? std::string("user") : message.role},
                                  {"content", tool ? std::string(kToolPrefix) + message.content : message.content}}));
  }
  Value body = Value::object({{"model", model_},
                              {"messages", Value(std::move(list))},
                              {"temperature", Value(0.2)},
                              {"max_tokens", Value(std::uint64_t{max_tokens_})},
                              {"stream", true},
                              {"stream_options", Value::object({{"include_usage", true}})}});
  return halvo::json::write(body).value_or("{}");
}

std::expected<ModelReply, ModelError> ModelClient::stream_completion(
    const std::vector<tolv_records::JournalRecord>& messages, const std::atomic<bool>& interrupt,
    halvo::platform::chat::StopSignal& stop, const std::function<void(std::string)>& on_delta) const {
  if (trim_unicode(api_key_).empty()) return std::unexpected(ModelError{false, "model api key is not configured"});
  auto runtime = http::Runtime::create();
  if (!runtime) return std::unexpected(ModelError{false, "model unreachable: " + runtime.error().message});
  http::Request request;
  request.method = "POST";
  request.url = completions_url();
  request.headers.push_back(http::HeaderField{"Content-Type", "application/json"});
  request.headers.push_back(http::HeaderField{"Accept", "text/event-stream"});
  request.headers.push_back(http::HeaderField{"Authorization", "Bearer " + api_key_, true});
  request.body = request_body(messages);
  request.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kModelTimeout);
  request.http1_only = true;
  CompletionSink sink(interrupt, on_delta);
  http::TransferResult result = (*runtime)->run(request, sink, &stop);
  if (sink.interrupted_ || result.outcome == http::Outcome::stopped)
    return std::unexpected(ModelError{true, "generation interrupted"});
  if (result.outcome == http::Outcome::refused_locally)
    return std::unexpected(ModelError{false, "model unreachable: the model URL must use https unless its host is a loopback address"});
  if (sink.status_ != 0 && (sink.status_ < 200 || sink.status_ > 299)) {
    std::string body = first_chars(decode_utf8_lossy(sink.error_body_), kRefusalBodyChars);
    return std::unexpected(ModelError{false, "model refused HTTP " + std::to_string(sink.status_) + ": " + body});
  }
  if (sink.failure_) return std::unexpected(ModelError{false, "model unreachable: " + *sink.failure_});
  if (!sink.done_ && result.outcome != http::Outcome::complete)
    return std::unexpected(ModelError{false, "model unreachable: " + (result.cause.empty() ? std::string("the connection failed") : result.cause)});
  sink.finish();
  return std::move(sink.reply_);
}

}  // namespace jux::chat
