#pragma once
// The start of an admitted attempt: the refusal checks, the native operation counted and
// registered in one step, the native run thread and the thread that carries its events back
// to the owner.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "foundation/json/value.h"
#include "foundation/result.h"
#include "foundation/secret_bytes.h"
#include "platform/accounts/account_service.h"
#include "platform/projects/attempts.h"
#include "platform/projects/gateway.h"
#include "platform/projects/install.h"

namespace halvo::projects::attempt_start {

inline constexpr std::size_t kMaxLiveOperations = 8;
inline constexpr std::string_view kRefused = "The native Yolm producer refused this attempt before model dispatch: ";
inline constexpr std::string_view kForeignAdmission = "The native preparation receipt belongs to another owner.";

struct StartEnvironment {
  attempts::Attempts* owner = nullptr;
  install::Application application;
  std::shared_ptr<const AccountService> service;
  gateway::Connection connection;
  std::uint64_t generation = 0;
  std::string paid_directory;
  // Keeps the owner's connection word alive for the run's threads that read it.
  std::shared_ptr<const void> word_owner;
  // Posts one native event of the attempt, with the attempt's identity, to the owner's channel.
  std::function<void(AttemptIdentity identity, json::Value event)> deliver_event;
  // Starts each of the attempt's two threads (the native run, then its receipts); tests put one
  // here that fails as a thread start can, with std::system_error.
  std::function<std::thread(std::function<void()>)> start_thread = [](std::function<void()> body) {
    return std::thread(std::move(body));
  };
};

// Handles one admission result: dropped when its attempt is no longer active, refused with
// kForeignAdmission (the entry left as it was) when its identity is not the live attempt's.
Status start_attempt(StartEnvironment& environment, const AttemptIdentity& identity, Result<SecretBytes> admitted);

// Waits until every thread an attempt started (its worker run and its receipts) has ended: true
// then, false at `deadline`. An owner that stopped is not done while they still run: they post the
// run's cancellation and stop its processes, and must not outlive the program's exit.
bool wait_for_attempt_threads(std::chrono::steady_clock::time_point deadline);

}  // namespace halvo::projects::attempt_start
