/*
 * Checks policy documents, request keys, message insertion and paid markers against outside
 * references: git for blob ids, a local chat server for the policy route and the file system for
 * markers. The first test scripts one answer per document path, reads it through a PolicyRun and
 * compares the resulting status or error code. The second needs no server: it compares derived
 * keys and rewritten request bodies with exact text, then takes a marker through creation, a
 * refused repeat, removal and creation again.
 */
#include "platform/projects/policy.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>

#include "platform/projects/install.h"
#include "testing/chat_server/chat_server.h"
#include "testing/temp_dir.h"

namespace halvo::projects::policy {
namespace {
namespace policy_test {

using testing::ChatServer;
using testing::ScriptedResponse;

// Gets a reference id from the git command itself, so git must be on the PATH. The content goes
// through a file, which spares newlines and quotes in it from shell quoting; just the file's path
// is quoted.
std::string git_hash_object(const std::string& content) {
  testing::TempDir temp;
  std::string file = temp.write("content", content);
  FILE* pipe = ::popen(("git hash-object --stdin < '" + file + "'").c_str(), "r");
  char buffer[64] = {};
  std::string out = std::fgets(buffer, sizeof buffer, pipe) ? buffer : "";
  ::pclose(pipe);
  // A SHA-1 id is 40 hex digits, and the cut drops the newline git prints after it. With no output
  // the result is empty and the comparison fails.
  return out.substr(0, 40);
}

// An empty sha stands for the content's real blob id; a caller passes another one to get a body
// whose id does not match its content.
std::string document_body(const std::string& path, const std::string& content, std::string sha = "") {
  if (sha.empty()) sha = git_blob_id(content);
  return *json::write(json::Value::object({{"ok", true},
                                           {"path", path},
                                           {"content", content},
                                           {"sha", sha},
                                           {"commit", std::string(40, 'c')}}));
}

TEST(PolicyDocuments, ReadsAndChecksTheDocuments) {
  EXPECT_EQ(git_blob_id("agents\n"), git_hash_object("agents\n"));
  ChatServer server;
  std::map<std::string, ScriptedResponse> answers;
  // The handler looks the answer up at request time, so replacing an entry in the map changes the
  // next reply for that path. A path without an entry makes at() throw.
  server.route("GET", "/api/portal-repository", [&](const testing::ServerRequest& request) {
    return answers.at(*request.query_value("path"));
  });
  gateway::Connection connection{server.base_url(), std::make_shared<std::atomic<std::uint64_t>>(1)};
  std::atomic<bool> cancel{false};
  PolicyRun run{server.base_url(),
                json::Value::object({{"Origin", server.base_url()},
                                     {"Authorization", "Bearer token"},
                                     {"Idempotency-Key", "k"},
                                     {"Accept", "application/json; halvo-managed-plan=1"}}),
                "conversation",
                "account-1",
                &connection,
                1,
                [] { return Status(); },
                &cancel};
  // Folds success and failure into one string: "loaded" and "missing" come from a returned entry,
  // the policy_ codes from an error.
  auto outcome = [&](const std::string& name, ScriptedResponse answer) {
    answers[name] = std::move(answer);
    auto entry = read_policy_document(run, name);
    return entry ? entry->find("status")->as_string() : entry.error().message;
  };
  EXPECT_EQ(outcome("AGENTS.md", ChatServer::json(200, document_body("AGENTS.md", "Be kind.\n"))), "loaded");
  auto logged = server.requests().back();
  EXPECT_EQ(logged.query, "collection=policies&action=read&path=AGENTS.md");
  EXPECT_EQ(logged.header("authorization"), "Bearer token");
  // The run's headers hold a longer Accept value and an idempotency key. The document read must
  // send the plain type and leave the key out, while the authorization passes through.
  EXPECT_EQ(logged.header("accept"), "application/json");
  EXPECT_FALSE(logged.header("idempotency-key").has_value());
  // The size limit is inclusive: 100,000 characters load and one more is refused.
  EXPECT_EQ(outcome("HALVO.md", ChatServer::json(200, document_body("HALVO.md", std::string(100'000, 'h')))), "loaded");
  EXPECT_EQ(outcome("HALVO.md", ChatServer::json(200, document_body("HALVO.md", std::string(100'001, 'h')))),
            "policy_too_large");
  // Both bodies are well formed. The first names another path than the one requested, and the
  // second has a 40-digit id that is not the blob id of "x".
  EXPECT_EQ(outcome("AGENTS.md", ChatServer::json(200, document_body("HALVO.md", "x"))), "policy_invalid");
  EXPECT_EQ(outcome("AGENTS.md", ChatServer::json(200, document_body("AGENTS.md", "x", std::string(40, 'a')))),
            "policy_invalid");
  // A 404 counts as "missing" when it has both "ok":false and the code document_not_found. Without
  // either one, the document is reported as unavailable, which is an error.
  EXPECT_EQ(outcome("AGENTS.md", ChatServer::json(404, R"({"ok":false,"code":"document_not_found"})")), "missing");
  EXPECT_EQ(outcome("AGENTS.md", ChatServer::json(404, R"({"code":"document_not_found"})")), "policy_unavailable");
  EXPECT_EQ(outcome("AGENTS.md", ChatServer::json(404, R"({"ok":false,"code":"other"})")), "policy_unavailable");
  EXPECT_EQ(read_policy_document(run, "README.md").error().message, "policy_invalid");
  answers["AGENTS.md"] = ChatServer::json(404, R"({"ok":false,"code":"document_not_found"})");
  auto missing = read_policy_document(run, "AGENTS.md");
  ASSERT_TRUE(missing.has_value()) << missing.error().message;
  // A missing document still yields an entry, tied to the account and conversation of the run.
  EXPECT_EQ(missing->find("accountID")->as_string(), "account-1");
  EXPECT_EQ(missing->find("conversationID")->as_string(), "conversation");
}

TEST(ManagedRequests, KeysMessagesAndMarkers) {
  // With true, the index stays readable behind the hash of the attempt id and must lie in 0 to 29.
  // With false, it is hashed along with the id, as "attempt:30", and 30 is accepted.
  EXPECT_EQ(*derived_key("attempt", 0, true), "halvo-managed-" + install::sha256_hex("attempt") + "-0");
  EXPECT_EQ(*derived_key("attempt", 29, true), "halvo-managed-" + install::sha256_hex("attempt") + "-29");
  EXPECT_EQ(derived_key("attempt", 30, true).error().message, "invalid_request");
  EXPECT_EQ(*derived_key("attempt", 30, false), "halvo-vey-" + install::sha256_hex("attempt:30"));

  // Members the host does not read pass through in the worker's order.
  auto body = *halvo::tools::parse_tree(
      R"({"zeta":1,"model":"m","messages":[{"role":"system","content":"s"},{"role":"user","content":"u"}],"alpha":{"y":1,"b":2}})");
  auto both = *json::parse(R"({"status":"loaded","content":"A","governance":[{"status":"loaded","content":"H"}]})");
  // The policy messages go after the system message and before the user's, the account's own
  // document ahead of the governance one.
  auto joined = with_policy_messages(body, both);
  ASSERT_TRUE(joined.has_value());
  EXPECT_EQ(*halvo::tools::write_compact(*joined),
            R"({"zeta":1,"model":"m","messages":[{"role":"system","content":"s"},)"
            R"({"role":"user","name":"halvo_account_agents","content":"A"},)"
            R"({"role":"user","name":"halvo_account_governance","content":"H"},)"
            R"({"role":"user","content":"u"}],"alpha":{"y":1,"b":2}})");
  auto none = *json::parse(R"({"status":"missing","governance":[{"status":"missing"}]})");
  EXPECT_EQ(*with_policy_messages(body, none), body);
  // A request that already carries a reserved message name, or a project_scope member even if
  // empty, is refused although there is no policy to insert.
  auto named = *halvo::tools::parse_tree(R"({"messages":[{"role":"user","name":"halvo_account_agents","content":"x"}]})");
  EXPECT_EQ(with_policy_messages(named, none).error().message, "invalid_request");
  auto scoped = *halvo::tools::parse_tree(R"({"messages":[],"project_scope":{}})");
  EXPECT_EQ(with_policy_messages(scoped, none).error().message, "invalid_request");
  auto unloaded = *json::parse(R"({"status":"loaded","content":7})");
  EXPECT_EQ(with_policy_messages(body, unloaded).error().message, "policy_invalid");

  testing::TempDir temp;
  // Nothing here creates this directory, so creating the first marker has to.
  std::string directory = temp.path() + "/YolmProjects/paid-attempts";
  std::string name = marker_name(std::string("https://gateway.example"), "conversation", "key");
  EXPECT_EQ(name.size(), 64u);
  ASSERT_TRUE(create_paid_marker(directory, name));
  struct stat status{};
  ASSERT_EQ(::stat((directory + "/" + name).c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  // An existing marker means an earlier attempt may have been charged, so a second creation fails
  // until the marker is removed.
  EXPECT_EQ(create_paid_marker(directory, name).error().message, "paid_outcome_uncertain");
  ASSERT_TRUE(remove_paid_marker(directory, name));
  EXPECT_TRUE(create_paid_marker(directory, name));
  ::chmod(directory.c_str(), 0750);
  // Mode 0750 opens the directory to its group, and creation is then refused even under a new
  // name.
  EXPECT_EQ(create_paid_marker(directory, marker_name(std::nullopt, "c", "k")).error().message, "runtime_unavailable");
}

}  // namespace policy_test
}  // namespace
}  // namespace halvo::projects::policy
