#pragma once
// The host side of one native worker run: loads the account's policy documents, reports them,
// starts the packaged worker (from the descriptor that was verified), answers its model
// requests through the gateway with paid-attempt markers and its tool requests inside the
// grant, forwards its events and ends with exactly one outcome.

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "foundation/json/value.h"
#include "foundation/result.h"
#include "platform/projects/gateway.h"
#include "platform/projects/native_stop.h"
#include "platform/projects/scope.h"
#include "platform/projects/tools.h"
#include "platform/projects/worker_io.h"

namespace halvo::projects::worker_run {

inline constexpr std::size_t kMaxToolRequests = 64;
inline constexpr std::size_t kMaxToolResponseBytes = 524'288;
inline constexpr std::size_t kMaxForwardedBody = 1'048'576;

struct NativeRunRequest {
  std::string worker_path;
  std::optional<int> worker_descriptor;  // the verified file; started instead of the path
  std::string working_directory;
  std::string conversation_id;
  json::Value request_template;  // origin, url, method, headers, body
  std::string account_id;
  std::optional<scope::Scope> scope;
  std::optional<tools::ToolGrant> grant;
  // The template carries the bearer token in its headers.
  NativeRunRequest() = default;
  NativeRunRequest(NativeRunRequest&&) = default;
  NativeRunRequest& operator=(NativeRunRequest&&) = default;
  ~NativeRunRequest();
};

struct RunEnvironment {
  gateway::Connection connection;
  std::uint64_t generation = 0;
  std::function<Status()> check_connection;
  std::function<Status()> grant_check;
  std::function<Status()> verify_worker;  // the packaged worker check, for a run with a scope
  std::string paid_directory;
  std::chrono::milliseconds deadline{3'600'000};
  std::chrono::milliseconds policy_wait{30'000};
  // The run's native operation: the worker is recorded there so that a stop reaches it.
  std::shared_ptr<native::NativeOperation> operation;
};

// Runs the whole conversation on the calling thread; success after the worker's terminal event.
Status run_native_worker(const NativeRunRequest& request, const RunEnvironment& environment,
                         worker_io::RunContext& context);

}  // namespace halvo::projects::worker_run
