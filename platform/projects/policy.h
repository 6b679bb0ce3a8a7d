#pragma once
// What a native run reads and guards at the account gateway: the account's two policy
// documents, the idempotency keys derived for each model request, and the paid-attempt markers
// that keep a request whose outcome is uncertain from being sent twice.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/json/value.h"
#include "foundation/result.h"
#include "platform/projects/gateway.h"
#include "tools/json_tree.h"

namespace halvo::projects::policy {

inline constexpr std::size_t kMaxDocumentBytes = 100'000;
inline constexpr std::uint64_t kMaxManagedOrdinal = 30;
inline constexpr std::string_view kPaidDirectory = "paid-attempts";

// What the policy read needs of its run.
struct PolicyRun {
  std::string origin;       // the request template's "origin"
  json::Value headers;      // the request template's headers (an object)
  std::string conversation_id;
  std::string account_id;
  const gateway::Connection* connection = nullptr;
  std::uint64_t generation = 0;
  std::function<Status()> check_connection;  // the run's connection check, returning its code
  const std::atomic<bool>* cancel = nullptr;
};

// The Git blob id of the text: SHA-1 of "blob <length>\0<content>", lower-case hexadecimal.
std::string git_blob_id(std::string_view content);

// The policy entry of "AGENTS.md" or "HALVO.md", or a code.
Result<json::Value> read_policy_document(const PolicyRun& run, std::string_view name);

// "halvo-managed-<sha256(K)>-<n>" for a managed request (n below 30), else
// "halvo-vey-<sha256(K:n)>".
Result<std::string> derived_key(std::string_view key, std::uint64_t ordinal, bool managed);

// The policy messages inserted after the leading system and developer messages; the body's
// other members are kept, in the order the worker wrote them.
Result<halvo::tools::Tree> with_policy_messages(const halvo::tools::Tree& body, const json::Value& account_policy);

// The marker's file name for one request.
std::string marker_name(const std::optional<std::string>& origin, std::string_view conversation_id,
                        std::string_view idempotency_key);
// Creates the marker (and its private directory) before a paid request is sent:
// "paid_outcome_uncertain" when it already exists, "runtime_unavailable" when it cannot be made.
Status create_paid_marker(const std::string& directory, const std::string& name);
Status remove_paid_marker(const std::string& directory, const std::string& name);

}  // namespace halvo::projects::policy
