/*
 * Runs run_native_worker with a scripted worker and a local chat server, then checks what the
 * server received, what the worker was answered and which paid markers remain. The fixture's run
 * method pairs the run with a bridge thread that drains the context's event queue into a list,
 * which the tests read once the thread has been joined. A context serves a single run, while the
 * server, the attempt id and the marker directory are shared by the runs of one fixture, so an
 * earlier run can change a later one.
 */
#include "platform/projects/worker_run.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include "platform/projects/install.h"
#include "testing/chat_server/chat_server.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"

namespace halvo::projects::worker_run {
namespace {
namespace worker_run_test {

using testing::ChatServer;

// A stand-in worker speaking the line protocol; what it does depends on the conversation id.
constexpr const char* kWorker = R"(#!/usr/bin/python3
import json, os, sys
def send(value):
    print(json.dumps(value), flush=True)
def read():
    return json.loads(sys.stdin.readline())
start = read()
mode = start["conversation_id"]
if mode == "tool-first":
    send({"type": "tool_request", "id": "t1", "name": "read_file", "arguments": {"path": "a"}})
    read()
send({"type": "model_request", "id": "m1",
      "body": {"temperature": 0, "messages": [{"role": "user", "content": "hi"}], "best_of": 1}})
answer = read()
bad_ids = {"tool-id-escape": "t\x1b1", "tool-id-next-line": "t\u00851", "tool-id-delete": "t\x7f1"}
if mode in bad_ids:
    send({"type": "tool_request", "id": bad_ids[mode], "name": "read_file", "arguments": {"path": "a"}})
    read()
send({"type": "event", "event": {"kind": "delta", "text": "thinking"}})
send({"type": "event", "event": {"kind": "completed",
      "text": json.dumps({"answer": answer, "environment": sorted(os.environ.keys()),
                          "scope": "project_scope" in start})}})
)";

// The temporary directory is declared first because the worker script and the marker path are
// built from it. While a run is going on, the event list belongs to the bridge thread.
struct Fixture {
  testing::TempDir temp;
  ChatServer server;
  std::string worker = temp.write("halvo-yolm-worker", kWorker, 0755);
  std::string attempt = "00000000-0000-4000-8000-000000000001";
  std::string paid = temp.path() + "/YolmProjects/paid-attempts";
  std::vector<json::Value> events;
  std::atomic<bool> bridge_stop{false};

  // A run reads two policy documents before its model request; answering both with 404 still lets
  // it go on, so no test has to supply policies.
  Fixture() {
    server.route("GET", "/api/portal-repository", [](const auto&) {
      return ChatServer::json(404, R"({"ok":false,"code":"document_not_found"})");
    });
  }

