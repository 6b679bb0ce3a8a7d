/*
 * Checks JSON descriptions of HTTP requests, runs them through libcurl and queues the outcome as
 * JSON records. submit validates a request and registers an Entry on the caller's thread;
 * drive_step, a task that re-arms itself on the gateway runtime, starts the transfer, and the Sink
 * callbacks fill the Entry while libcurl is polled. finish adds the closing record, poll hands
 * records out in order, and release gives the slot back. These steps share one Service under its
 * mutex, which must not be held while libcurl is polled, because the callbacks lock it too.
 */
#include "platform/projects/ascii.h"
#include "platform/projects/gateway.h"

#include <chrono>
#include <deque>
#include <map>
#include <mutex>

#include <asio/steady_timer.hpp>

#include "foundation/counter.h"
#include "foundation/http/http_transport.h"
#include "foundation/url/url.h"
#include "foundation/utf8.h"
#include "platform/gateway_runtime/http_runtime.h"
#include "platform/projects/checks.h"
#include "platform/projects/secret_json.h"

namespace halvo::projects::gateway {
namespace {

using Clock = std::chrono::steady_clock;

// How often a running request is driven; within the 5 to 25 ms polls the exchanges allow.
constexpr std::chrono::milliseconds kDriveInterval{5};

json::Value error_record(std::string_view code) {
  return json::Value::object({{"error", std::string(code)}, {"kind", "error"}});
}

struct Entry;

// Collects one transfer's response into its Entry. A callback that returns false gives the
// transfer up; it stores the reason in Entry::failure first, so that drive_step can report that
// code instead of a general transfer error.
class Sink : public http::ResponseSink {
 public:
  explicit Sink(Entry& entry) : entry_(entry) {}
  bool on_response(const http::Response& response) override;
  bool on_body(std::string_view chunk) override;

