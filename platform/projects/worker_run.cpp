/*
 * Drives one worker process from the calling thread: each line taken from the OutputReader picks a
 * handler by its "type", and that handler finishes before converse() takes the next line. A model
 * request runs a loop of its own that polls the gateway while still passing on the worker's delta
 * and tool events. RunContext is the state shared with the bridge thread: the code here only reads
 * cancel and policy_saved, and writes dispatched, last_status, model_requests, the pids and the
 * events. The policy must be reported and saved before the process is spawned, and the start line
 * goes out before any reply. A failure travels up as a short text code, and leaving run() destroys
 * the Worker, which kills and reaps the process group.
 */
#include "platform/projects/ascii.h"
#include "platform/projects/worker_run.h"

#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <set>
#include <thread>

#include "domain/validators/unicode_text.h"
#include "foundation/child_process.h"
#include "foundation/utf8.h"
#include "platform/projects/policy.h"
#include "platform/projects/secret_json.h"

namespace halvo::projects::worker_run {
namespace {

using Clock = std::chrono::steady_clock;
using Tree = halvo::tools::Tree;

std::unexpected<Error> code(std::string_view text) { return fail(std::string(text)); }

// The first matching member wins; a missing header or a value that is not an object gives null.
// The pointer leads into `headers` and is valid only as long as that value is.
const json::Value* header_of(const json::Value& headers, std::string_view lower) {
  if (!headers.is_object()) return nullptr;
  for (const auto& member : headers.as_object())
    if (ascii::equals_lower(member.key, lower)) return &member.value;
  return nullptr;
}

// The whole value must match, so a list with a further media type counts as not managed. The
// answer steers both the key derivation and whether run() posts a cancellation.
bool is_managed(const json::Value& headers) {
  const json::Value* accept = header_of(headers, "accept");
  return accept && accept->is_string() && accept->as_string() == "application/json; halvo-managed-plan=1";
}

// A missing member yields one shared static null, so callers can test the type without a pointer
// check. Otherwise the reference leads into `object`, which must outlive it.
const json::Value& member_or_null(const json::Value& object, std::string_view key) {
  static const json::Value kNull;
  const json::Value* found = object.find(key);
  return found ? *found : kNull;
}

// Owns the process for the length of run(). The destructor body runs before the members are
// destroyed, so the process is killed and waited for before its pipes are closed here.
struct Worker {
  pid_t pid = -1;
  UniqueFd input;
  std::unique_ptr<worker_io::OutputReader> reader;
  worker_io::RunContext* context = nullptr;
  native::NativeOperation* operation = nullptr;
  // Set when record_process() accepted the pid; it decides which of the two ways of reaping the
  // destructor uses.
  bool recorded = false;
  ~Worker() {
    // pid stays -1 until the spawn succeeds. Without this check kill(-pid) would signal process 1
    // for -1, and the host's own group for 0.
    if (pid <= 0) return;
    ::kill(-pid, SIGKILL);
    if (recorded)
      (void)native::reap_process(*operation, pid);  // the record goes only after the reap
    else
      (void)wait_child(pid, std::chrono::seconds(10));
    // context is used without a null check, which holds because run() sets it before
    // start_worker() can assign pid.
    std::lock_guard lock(context->pids_mutex);
    std::erase(context->worker_pids, pid);
  }
};

// Serves a single run: the tool counters and used ids are never reset. It keeps references only,
// so the request, environment and context must outlive it.
class Host {
 public:
  Host(const NativeRunRequest& r, const RunEnvironment& e, worker_io::RunContext& c) : r_(r), e_(e), c_(c) {}