  // The mode travels as the conversation id, which is what the worker script branches on.
  NativeRunRequest request(const std::string& mode) {
    NativeRunRequest r;
    r.worker_path = worker;
    r.working_directory = temp.path();
    r.conversation_id = mode;
    r.account_id = "account-1";
    std::string origin = server.base_url();
    r.request_template = json::Value::object(
        {{"origin", origin},
         {"url", origin + "/v1/chat/completions"},
         {"method", "POST"},
         {"headers", json::Value::object({{"Origin", origin},
                                          {"Authorization", "Bearer token"},
                                          {"Content-Type", "application/json"},
                                          {"Accept", "application/json; halvo-managed-plan=1"},
                                          {"Idempotency-Key", attempt}})},
         {"body", gateway::body_array(R"({"model":"yolm-1","messages":[]})")}});
    return r;
  }
  RunEnvironment environment() {
    RunEnvironment e;
    e.connection = {server.base_url(), std::make_shared<std::atomic<std::uint64_t>>(1)};
    e.generation = 1;
    e.check_connection = [] { return Status(); };
    e.grant_check = [] { return Status(); };
    e.paid_directory = paid;
    return e;
  }
  // Runs with a bridge that marks the instructions saved, as the receipt owner does.
  Status run(const std::string& mode, worker_io::RunContext& context) {
    events.clear();
    std::thread bridge([&] {
      while (!bridge_stop) {
        // The short deadline brings the loop back to look at the stop flag when no events arrive.
        auto event = worker_io::take_event(context, std::chrono::milliseconds(20));
        if (!event) continue;
        // The run waits for this flag before it starts the worker, so without it the run would
        // stay at the policy step.
        if (event->find("kind")->as_string() == "instructions") context.policy_saved = true;
        events.push_back(std::move(*event));
      }
    });
    NativeRunRequest r = request(mode);
    RunEnvironment e = environment();
    Status outcome = run_native_worker(r, e, context);
    // The last events may still be queued when the run returns. Stopping the bridge earlier could
    // lose the completed event; an event already taken is still stored, because the bridge
    // finishes its pass before the join returns.
    testing::wait_for([&] { std::lock_guard lock(context.events_mutex); return context.events.empty(); });
    bridge_stop = true;
    bridge.join();
    // Cleared so that the bridge of the next run does not stop at once.
    bridge_stop = false;
    return outcome;
  }
  // The completed event's text is itself JSON, written by the script with the answer it got and
  // its environment's names. A default value comes back if no such event arrived.
  json::Value completed_text() const {
    for (const auto& event : events)
      if (event.find("kind")->as_string() == "completed") return *json::parse(event.find("text")->as_string());
    return json::Value();
  }
};

TEST(NativeWorkerRun, ConversationThroughTheGateway) {
  Fixture f;
  f.server.route("POST", "/v1/chat/completions", [](const auto&) {
    // The members are deliberately not in alphabetical order, so that sorting them anywhere on the
    // way would show.
    return ChatServer::json(200, R"({"zz":1,"choices":[{"message":{"role":"assistant","content":"hello"}}],"aa":2})");
  });
  worker_io::RunContext context;
  Status outcome = f.run("plain", context);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
  ASSERT_GE(f.events.size(), 3u);
  EXPECT_EQ(f.events[0].find("kind")->as_string(), "instructions");
  EXPECT_EQ(f.events[1].find("kind")->as_string(), "delta");
  // The script sends its delta after the model answer, so the event carries the dispatched flag as
  // true.
  EXPECT_TRUE(f.events[1].find("dispatched")->as_bool());
  json::Value text = f.completed_text();
  EXPECT_EQ(text.find("answer")->find("status")->as_unsigned(), 200u);
  std::vector<std::string> environment;
  for (const auto& name : text.find("environment")->as_array()) environment.push_back(name.as_string());
  // Python itself adds LC_CTYPE when it coerces the C locale; the host passes only the three.
  for (const auto& name : environment) EXPECT_TRUE(name == "PATH" || name == "HOME" || name == "TMPDIR" || name == "LC_CTYPE") << name;
  auto requests = f.server.requests();
  ASSERT_EQ(requests.size(), 3u);  // two policy reads, then the model request
  EXPECT_EQ(requests[0].query, "collection=policies&action=read&path=AGENTS.md");
  EXPECT_EQ(requests[1].query, "collection=policies&action=read&path=HALVO.md");
  // The server sees a key derived from the attempt's hash, not the attempt id itself.
  EXPECT_EQ(requests[2].header("idempotency-key"), "halvo-managed-" + install::sha256_hex(f.attempt) + "-0");
  // The worker's members keep their order; the model is added after them.
  EXPECT_EQ(requests[2].body,
            R"({"temperature":0,"messages":[{"role":"user","content":"hi"}],"best_of":1,"model":"yolm-1","stream":false})");
  // So do the provider's members of the answer.
  std::string answer_text;
  for (const auto& event : f.events)
    if (event.find("kind")->as_string() == "completed") answer_text = event.find("text")->as_string();
  // Searched as text, since a parsed value would not show the order; the spaces after colons and
  // commas come from Python's json.dumps.
  EXPECT_NE(answer_text.find(R"("body": {"zz": 1, "choices")"), std::string::npos) << answer_text;
  // The complete answer removed its marker.
  EXPECT_TRUE(std::filesystem::is_empty(f.paid));
}

// The steps build on each other through the marker directory: the 500 leaves a marker, the
// repeated attempt is stopped by it, and clearing the directory lets the oversized answer be
// tried.
TEST(NativeWorkerRun, PaidMarkersAndLimits) {
  Fixture f;
  f.server.route("POST", "/v1/chat/completions", [](const auto&) { return ChatServer::json(500, R"({"error":"x"})"); });
  {
    worker_io::RunContext context;
    ASSERT_TRUE(f.run("plain", context).has_value());
    EXPECT_EQ(f.completed_text().find("answer")->find("status")->as_unsigned(), 500u);
    EXPECT_FALSE(std::filesystem::is_empty(f.paid));  // a 500 leaves the outcome uncertain
  }
  std::size_t sent = f.server.request_count();
  {
    worker_io::RunContext context;  // the same attempt again: the same key
    ASSERT_TRUE(f.run("plain", context).has_value());
    EXPECT_EQ(f.completed_text().find("answer")->find("error")->as_string(), "paid_outcome_uncertain");
    EXPECT_EQ(f.server.request_count(), sent + 2);  // only the two policy reads
    // The context is new, so this run set the flag itself although no model request reached the
    // server in it.
    EXPECT_TRUE(context.dispatched);
  }
  // With the marker still there, the next run would again be answered paid_outcome_uncertain.
  std::filesystem::remove_all(f.paid);
  f.server.route("POST", "/v1/chat/completions", [](const auto&) {
    return ChatServer::json(200, ChatServer::completion(std::string(3 * 1024 * 1024, 'x')));
  });
  {
    worker_io::RunContext context;
    ASSERT_TRUE(f.run("plain", context).has_value());
    // The oversized answer does not fail the run: the worker receives the error as its answer and
    // completes normally.
    EXPECT_EQ(f.completed_text().find("answer")->find("error")->as_string(), "response_too_large");
  }
  {
    worker_io::RunContext context;
    EXPECT_EQ(f.run("tool-first", context).error().message, "project_tool_budget");
  }
  {
    // Cancelled while waiting for the policy receipt: no worker starts.
    worker_io::RunContext context;
    // Runs without the bridge, so nothing marks the instructions saved and the run stays waiting.
    NativeRunRequest r = f.request("plain");
    RunEnvironment e = f.environment();
    std::thread canceller([&] {
      // A queued event shows that the run has reached the policy step, so the cancel arrives
      // during the wait and not before the run starts.
      testing::wait_for([&] { std::lock_guard lock(context.events_mutex); return !context.events.empty(); });
      context.cancel = true;
    });
    EXPECT_EQ(run_native_worker(r, e, context).error().message, "cancelled");
    canceller.join();
    EXPECT_TRUE(context.worker_pids.empty());
  }
}

// A tool request id is peer text: any control character in it ends the run.
TEST(NativeWorkerRun, ToolRequestIdsWithControlCharactersEndTheRun) {
  Fixture f;
  f.server.route("POST", "/v1/chat/completions", [](const auto&) {
    return ChatServer::json(200, R"({"choices":[{"message":{"role":"assistant","content":"hello"}}]})");
  });
  for (std::string mode : {"tool-id-escape", "tool-id-next-line", "tool-id-delete"}) {
    worker_io::RunContext context;
    Status outcome = f.run(mode, context);
    ASSERT_FALSE(outcome.has_value()) << mode;
    EXPECT_EQ(outcome.error().message, "invalid_runtime_response") << mode;
  }
}

}  // namespace worker_run_test
}  // namespace
}  // namespace halvo::projects::worker_run