 private:
  // The Entry owns this Sink and sits behind a unique_ptr in the service's map, so the reference
  // stays valid while other entries come and go.
  Entry& entry_;
};

// An entry first waits without a transfer, then runs, then is finished, and it stays in the table
// until release so that its records can still be polled. While the transfer runs the entry must
// not be erased, since libcurl may still call its sink; release therefore only marks it, and
// drive_step cancels the transfer before erasing.
struct Entry {
  http::Request request;
  bool stream = false;
  bool local_chat = false;
  // A copy, so the shared generation counter stays alive even when the caller's Connection is
  // gone.
  std::optional<Connection> connection;
  std::uint64_t generation = 0;
  Clock::time_point started;
  std::chrono::seconds head_limit{0};
  std::chrono::seconds total_limit{0};
  std::unique_ptr<Sink> sink;
  std::optional<http::Runtime::TransferId> transfer;
  bool responded = false;
  bool streaming = false;
  bool finished = false;
  bool released = false;
  std::uint16_t status = 0;
  json::Value headers = json::Value::object({});
  std::string body;
  std::string partial_line;
  std::optional<std::string> failure;  // the sink's own error code
  std::deque<json::Value> records;
};

struct Service {
  std::mutex mutex;
  std::map<std::uint64_t, std::unique_ptr<Entry>> entries;
  // May hold handles whose entries are gone: release erases an unstarted entry without touching
  // this queue, and drive_step skips what it can't find.
  std::deque<std::uint64_t> pending;
  Counter64 handles{"Gateway request handle space"};
  // The libcurl multi handle; only the one drive chain below touches it, one step at a time.
  std::unique_ptr<http::Runtime> transfers;
  halvo::gateway::HttpRuntime* runtime = nullptr;
  std::unique_ptr<asio::steady_timer> timer;
  bool driving = false;  // a drive step is posted or its timer is armed
};

// Never destroyed, like the runtime its drive chain runs on: a step still armed on the timer when
// the process exits would otherwise run against a service already torn down.
Service& service() {
  static Service* instance = new Service;
  return *instance;
}

std::size_t response_limit(const Entry& entry) { return entry.local_chat ? kMaxLocalChatResponse : kMaxResponse; }

// Called from libcurl's callbacks during a drive step; takes the service mutex.
bool Sink::on_response(const http::Response& response) {
  std::lock_guard lock(service().mutex);
  // From here on only the total limit applies; the head limit covers just the wait for this
  // callback.
  entry_.responded = true;
  entry_.status = response.status;
  json::Value::Object kept;
  for (std::string_view name : {"content-type", "x-vey-stream-version"}) {
    auto value = response.header(name);
    if (!value) continue;
    if (value->size() > kMaxKeptHeaderBytes || !is_valid_utf8(*value)) {
      entry_.failure = "invalid_response";
      return false;
    }
    kept.push_back({std::string(name), *value});
  }
  entry_.headers = json::Value::object(std::move(kept));
  // Only a 2xx answer is streamed. A streamed request answered with 404, for example, has its body
  // collected and delivered as one response record, under the whole-body limit.
  entry_.streaming = entry_.stream && response.status >= 200 && response.status <= 299;
  if (entry_.streaming) {
    entry_.records.push_back(json::Value::object(
        {{"headers", entry_.headers}, {"kind", "headers"}, {"status", static_cast<std::uint64_t>(response.status)}}));
    return true;
  }
  // A declared length allows refusal before any body is read. on_body still counts the bytes,
  // because a response need not declare its length.
  if (response.content_length && *response.content_length > response_limit(entry_)) {
    entry_.failure = "response_too_large";
    return false;
  }
  return true;
}

bool Sink::on_body(std::string_view chunk) {
  std::lock_guard lock(service().mutex);
  if (!entry_.streaming) {
    if (entry_.body.size() + chunk.size() > response_limit(entry_)) {
      entry_.failure = "response_too_large";
      return false;
    }
    entry_.body.append(chunk);
    return true;
  }
  // Chunks need not end where lines do: "ab" followed by "c\nd" gives the line "abc" and leaves
  // "d" in partial_line for the next chunk.
  while (!chunk.empty()) {
    std::size_t newline = chunk.find('\n');
    std::string_view piece = chunk.substr(0, newline);
    // The extra byte leaves room for a carriage return that is stripped below. A line of 262,143
    // bytes plus "\r" reaches 262,144 here and passes; 262,144 bytes without "\r" also pass here
    // but fail the size check after stripping.
    if (entry_.partial_line.size() + piece.size() > kMaxStreamLine + 1) {
      entry_.failure = "response_too_large";
      return false;
    }
    entry_.partial_line.append(piece);
    if (newline == std::string_view::npos) break;
    chunk.remove_prefix(newline + 1);
    std::string line = std::move(entry_.partial_line);
    // A moved-from string has an unspecified value, so it is emptied explicitly before the next
    // line is gathered.
    entry_.partial_line.clear();
    if (line.ends_with('\r')) line.pop_back();
    if (!is_valid_utf8(line)) {
      entry_.failure = "invalid_response";
      return false;
    }
    if (line.size() > kMaxStreamLine) {
      entry_.failure = "response_too_large";
      return false;
    }
    entry_.records.push_back(json::Value::object({{"kind", "line"}, {"line", std::move(line)}}));
  }
  return true;
}

// Adds the record that ends the exchange; the caller holds the service mutex and calls this once
// per entry. A stream that completes with an unterminated last line ends in truncated_stream
// rather than end, so "a\nb" yields the line "a" and then the error.
void finish(Entry& entry, std::optional<std::string> code) {
  entry.finished = true;
  if (code) {
    entry.records.push_back(error_record(*code));
  } else if (entry.streaming) {
    if (entry.partial_line.empty())
      entry.records.push_back(json::Value::object({{"kind", "end"}}));
    else
      entry.records.push_back(error_record("truncated_stream"));
  } else {
    entry.records.push_back(json::Value::object({{"body", body_array(entry.body)},
                                                 {"headers", entry.headers},
                                                 {"kind", "response"},
                                                 {"status", static_cast<std::uint64_t>(entry.status)}}));
  }
}

// One step of the request work, run as a task on the process's gateway runtime: starts the
// submitted transfers, ends those past their limits or whose connection moved on, collects the
// finished ones and drives libcurl without waiting. While a transfer runs, the next step is
// armed on a timer; otherwise the chain ends and the next submission starts it again.
void drive_step() {
  Service& s = service();
  {
    std::lock_guard lock(s.mutex);
    bool any_running = false;
    while (!s.pending.empty()) {
      std::uint64_t handle = s.pending.front();
      s.pending.pop_front();
      auto found = s.entries.find(handle);
      if (found == s.entries.end()) continue;
      Entry& entry = *found->second;
      // The limits count from here, not from submit, so time spent in the pending queue is not
      // charged to the request.
      entry.started = Clock::now();
      entry.transfer = s.transfers->add(entry.request, *entry.sink);
    }
    Clock::time_point now = Clock::now();
    for (auto it = s.entries.begin(); it != s.entries.end();) {
      Entry& entry = *it->second;
      if (entry.transfer && !entry.finished) {
        std::optional<std::string> stop;
        // Checked on every step, so replacing the connection also stops requests that were valid
        // when submitted. It takes precedence over a timeout found in the same step.
        if (entry.connection && entry.connection->generation->load() != entry.generation)
          stop = "connection_retired";
        else if (now - entry.started > entry.total_limit || (!entry.responded && now - entry.started > entry.head_limit))
          stop = "timeout";
        // No closing record is added, because poll returns nothing for a released handle.
        if (entry.released) {
          s.transfers->cancel(*entry.transfer);
          entry.finished = true;
        } else if (stop) {
          s.transfers->cancel(*entry.transfer);
          finish(entry, stop);
        } else if (auto done = s.transfers->take_result(*entry.transfer)) {
          // The sink's own code comes first: a transfer it gave up also has an unsuccessful
          // outcome, which would hide the real reason.
          std::optional<std::string> code = entry.failure;
          if (!code && done->outcome == http::Outcome::refused_locally) code = "invalid_request";
          // 20 seconds is the longest connect timeout submit sets. A connection refused after 3
          // seconds is unavailable, while a failure at 20 seconds with no response yet is reported
          // as timeout.
          if (!code && done->outcome != http::Outcome::complete)
            code = Clock::now() - entry.started >= std::chrono::seconds(20) && !entry.responded ? "timeout"
                                                                                               : "unavailable";
          finish(entry, code);
        } else {
          any_running = true;
        }
      }
      // Finished entries that are not released stay, since the caller may not have read their
      // records yet.
      if (entry.released && (entry.finished || !entry.transfer))
        it = s.entries.erase(it);
      else
        ++it;
    }
    // The flag is cleared under the same lock that emptied the pending queue. A later submit
    // therefore sees it cleared and starts a new chain, and no request is left waiting.
    if (!any_running) {
      s.driving = false;
      return;
    }
  }
  // The sink callbacks take the service mutex themselves.
  s.transfers->poll(std::chrono::milliseconds(0));
  // The lock is taken again because submit and release use the timer's chain state; the timer is
  // armed only here, so a single step is outstanding at a time.
  std::lock_guard lock(s.mutex);
  s.timer->expires_after(kDriveInterval);
  s.timer->async_wait([](const std::error_code&) { drive_step(); });
}

// Under the service mutex: starts the drive chain unless it runs already.
void kick(Service& s) {
  if (s.driving || !s.runtime) return;
  s.driving = true;
  s.runtime->spawn([] { drive_step(); });
}

// Under the service mutex: the libcurl handle and the process's runtime, on the first request.
Status ensure_started(Service& s) {
  if (s.runtime) return {};
  auto runtime = halvo::gateway::http_runtime();
  if (!runtime) return fail(std::string(halvo::gateway::kRuntimeUnavailable));
  s.transfers = HALVO_TRY(http::Runtime::create());
  s.timer = std::make_unique<asio::steady_timer>((*runtime)->io());
  // Set last, because a non-null runtime means that everything is ready. If creating the libcurl
  // handle fails, it stays null and the next request tries again.
  s.runtime = *runtime;
  return {};
}

std::unexpected<Error> code(std::string_view text) { return fail(std::string(text)); }

const json::Value* member(const json::Value& object, std::string_view key) { return object.find(key); }

// Equal size plus every key found leaves no room for an extra key. submit relies on this when it
// dereferences the results of member without a null check.
bool has_exactly(const json::Value& object, std::initializer_list<std::string_view> keys) {
  if (!object.is_object() || object.as_object().size() != keys.size()) return false;
  for (std::string_view key : keys)
    if (!object.find(key)) return false;
  return true;
}

}  // namespace

std::optional<std::string> body_bytes(const json::Value& array) {
  if (!array.is_array()) return std::nullopt;
  std::string bytes;
  bytes.reserve(array.as_array().size());
  for (const auto& value : array.as_array()) {
    if (value.type() != json::Value::Type::unsigned_integer || value.as_unsigned() > 255) return std::nullopt;
    bytes.push_back(static_cast<char>(value.as_unsigned()));
  }
  return bytes;
}

json::Value body_array(std::string_view bytes) {
  json::Value::Array values;
  values.reserve(bytes.size());
  // Going through unsigned char keeps high bytes positive: byte 0xE9 becomes 233, which body_bytes
  // turns back into the same byte.
  for (unsigned char byte : bytes) values.emplace_back(static_cast<std::uint64_t>(byte));
  return json::Value(std::move(values));
}

Result<std::uint64_t> submit(std::string_view text, const Connection* connection, std::uint64_t generation) {
  // An early answer for a connection that has already moved on; drive_step repeats the comparison
  // while the transfer runs.
  if (connection && connection->generation->load() != generation) return code("connection_retired");
  if (text.size() > kMaxRequestTextBytes) return code(checks::kInvalidRequest);
  auto parsed = json::parse(text);
  std::optional<WipeOnExit> parsed_guard;  // its headers may carry the bearer token
  if (parsed) parsed_guard.emplace(*parsed);
  if (!parsed || !has_exactly(*parsed, {"request", "stream", "local_chat", "timeout_seconds"}))
    return code(checks::kInvalidRequest);
  const json::Value& request = *member(*parsed, "request");
  const json::Value& stream = *member(*parsed, "stream");
  const json::Value& local_chat = *member(*parsed, "local_chat");
  const json::Value& timeout = *member(*parsed, "timeout_seconds");
  if (!has_exactly(request, {"origin", "url", "method", "headers", "body"}) || !stream.is_bool() ||
      !local_chat.is_bool() || timeout.type() != json::Value::Type::unsigned_integer)
    return code(checks::kInvalidRequest);
  const json::Value& origin = *member(request, "origin");
  const json::Value& url = *member(request, "url");
  const json::Value& method = *member(request, "method");
  const json::Value& headers = *member(request, "headers");
  auto body = body_bytes(*member(request, "body"));
  if (!origin.is_string() || !url.is_string() || !method.is_string() || !headers.is_object() || !body)
    return code(checks::kInvalidRequest);
  checks::GatewayRequest checked{url.as_string(), method.as_string(), *body, {}};
  WipeOnExit checked_guard{checked.headers};
  for (const auto& header : headers.as_object()) {
    if (!header.value.is_string()) return code(checks::kInvalidRequest);
    checked.headers.emplace(header.key, header.value.as_string());
  }
  std::size_t body_limit = local_chat.as_bool() ? kMaxLocalChatRequestBody : kMaxRequestBody;
  // With a connection, the request must name that connection's origin. Without one, only a POST to
  // the cancellation path is accepted, so a run can still be cancelled after its connection is
  // gone.
  if (connection) {
    if (origin.as_string() != connection->origin) return code(checks::kInvalidOrigin);
    HALVO_TRY(checks::check_gateway_request(connection->origin, checked, body_limit, true));
    if (timeout.as_unsigned() < 1 || timeout.as_unsigned() > kMaxTimeoutSeconds) return code(checks::kInvalidRequest);
  } else {
    auto target = Url::parse(url.as_string());
    if (method.as_string() != "POST" || !target || target->pathname() != kCancelPath)
      return code("invalid_owned_cancellation");
    // The cancellation carries the bearer token: it goes only to the origin it names, under the
    // same rules as every other gateway request.
    HALVO_TRY(checks::check_gateway_request(origin.as_string(), checked, body_limit, true));
    if (timeout.as_unsigned() < 1 || timeout.as_unsigned() > kMaxTimeoutSeconds) return code(checks::kInvalidRequest);
  }

  auto entry = std::make_unique<Entry>();
  entry->stream = stream.as_bool();
  entry->local_chat = local_chat.as_bool();
  if (connection) entry->connection = *connection;
  entry->generation = generation;
  std::chrono::seconds limit(timeout.as_unsigned());
  // A stream uses fixed limits, 90 seconds to the response head and an hour in total, and ignores
  // the submitted timeout, which must still be in range. Other requests use that timeout for both.
  entry->head_limit = entry->stream ? std::chrono::seconds(90) : limit;
  entry->total_limit = entry->stream ? std::chrono::seconds(3600) : limit;
  entry->request.method = method.as_string();
  entry->request.url = url.as_string();
  entry->request.connect_timeout = std::min<std::chrono::milliseconds>(std::chrono::seconds(20), entry->total_limit);
  for (const auto& [name, value] : checked.headers) {
    http::HeaderField field;
    field.name = name;
    field.value = value;
    field.sensitive = ascii::equals_lower(name, "authorization") || ascii::equals_lower(name, "cookie");
    entry->request.headers.push_back(std::move(field));
  }
  // A GET without content gets no body at all, while a POST without content gets an empty one.
  if (!body->empty() || entry->request.method != "GET") entry->request.body = std::move(*body);
  entry->sink = std::make_unique<Sink>(*entry);

  Service& s = service();
  std::uint64_t handle;
  {
    std::lock_guard lock(s.mutex);
    // Released entries whose transfer is not yet cancelled still count here, so a slot may come
    // free one drive step after release.
    if (s.entries.size() >= kMaxHandles) return code("unavailable");
    if (!ensure_started(s)) return code("unavailable");
    handle = HALVO_TRY(s.handles.next());
    s.entries.emplace(handle, std::move(entry));
    s.pending.push_back(handle);
    kick(s);
  }
  return handle;
}

std::optional<json::Value> poll(std::uint64_t handle) {
  Service& s = service();
  std::lock_guard lock(s.mutex);
  auto found = s.entries.find(handle);
  // Nothing is returned alike for an unknown handle, a released one and one with no record yet. A
  // caller must stop at the response, end or error record, not wait for a different answer.
  if (found == s.entries.end() || found->second->released || found->second->records.empty()) return std::nullopt;
  json::Value record = std::move(found->second->records.front());
  found->second->records.pop_front();
  return record;
}

void release(std::uint64_t handle) {
  Service& s = service();
  {
    std::lock_guard lock(s.mutex);
    auto found = s.entries.find(handle);
    if (found == s.entries.end()) return;
    // No transfer is using the sink in either case, so the entry can go at once. Releasing an
    // unknown or already erased handle does nothing.
    if (!found->second->transfer || found->second->finished) {
      s.entries.erase(found);
      return;
    }
    found->second->released = true;  // the next drive step abandons the transfer
    kick(s);
  }
}

std::size_t registered_handles() {
  Service& s = service();
  std::lock_guard lock(s.mutex);
  std::size_t count = 0;
  // Leaves out entries that only wait for their cancellation, so the result can be lower than the
  // number submit checks against its limit.
  for (const auto& [handle, entry] : s.entries) count += entry->released ? 0 : 1;
  return count;
}

}  // namespace halvo::projects::gateway
