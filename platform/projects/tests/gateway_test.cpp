/*
 * Drives submit, poll and release against a scripted local HTTP server. A request goes in as JSON
 * text and yields a handle; polling the handle gives records, the last being an error, an end or a
 * response. A submission that uses a connection names a generation, which must match the
 * connection's atomic counter at submission and while the request is in flight. Handles and the
 * HTTP runtime belong to the process rather than to a fixture, so a test has to give back what it
 * takes before it returns.
 */
#include "platform/projects/gateway.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/gateway_runtime/http_runtime.h"

#include "testing/chat_server/chat_server.h"
#include "testing/wait_for.h"

namespace halvo::projects::gateway {
namespace {
namespace gateway_test {

using testing::ChatServer;

// Nothing is escaped here: arguments must already be fit for a JSON string, and extra_headers must
// start with a comma because it is spliced in after Content-Type. The body travels as byte values,
// so [123,125] is the two characters {}, while a GET carries an empty array.
std::string async_request(const std::string& origin, const std::string& path, bool stream, std::uint64_t timeout,
                          const std::string& method = "POST", const std::string& extra_headers = "") {
  return R"({"request":{"origin":")" + origin + R"(","url":")" + origin + path + R"(","method":")" + method +
         R"(","headers":{"Content-Type":"application/json")" + extra_headers + R"(},"body":)" +
         (method == "GET" ? std::string("[]") : std::string("[123,125]")) + R"(},"stream":)" +
         (stream ? "true" : "false") + R"(,"local_chat":false,"timeout_seconds":)" + std::to_string(timeout) + "}";
}

// Every record of the request until its last one.
std::vector<json::Value> records_of(std::uint64_t handle) {
  std::vector<json::Value> records;
  // EXPECT rather than ASSERT lets a timeout still reach the release below, so a stuck request
  // does not keep its handle.
  EXPECT_TRUE(halvo::testing::wait_for(
      [&] {
        while (auto record = poll(handle)) records.push_back(std::move(*record));
        // Nothing may have arrived yet, and back() on an empty vector is undefined.
        if (records.empty()) return false;
        std::string kind = records.back().find("kind")->as_string();
        return kind == "error" || kind == "end" || kind == "response";
      },
      std::chrono::seconds(20)));
  release(handle);
  return records;
}

std::string last_error(const std::vector<json::Value>& records) {
  if (records.empty() || !records.back().find("error")) return "none";
  return records.back().find("error")->as_string();
}

// Member order matters: origin asks the already constructed server, and connection is built from
// origin. The generation starts at 1, so submissions naming 1 are current.
struct Gateway {
  ChatServer server;
  std::string origin = server.base_url();
  Connection connection{origin, std::make_shared<std::atomic<std::uint64_t>>(1)};
};

TEST(GatewayService, SubmissionAndRecords) {
  Gateway g;
  g.server.route("POST", "/whole", [](const auto&) { return ChatServer::json(200, "{\"ok\":true}"); });
  g.server.route("POST", "/missing", [](const auto&) { return ChatServer::json(404, "nope"); });
  g.server.route("POST", "/stream", [](const auto&) {
    return ChatServer::sse({ChatServer::delta_event("a"), ChatServer::done_event()});
  });
  // The last line has no newline and no done event follows, so the stream must report
  // truncated_stream rather than a normal end.
  g.server.route("POST", "/cut", [](const auto&) {
    auto response = ChatServer::sse({"data: one\n", "data: half"});
    return response;
  });
  g.server.route("POST", "/version", [](const auto&) {
    auto response = ChatServer::json(200, "{}");
    response.headers.push_back({"x-vey-stream-version", std::string(1025, 'v')});
    return response;
  });

  // Timeouts of 0 and 126 seconds are refused while 125 passes. The third call has a good timeout
  // but names generation 2 against a counter of 1, so it fails at submission and yields no handle.
  EXPECT_EQ(submit(async_request(g.origin, "/whole", false, 0), &g.connection, 1).error().message, "invalid_request");
  EXPECT_EQ(submit(async_request(g.origin, "/whole", false, 126), &g.connection, 1).error().message, "invalid_request");
  EXPECT_EQ(submit(async_request(g.origin, "/whole", false, 125), &g.connection, 2).error().message,
            "connection_retired");
  auto whole = records_of(*submit(async_request(g.origin, "/whole", false, 125), &g.connection, 1));
  ASSERT_EQ(whole.size(), 1u);
  EXPECT_EQ(whole[0].find("status")->as_unsigned(), 200u);
  EXPECT_EQ(*body_bytes(*whole[0].find("body")), "{\"ok\":true}");

  auto missing = records_of(*submit(async_request(g.origin, "/missing", true, 30), &g.connection, 1));
  ASSERT_EQ(missing.size(), 1u);  // a refused stream is one whole response
  EXPECT_EQ(missing[0].find("kind")->as_string(), "response");
  EXPECT_EQ(missing[0].find("status")->as_unsigned(), 404u);

  auto streamed = records_of(*submit(async_request(g.origin, "/stream", true, 30), &g.connection, 1));
  // How many records the body is split into is left open; only headers first, something between,
  // and end last are required.
  ASSERT_GE(streamed.size(), 3u);
  EXPECT_EQ(streamed.front().find("kind")->as_string(), "headers");
  EXPECT_EQ(streamed.back().find("kind")->as_string(), "end");
  EXPECT_EQ(last_error(records_of(*submit(async_request(g.origin, "/cut", true, 30), &g.connection, 1))),
            "truncated_stream");
  EXPECT_EQ(last_error(records_of(*submit(async_request(g.origin, "/version", false, 30), &g.connection, 1))),
            "invalid_response");
}

TEST(GatewayService, RetiredConnectionsAndHandleBound) {
  Gateway g;
  g.server.route("POST", "/stall", [](const auto&) {
    auto response = ChatServer::sse({"data: first\n"});
    response.ending = testing::ScriptedResponse::Ending::stall;
    return response;
  });
  auto handle = *submit(async_request(g.origin, "/stall", true, 30), &g.connection, 1);
  // Waiting for the stall puts the request in flight; changing the counter sooner could test a
  // request that was not yet sent.
  ASSERT_TRUE(halvo::testing::wait_for([&] { return g.server.stalled() == 1; }));
  g.connection.generation->store(2);
  EXPECT_EQ(last_error(records_of(handle)), "connection_retired");

  std::vector<std::uint64_t> handles;
  // The counter now reads 2, so these submissions name 2. Their handles stay registered until the
  // limit is reached, and the next submission gets unavailable instead of a handle.
  while (registered_handles() < kMaxHandles)
    handles.push_back(*submit(async_request(g.origin, "/stall", true, 30), &g.connection, 2));
  EXPECT_EQ(submit(async_request(g.origin, "/stall", true, 30), &g.connection, 2).error().message, "unavailable");
  for (auto h : handles) release(h);
  g.server.release_stalls();
  // The count may reach zero only after release has returned, so it is polled; leftover handles
  // would use up room in later tests.
  EXPECT_TRUE(halvo::testing::wait_for([] { return registered_handles() == 0; }));
}

TEST(GatewayService, ConnectionlessCancellationOnly) {
  Gateway g;
  g.server.route("POST", "/halvo/v1/managed/cancel", [](const auto&) { return ChatServer::json(200, "{}"); });
  std::string bearer = R"(,"Authorization":"Bearer token")";
  EXPECT_EQ(submit(async_request(g.origin, std::string(kCancelPath), false, 10, "GET", bearer), nullptr, 0)
                .error()
                .message,
            "invalid_owned_cancellation");
  // A cancellation naming a foreign origin, or a URL beside its origin, is refused before sending.
  std::string foreign = async_request("http://10.0.0.1", std::string(kCancelPath), false, 10, "POST", bearer);
  EXPECT_EQ(submit(foreign, nullptr, 0).error().message, "invalid_origin");
  std::string beside = async_request(g.origin, std::string(kCancelPath), false, 10, "POST", bearer);
  // The offset 7 is the length of "url":" with its quotes, so the replacement swaps the origin
  // inside the url and leaves the origin member and the path alone.
  beside.replace(beside.find("\"url\":\"") + 7, g.origin.size(), "https://elsewhere.example");
  EXPECT_EQ(submit(beside, nullptr, 0).error().message, "invalid_request");
  // Still zero after three refusals, so none of them reached the server.
  EXPECT_EQ(g.server.request_count(), 0u);
  auto sent = records_of(*submit(async_request(g.origin, std::string(kCancelPath), false, 10, "POST", bearer), nullptr, 0));
  EXPECT_EQ(sent.back().find("status")->as_unsigned(), 200u);
  EXPECT_EQ(g.server.request_count(), 1u);
}

TEST(GatewayService, RequestsRunOnTheProcessRuntime) {
  Gateway g;
  g.server.route("POST", "/whole", [](const auto&) { return ChatServer::json(200, "{}"); });
  auto runtime = halvo::gateway::http_runtime();
  ASSERT_TRUE(runtime);
  // Both workers of the process's gateway runtime are held: nothing is sent until they are let go.
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t holding = 0;
  bool let_go = false;
  // One blocking task per runtime thread leaves none to run the request. The wait below compares
  // with a literal 2, which must change together with kHttpRuntimeThreads.
  for (std::size_t i = 0; i < halvo::gateway::kHttpRuntimeThreads; ++i)
    (*runtime)->spawn([&] {
      std::unique_lock lock(mutex);
      ++holding;
      changed.notify_all();
      changed.wait(lock, [&] { return let_go; });
      --holding;
      changed.notify_all();
    });
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return holding == 2; }));
  }
  auto handle = *submit(async_request(g.origin, "/whole", false, 30), &g.connection, 1);
  EXPECT_FALSE(halvo::testing::wait_for([&] { return g.server.request_count() > 0; }, std::chrono::milliseconds(300)));
  {
    // Setting the flag under the mutex keeps a worker from reading it as false, missing the notify
    // and sleeping on.
    std::lock_guard lock(mutex);
    let_go = true;
  }
  changed.notify_all();
  auto records = records_of(handle);
  EXPECT_EQ(records.back().find("status")->as_unsigned(), 200u);
  // The tasks hold references to this frame's mutex, condition variable and counters, so the test
  // waits for both to count themselves out before it returns.
  std::unique_lock lock(mutex);
  changed.wait_for(lock, std::chrono::seconds(10), [&] { return holding == 0; });
}

}  // namespace gateway_test
}  // namespace
}  // namespace halvo::projects::gateway