  Status run() {
    if (c_.cancel.load()) return code("cancelled");  // stopped before it began: nothing is sent
    // With a scope, an empty verify_worker function fails the run just as a failed check does; it
    // does not mean that no check is wanted.
    if (r_.scope) {
      if (!r_.grant || !e_.verify_worker || !e_.verify_worker()) return code("project_worker_untrusted");
    }
    policy::PolicyRun policy_run{std::string(member_or_null(r_.request_template, "origin").is_string()
                                                 ? member_or_null(r_.request_template, "origin").as_string()
                                                 : ""),
                                 member_or_null(r_.request_template, "headers"),
                                 r_.conversation_id,
                                 r_.account_id,
                                 &e_.connection,
                                 e_.generation,
                                 e_.check_connection,
                                 &c_.cancel};
    // These headers carry the bearer token, so the guard covers every way out, including the early
    // returns inside the HALVO_TRY macros.
    WipeOnExit policy_guard{policy_run.headers};
    json::Value agents = HALVO_TRY(policy::read_policy_document(policy_run, "AGENTS.md"));
    json::Value halvo = HALVO_TRY(policy::read_policy_document(policy_run, "HALVO.md"));
    // The second document is nested in the first as a one-element array, so policy_ is a single
    // value that serves the event, the start line and each model request.
    agents.set("governance", json::Value(json::Value::Array{halvo}));
    policy_ = agents;
    HALVO_TRY_STATUS(e_.check_connection());
    HALVO_TRY_STATUS(worker_io::emit_event(
        c_, json::Value::object({{"kind", "instructions"}, {"instructions", policy_}})));
    // Polls every 5 ms until the policy is saved. The saved flag is tested before cancel, so a
    // cancel that arrives together with it is noticed only at the top of converse().
    auto waited_until = Clock::now() + e_.policy_wait;
    while (!c_.policy_saved.load()) {
      if (c_.cancel.load()) return code("cancelled");
      if (Clock::now() >= waited_until) return code("policy_not_saved");
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    HALVO_TRY_STATUS(e_.check_connection());

    // Declared before the first step that can leave a process behind, so each later return cleans
    // up. It also outlives the cancellation post at the end.
    Worker worker;
    worker.context = &c_;
    HALVO_TRY_STATUS(start_worker(worker));
    // The template holds the body in the gateway's byte form. A body that cannot be decoded and
    // one that is not JSON both end as "invalid_request".
    auto body_bytes = gateway::body_bytes(member_or_null(r_.request_template, "body"));
    auto start_body = body_bytes ? json::parse(*body_bytes) : std::unexpected(Error());
    if (!start_body) return code("invalid_request");
    // Kept because forward_model_request() takes the model name from here and not from what the
    // worker sends.
    start_body_ = *start_body;
    json::Value start = json::Value::object({{"type", "start"},
                                             {"body", *start_body},
                                             {"conversation_id", r_.conversation_id},
                                             {"account_policy", policy_}});
    if (r_.scope) {
      json::Value::Array paths(r_.scope->allowed_paths.begin(), r_.scope->allowed_paths.end());
      json::Value::Array tool_names(r_.scope->tools.begin(), r_.scope->tools.end());
      start.set("project_scope", json::Value::object({{"workspace", r_.scope->workspace},
                                                      {"allowed_paths", json::Value(std::move(paths))},
                                                      {"tools", json::Value(std::move(tool_names))}}));
    }
    HALVO_TRY_STATUS(worker_io::send_line(worker.input.get(), start));
    Status outcome = converse(worker);
    // Tests the flag and not the error code, so a run that failed with another code while cancel
    // was raised also posts. A run that succeeded does not, even if cancel was raised late.
    if (!outcome && c_.cancel.load() && is_managed(member_or_null(r_.request_template, "headers")))
      post_cancellation();
    return outcome;
  }

 private:
  Status start_worker(Worker& worker) {
    ChildSpec launch;
    launch.program = r_.worker_path;
    launch.search_path = false;
    if (r_.worker_descriptor) launch.program_fd = *r_.worker_descriptor;
    // The worker gets this fixed PATH plus HOME and TMPDIR where they are set; no other variable
    // of the host is put in its environment.
    std::vector<std::string> environment = {"PATH=/usr/bin:/bin:/usr/sbin:/sbin"};
    for (const char* name : {"HOME", "TMPDIR"})
      if (const char* value = std::getenv(name)) environment.push_back(std::string(name) + "=" + value);
    launch.environment = std::move(environment);
    launch.working_directory = r_.working_directory;
    launch.stdin_spec = StdioPipe{};
    launch.stdout_spec = StdioPipe{};
    launch.stderr_spec = StdioNull{};
    // Makes the worker the leader of its own group, which is what lets kill(-pid) in ~Worker reach
    // its children without touching the host.
    launch.new_process_group = true;
    auto child = spawn_child(launch);
    if (!child) return code("runtime_unavailable");
    // Set before anything else is done with the child, since from here on the destructor is
    // responsible for the process.
    worker.pid = child->pid;
    if (e_.operation) {
      worker.operation = e_.operation.get();
      worker.recorded = native::record_process(*e_.operation, child->pid).has_value();
    }
    {
      std::lock_guard lock(c_.pids_mutex);
      c_.worker_pids.push_back(child->pid);
    }
    worker.input = std::move(child->stdin_fd);
    worker.reader = std::make_unique<worker_io::OutputReader>(std::move(child->stdout_fd));
    return {};
  }

  Status converse(Worker& worker) {
    auto deadline = Clock::now() + e_.deadline;
    for (;;) {
      if (c_.cancel.load()) return code("cancelled");
      if (Clock::now() >= deadline) return code("timeout");
      // The short wait bounds how late a cancel or the deadline is noticed while the worker is
      // silent.
      auto line = worker.reader->next(std::chrono::milliseconds(25));
      if (!line) continue;
      // An empty optional only meant that no line had come yet; an error here is the reader's
      // final code, so a worker that exits before its terminal event ends the run with that code.
      if (!*line) return code(line->error().message);
      const json::Value& message = **line;
      const json::Value* type = message.is_object() ? message.find("type") : nullptr;
      if (!type || !type->is_string()) return code("invalid_runtime_response");
      const std::string& kind = type->as_string();
      if (kind == "model_request") {
        HALVO_TRY_STATUS(answer_model_request(worker));
      } else if (kind == "tool_request") {
        HALVO_TRY_STATUS(answer_tool_request(worker, message));
      } else if (kind == "event") {
        // Both "completed" and "error" are terminal and return success: the status tells whether
        // the run reached its end, not whether the answer was good.
        bool terminal = HALVO_TRY(forward_event(message));
        if (terminal) return {};
      } else {
        return code("invalid_runtime_response");
      }
    }
  }

  // Queues a worker event; true for a terminal one.
  Result<bool> forward_event(const json::Value& message) {
    const json::Value* event = message.find("event");
    if (!event || !event->is_object()) return code("invalid_runtime_response");
    json::Value copy = *event;
    const json::Value* kind = copy.find("kind");
    std::string name = kind && kind->is_string() ? kind->as_string() : "";
    if (name != "delta" && name != "completed" && name != "error" && name != "tool")
      return code("invalid_runtime_response");
    // A nonzero last_status is the latest answer outside 2xx, so after a 402 the worker's error
    // event gains status 402, replacing a status it already had.
    if (name == "error" && c_.last_status.load() != 0) copy.set("status", c_.last_status.load());
    // This can block while the event queue is full, so a bridge that takes events slowly also
    // slows the worker's conversation.
    HALVO_TRY_STATUS(worker_io::emit_event(c_, std::move(copy)));
    return name == "completed" || name == "error";
  }

  Status reply(Worker& worker, const Tree& response, const Tree& id) {
    auto text = halvo::tools::write_compact(response);
    auto sent = text ? worker_io::send_text(worker.input.get(), *text) : code("invalid_request");
    // Only an oversized line gets the short substitute; any other send failure means the worker
    // cannot be reached and is returned as it is.
    if (sent || sent.error().message != "request_too_large") return sent;
    // A paid answer too long for one line is still answered, so the worker does not wait.
    Tree fallback = Tree::object();
    fallback.set("type", "model_response");
    fallback.set("id", id);
    fallback.set("error", "response_too_large");
    auto fallback_text = halvo::tools::write_compact(fallback);
    if (!fallback_text || !worker_io::send_text(worker.input.get(), *fallback_text)) return code("runtime_unavailable");
    return {};
  }

  // The worker's request and the gateway's answer are passed through as JSON trees, so the
  // members the host does not read keep the order their writer gave them.
  Status answer_model_request(Worker& worker) {
    // Must be read before forward_model_request(), whose own next() calls replace last_text().
    auto line = halvo::tools::parse_tree(worker.reader->last_text());
    if (!line) return code("invalid_runtime_response");
    const Tree& id = (*line)["id"];
    auto result = forward_model_request(worker, (*line)["body"], id);
    Tree response = Tree::object();
    response.set("type", "model_response");
    response.set("id", id);
    if (result) {
      // Tools follow the latest answer: a 2xx unlocks them and any other status locks them again.
      // A request that ended in an error code leaves the flag as it was.
      tools_allowed_ = result->status >= 200 && result->status <= 299;
      response.set("status", result->status);
      // A whole answer fills body and leaves streamed null. A streamed one does the reverse,
      // because its lines have already been relayed.
      response.set("body", result->body ? std::move(*result->body) : Tree());
      response.set("streamed", result->streamed ? Tree(true) : Tree());
    } else {
      // These codes end the run. Any other, such as "gateway_unavailable", becomes the error
      // member of the reply and the conversation goes on.
      if (result.error().message == "cancelled" || result.error().message == "runtime_ended" ||
          result.error().message == "invalid_runtime_response")
        return code(result.error().message);
      response.set("error", result.error().message);
    }
    return reply(worker, response, id);
  }

  struct ModelAnswer {
    std::uint64_t status = 0;
    std::optional<Tree> body;  // a whole answer's decoded body
    bool streamed = false;
  };

  // Sends one request and tracks its paid marker, which is created before the submit and removed
  // only when the request was not sent, was refused or was answered in full. Every other exit
  // after the submit, such as a cancel, leaves the marker in place because the outcome is unknown.
  Result<ModelAnswer> forward_model_request(Worker& worker, const Tree& worker_body, const Tree& id) {
    HALVO_TRY_STATUS(e_.check_connection());
    auto body = HALVO_TRY(policy::with_policy_messages(worker_body, policy_));
    const json::Value& model = member_or_null(start_body_, "model");
    body.set("model", model.is_string() ? Tree(model.as_string()) : Tree());
    const Tree* stream_flag = body.find("stream");
    bool stream = stream_flag && stream_flag->is_bool() && stream_flag->as_bool();
    // Normalises the flag: a missing or non-boolean "stream" is sent as false.
    body.set("stream", stream);
    auto text = halvo::tools::write_compact(body);
    if (!text) return code("invalid_request");
    // Measured on the compact text after the policy messages were added; exactly 1,048,576 bytes
    // still passes.
    if (text->size() > kMaxForwardedBody) return code("request_too_large");
    const json::Value& headers = member_or_null(r_.request_template, "headers");
    const json::Value* key = header_of(headers, "idempotency-key");
    if (!key || !key->is_string() || key->as_string().empty()) return code("invalid_request");
    // fetch_add returns the old value, so the first request gets 0 and the second 1. The number is
    // used up even if a later step fails, while the failures above do not consume one.
    std::uint64_t ordinal = c_.model_requests.fetch_add(1);
    std::string derived = HALVO_TRY(policy::derived_key(key->as_string(), ordinal, is_managed(headers)));
    json::Value::Object request_headers;
    // A non-null key proves that headers is an object. Any spelling of the old header is dropped,
    // so the request carries the derived key alone.
    for (const auto& header : headers.as_object())
      if (!ascii::equals_lower(header.key, "idempotency-key")) request_headers.push_back(header);
    request_headers.push_back({"idempotency-key", derived});
    const json::Value& origin = member_or_null(r_.request_template, "origin");
    json::Value async = json::Value::object(
        {{"request", json::Value::object({{"origin", origin},
                                          {"url", member_or_null(r_.request_template, "url")},
                                          {"method", member_or_null(r_.request_template, "method")},
                                          {"headers", json::Value::object(std::move(request_headers))},
                                          {"body", gateway::body_array(*text)}})},
         {"stream", stream},
         {"local_chat", true},
         {"timeout_seconds", std::uint64_t{125}}});
    WipeOnExit async_guard{async};
    std::string marker = policy::marker_name(
        origin.is_string() ? std::optional<std::string>(origin.as_string()) : std::nullopt, r_.conversation_id,
        derived);
    if (auto made = policy::create_paid_marker(e_.paid_directory, marker); !made) {
      // This code means that an earlier attempt may have been paid for, so the run counts as
      // dispatched although nothing was sent now.
      if (made.error().message == "paid_outcome_uncertain") c_.dispatched = true;
      return fail(made.error());
    }
    auto unmark = [&]() -> Status { return policy::remove_paid_marker(e_.paid_directory, marker); };
    // Nothing has been submitted yet, so the marker can go. If removing it fails, that error is
    // returned instead of the check's.
    if (auto checked = e_.check_connection(); !checked) {
      HALVO_TRY_STATUS(unmark());
      return fail(checked.error());
    }
    auto async_text = json::write(async);
    std::optional<WipeOnExit> text_guard;
    if (async_text) text_guard.emplace(*async_text);
    auto handle = async_text ? gateway::submit(*async_text, &e_.connection, e_.generation)
                             : std::unexpected(Error("invalid_request"));
    if (!handle) {
      HALVO_TRY_STATUS(unmark());
      return fail(handle.error());
    }
    // Gives the handle back on every return from the loop, including those inside the macros.
    struct Release {
      std::uint64_t handle;
      ~Release() { gateway::release(handle); }
    } release{*handle};
    // The old value is kept so that a refusal can restore it: if request 0 was dispatched and
    // request 1 is refused, the flag stays true.
    bool was_dispatched = c_.dispatched.exchange(true);
    // Cleared so that an earlier refusal is not attached to an error event that follows this
    // request.
    c_.last_status = 0;
    std::uint64_t status = 0;
    bool finished_reply = false, done_marker = false, chunk_error = false;
    for (;;) {
      if (c_.cancel.load()) return code("cancelled");
      // Events the worker sends meanwhile are passed on; anything else is out of turn.
      if (auto line = worker.reader->next(std::chrono::milliseconds(0))) {
        if (!*line) return code(line->error().message == "runtime_ended" ? "runtime_ended" : line->error().message);
        const json::Value* type = (*line)->find("type");
        const json::Value* event = (*line)->find("event");
        const json::Value* kind = event && event->is_object() ? event->find("kind") : nullptr;
        bool passes = type && type->is_string() && type->as_string() == "event" && kind && kind->is_string() &&
                      (kind->as_string() == "delta" || kind->as_string() == "tool");
        if (!passes) return code("invalid_runtime_response");
        HALVO_TRY(forward_event(**line));
      }
      // The loop sleeps only when no record is waiting, so a burst of stream lines is relayed
      // without delay.
      auto record = gateway::poll(*handle);
      if (!record) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      const std::string& kind = record->find("kind")->as_string();
      // The request was already submitted, so the marker stays and dispatched remains true.
      if (kind == "error") {
        const std::string& error = record->find("error")->as_string();
        return code(error == "timeout" ? "timeout" : "gateway_unavailable");
      }
      if (kind == "response") {
        const json::Value& status_value = member_or_null(*record, "status");
        if (!status_value.is_number()) return code("invalid_response");
        status = static_cast<std::uint64_t>(status_value.as_double());
        if (status < 200 || status > 299) c_.last_status = status;
        auto bytes = gateway::body_bytes(member_or_null(*record, "body"));
        bool refused_status = status == 401 || status == 402 || status == 403 || status == 404 || status == 405 ||
                              status == 413;
        auto decoded = bytes ? halvo::tools::parse_tree(*bytes) : std::unexpected(Error());
        // These statuses count as unpaid whatever the body says, so this comes before the decoding
        // check: a 402 with an unreadable body clears the marker, a 200 with one keeps it.
        if (refused_status) {
          c_.dispatched = was_dispatched;
          HALVO_TRY_STATUS(unmark());
        }
        if (!decoded) return code("invalid_response");
        if (status < 200 || status > 299) {
          static const std::set<std::string> kRefusals = {
              "invalid_request",  "model_required",         "messages_required", "model_not_offered", "scope_forbidden",
              "account_frozen",   "insufficient_allowance", "chat_unavailable",  "request_too_large"};
          const Tree* body_code = decoded->find("code");
          const Tree* nested = decoded->find("error");
          // A string "code" at the top level is preferred; otherwise the one inside an "error"
          // object is used, as in {"error":{"code":"model_not_offered"}}.
          if ((!body_code || !body_code->is_string()) && nested && nested->is_object()) body_code = nested->find("code");
          // Other statuses need a known refusal code to count as unpaid: a 400 with
          // "model_required" clears the marker, a 500 without such a code keeps it. refused_status
          // is excluded because its marker is already gone.
          if (!refused_status && body_code && body_code->is_string() && kRefusals.contains(body_code->as_string())) {
            c_.dispatched = was_dispatched;
            HALVO_TRY_STATUS(unmark());
          }
        } else {
          const Tree* choices = decoded->find("choices");
          // A 2xx without at least one choice is not accepted as a delivered answer, so the marker
          // stays.
          if (!choices || !choices->is_array() || choices->as_array().empty()) return code("invalid_response");
          HALVO_TRY_STATUS(unmark());
        }
        // Refusals are returned as answers too, so the worker receives their status and body.
        return ModelAnswer{status, std::move(*decoded), false};
      }
      if (kind == "headers") {
        // Held until the "end" record, which completes the streamed answer with it.
        status = static_cast<std::uint64_t>(member_or_null(*record, "status").as_double());
        continue;
      }
      if (kind == "line") {
        const std::string& line = record->find("line")->as_string();
        Tree relayed = Tree::object();
        relayed.set("type", "model_stream");
        relayed.set("id", id);
        Tree event = Tree::object();
        event.set("kind", "line");
        event.set("line", line);
        relayed.set("event", std::move(event));
        auto relayed_text = halvo::tools::write_compact(relayed);
        if (!relayed_text) return code("invalid_response");
        // Each line is relayed before it is examined, blank and unparsable ones included; the
        // parsing below only decides whether the stream ended properly.
        HALVO_TRY_STATUS(worker_io::send_text(worker.input.get(), *relayed_text));
        if (line == "data: [DONE]") {
          done_marker = true;
        } else if (line.starts_with("data:")) {
          // Cutting the 5 characters of "data:" and trimming leaves the JSON text. A chunk that
          // does not parse is ignored here and proves nothing about completion.
          auto chunk = json::parse(unicode_text::trim(std::string_view(line).substr(5)));
          if (chunk && chunk->is_object()) {
            if (chunk->find("error")) chunk_error = true;
            const json::Value* choices = chunk->find("choices");
            if (choices && choices->is_array())
              for (const auto& choice : choices->as_array()) {
                const json::Value* reason = choice.is_object() ? choice.find("finish_reason") : nullptr;
                if (reason && !reason->is_null()) finished_reply = true;
              }
          }
        }
        continue;
      }
      if (kind == "end") {
        // Needs a finish reason, the closing [DONE] line and no error chunk. A stream cut off
        // after its finish reason is still uncertain: the marker stays and the worker gets this
        // code as an error reply.
        if (!(finished_reply && done_marker && !chunk_error)) return code("paid_outcome_uncertain");
        HALVO_TRY_STATUS(unmark());
        return ModelAnswer{status, std::nullopt, true};
      }
    }
  }

  Status answer_tool_request(Worker& worker, const json::Value& message) {
    // A tool call needs a 2xx model answer before it, fewer than 64 earlier calls and at least one
    // byte left of the response budget.
    if (!tools_allowed_ || tool_requests_ >= kMaxToolRequests || tool_bytes_ > kMaxToolResponseBytes - 1)
      return code("project_tool_budget");
    HALVO_TRY_STATUS(e_.check_connection());
    if (c_.cancel.load()) return code("cancelled");
    const json::Value* id = message.find("id");
    const json::Value* name = message.find("name");
    const json::Value* arguments = message.find("arguments");
    // Exactly four members are allowed, the fourth being "type", so an extra one is refused. An id
    // may be used once per run and holds at most 256 bytes.
    bool shaped = message.as_object().size() == 4 && id && name && arguments && id->is_string() &&
                  name->is_string() && !id->as_string().empty() && id->as_string().size() <= 256 &&
                  !text_has_control_character(id->as_string()) &&
                  !tool_ids_.contains(id->as_string());
    if (!shaped) return code("invalid_runtime_response");
    // Recorded before the tool runs, so a call whose tool fails still uses up its id and one of
    // the 64 calls.
    tool_ids_.insert(id->as_string());
    ++tool_requests_;
    // Without a grant the worker gets an ordinary tool response that carries the error, and the
    // run continues.
    json::Value result = r_.grant ? tools::execute_tool(*r_.grant, name->as_string(), *arguments, e_.grant_check)
                                  : json::Value::object({{"error", "project_tool_forbidden"}, {"ok", false}});
    json::Value response = json::Value::object({{"type", "tool_response"}, {"id", *id}, {"result", result}});
    auto text = json::write(response);
    if (!text) return code("invalid_runtime_response");
    // Counts the whole serialised response. With 500,000 bytes used, one of 30,000 makes 530,000,
    // above 524,288: it is not sent and the run ends.
    tool_bytes_ += text->size();
    if (tool_bytes_ > kMaxToolResponseBytes) return code("project_tool_budget");
    return worker_io::send_line(worker.input.get(), response);
  }

  // Makes a single attempt and reports nothing: each failure just returns, and run() keeps its own
  // outcome.
  void post_cancellation() {
    const json::Value& headers = member_or_null(r_.request_template, "headers");
    const json::Value* key = header_of(headers, "idempotency-key");
    const json::Value& origin = member_or_null(r_.request_template, "origin");
    if (!key || !key->is_string() || !origin.is_string()) return;
    // Uses ordinal 0 and the managed form, the same inputs as the run's first model request,
    // however many followed.
    auto derived = policy::derived_key(key->as_string(), 0, true);
    if (!derived) return;
    json::Value::Object cancel_headers;
    for (const auto& header : headers.as_object())
      if (!ascii::equals_lower(header.key, "idempotency-key")) cancel_headers.push_back(header);
    cancel_headers.push_back({"idempotency-key", *derived});
    std::string base = origin.as_string();
    while (base.ends_with('/')) base.pop_back();
    json::Value async = json::Value::object(
        {{"request", json::Value::object({{"origin", origin},
                                          {"url", base + std::string(gateway::kCancelPath)},
                                          {"method", "POST"},
                                          {"headers", json::Value::object(std::move(cancel_headers))},
                                          {"body", gateway::body_array("{}")}})},
         {"stream", false},
         {"local_chat", true},
         {"timeout_seconds", std::uint64_t{3}}});
    WipeOnExit async_guard{async};
    auto text = json::write(async);
    if (!text) return;
    WipeOnExit text_guard{*text};
    auto handle = gateway::submit(*text, nullptr, 0);
    if (!handle) return;
    // Waits up to 4 seconds, one more than the request's own timeout, before the handle is
    // released. The first record of any kind ends the wait and its content is ignored.
    auto until = Clock::now() + std::chrono::seconds(4);
    while (Clock::now() < until && !gateway::poll(*handle)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    gateway::release(*handle);
  }

  const NativeRunRequest& r_;
  const RunEnvironment& e_;
  worker_io::RunContext& c_;
  json::Value policy_;
  json::Value start_body_;
  bool tools_allowed_ = false;
  std::size_t tool_requests_ = 0;
  // Total size of the serialised tool responses, including the one that crosses the limit.
  std::size_t tool_bytes_ = 0;
  std::set<std::string> tool_ids_;
};

}  // namespace

// Declaring the move operations removes the copy operations, so the template with its token cannot
// be duplicated by copying a request.
NativeRunRequest::~NativeRunRequest() { wipe_json(request_template); }

// The Host is a temporary that lives until run() returns, so its references to the three arguments
// stay valid throughout.
Status run_native_worker(const NativeRunRequest& request, const RunEnvironment& environment,
                         worker_io::RunContext& context) {
  return Host(request, environment, context).run();
}

}  // namespace halvo::projects::worker_run
