#pragma once
// Admission of one project attempt's model request against the signed-in account, on a
// short-lived thread of its own. The admitted request carries the bearer token, so it lives
// only in wiped buffers.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/json/value.h"
#include "foundation/result.h"
#include "platform/accounts/account_service.h"
#include "platform/projects/records.h"

namespace halvo::projects::admission {

inline constexpr std::string_view kThreadName = "halvo-project-admission";
inline constexpr std::size_t kMaxModelBytes = 256;
inline constexpr std::size_t kMaxMessages = 256;
inline constexpr std::size_t kMaxBodyBytes = 1'048'576;
inline constexpr std::string_view kRetired = "This project attempt was retired before admission.";
inline constexpr std::string_view kModelOrAttempt = "Choose an account model and a saved project attempt.";
inline constexpr std::string_view kOtherAccount =
    "Yolm cannot submit this project's work from a different native account or service.";

struct Job {
  const std::atomic<std::uint64_t>* connection_word = nullptr;
  std::uint64_t expected_word = 0;
  std::shared_ptr<std::atomic<bool>> cancel;
  Binding binding;
  std::string model_endpoint;  // the account's model endpoint address
  std::string gateway_origin;
  // The account service's own public origins: their chat path is "/halvo/v1/chat/completions".
  std::vector<std::string> service_origins;
  std::string model;
  std::string attempt_id;
  json::Value messages;  // an array of {"role", "content"}
};

// The admitted gateway request as compact JSON text (members origin, url, method, headers,
// body), or the refusal sentence.
Result<SecretBytes> admit_project_request(const AccountService& service, const Job& job);

// Runs the admission on its own thread and hands the outcome to `deliver`; a failure to start
// means nothing was sent.
Status start_admission(std::shared_ptr<const AccountService> service, Job job,
                       std::function<void(Result<SecretBytes>)> deliver);

}  // namespace halvo::projects::admission
