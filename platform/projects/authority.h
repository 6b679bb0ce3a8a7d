#pragma once
// One owner per project store per process: the owner thread "halvo-native-projects" holds the
// open store and performs every change on it, one message at a time; callers hold shared
// `ProjectsOwner` handles. The authority epoch makes work stamped for an older owner binding
// stale.
//
//   auto owner = HALVO_TRY(projects::open_owner(directory));   // blocking: run it in the background
//   auto error = HALVO_TRY(owner->run_command([](OwnerState& state) -> std::optional<std::string> {
//     auto paused = set_paused(state.store, id, true);
//     return paused ? std::nullopt : std::optional(paused.error().message);
//   }));

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "foundation/change_signal.h"
#include "foundation/json/value.h"
#include "foundation/result.h"
#include "foundation/secret_bytes.h"
#include "platform/accounts/account_service.h"
#include "platform/projects/coordinator.h"
#include "platform/projects/gateway.h"
#include "platform/projects/panel_requests.h"
#include "platform/projects/records.h"
#include "platform/projects/store.h"

namespace halvo::projects {

inline constexpr std::string_view kOwnerThreadName = "halvo-native-projects";
inline constexpr std::string_view kOwnerStopped = "The Projects owner stopped.";
inline constexpr std::uint64_t kLastEpochCounter = 9'223'372'036'854'775'805ULL;  // 2^63 - 3

// 2, 4, 6, ...: twice the previous value of one process-wide counter. Stops the process with
// "Projects authority epoch exhausted" rather than wrap.
std::uint64_t next_authority_epoch();

class ProjectsAuthority {
 public:
  explicit ProjectsAuthority(std::uint64_t epoch) : epoch_(epoch) {}
  std::uint64_t epoch() const { return epoch_.load(); }
  // Swaps in the new epoch and wakes every waiter.
  void advance(std::uint64_t epoch);
  // Wakes every waiter without changing the epoch (a rebind).
  void notify();
  // Until the notification count passes `seen` or the deadline; the count now.
  std::uint64_t wait_past(std::uint64_t seen, std::chrono::milliseconds deadline) const;
  std::uint64_t notifications() const;
  void mark_stopped() { stopped_.store(true); }
  bool stopped() const { return stopped_.load(); }

 private:
  std::atomic<std::uint64_t> epoch_;
  std::atomic<bool> stopped_{false};
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::uint64_t notifications_ = 0;  // guarded by mutex_
};

// What readers see after every step: a whole snapshot and the step's error.
struct PublishedState {
  std::shared_ptr<const Snapshot> snapshot;
  std::optional<std::string> error;
  std::uint64_t version = 0;
};

class SnapshotCell {
 public:
  void publish(std::shared_ptr<const Snapshot> snapshot, std::optional<std::string> error);
  PublishedState read() const;
  // The first state with a version above `seen`, or the current one at the deadline.
  PublishedState wait_past(std::uint64_t seen, std::chrono::milliseconds deadline) const;
  // Bumped after every publication and closed when the owner thread ends: the Projects panel
  // sleeps on it instead of looking for a new version every few hundred milliseconds.
  ChangeSignal& changes() { return changes_; }
  void close() { changes_.close(); }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  PublishedState state_;
  ChangeSignal changes_;
};

struct OwnerState;
class OwnerChannel;

// What one Projects connection brings with it: its generation, the signed-in account's
// service, the gateway connection its requests run on, and where its model requests go.
struct ConnectionData {
  std::uint64_t generation = 0;
  std::shared_ptr<const AccountService> service;
  gateway::Connection gateway;
  std::uint64_t gateway_generation = 0;
  std::string model_endpoint;
  std::string gateway_origin;
  std::vector<std::string> service_origins;
  std::string model;
};

// What the attempt runtime does with the results its threads post on the owner's channel; each
// returns the step's error text. Unset hooks drop their messages.
struct OwnerHooks {
  std::function<std::optional<std::string>(OwnerState&, const AttemptIdentity& identity, Result<SecretBytes> admitted)>
      on_admission;
  std::function<std::optional<std::string>(OwnerState&, const AttemptIdentity& identity, const json::Value& event)>
      on_native_event;
  // The panel's context for its requests (the active attempts and the connection word live
  // with the attempt runtime); without it a panel request is answered that the owner stopped.
  std::function<panel::Context(OwnerState&)> panel_context;
  // The coordinator's pass after each handled message; its error becomes the standing error.
  std::function<Result<bool>(OwnerState&)> advance;
};

// The state the owner thread alone touches.
struct OwnerState {
  OwnerHooks hooks;
  ProjectStore store;
  std::shared_ptr<ProjectsAuthority> authority;
  std::shared_ptr<SnapshotCell> cell;
  // Generation x 2 + 1 while that connection is current, generation x 2 once announced.
  std::shared_ptr<std::atomic<std::uint64_t>> connection_word;
  std::shared_ptr<const ConnectionData> connection;  // the active connection's, once activated
  std::map<std::string, coordinator::ActiveAttempt> active;  // by attempt id
  std::shared_ptr<OwnerChannel> channel;  // for the senders the owner hands to its threads
  std::optional<std::string> binding_text;  // the last rebind's text
  std::optional<std::string> standing_error;
};

using OwnerCommand = std::function<std::optional<std::string>(OwnerState&)>;

struct RebindRequest {
  std::uint64_t n = 0;
  std::string text;
};
struct SupersedeRequest {};
struct CommandRequest {
  OwnerCommand command;
  std::shared_ptr<std::promise<std::optional<std::string>>> reply;
};
struct ShutdownRequest {
  std::shared_ptr<std::promise<void>> done;
};
struct ReleaseRequest {
  std::uint64_t epoch = 0;
};
// The results the attempt's threads post carry the attempt's identity, which the owner checks
// against the live entry before it uses them.
struct AdmissionResult {
  AttemptIdentity identity;
  Result<SecretBytes> admitted;  // the admitted request (it carries the bearer token) or the refusal
};
struct NativeEvent {
  AttemptIdentity identity;
  json::Value event;
};
// One operation of a Projects panel, stamped with the generation of the panel's connection.
struct PanelRequest {
  std::uint64_t generation = 0;
  panel::Operation operation;
  std::shared_ptr<std::promise<Result<std::optional<std::string>>>> reply;
};
// A panel's task request: the queued task's id.
struct TaskRequest {
  std::uint64_t generation = 0;
  panel::QueueTask task;
  std::shared_ptr<std::promise<Result<std::string>>> reply;
};
// A read of one saved worker conversation, answered from the receipts.
struct ConversationRead {
  receipts::ConversationRequest request;
  std::shared_ptr<std::promise<Result<receipts::SavedConversation>>> reply;
};
// Makes an announced connection the current one (dropped unless the word is generation x 2).
struct ConnectionActivation {
  std::shared_ptr<const ConnectionData> data;
};
// Cancels the work of connections that are no longer current.
struct RetiredWorkCancellation {};
using OwnerMessage = std::variant<RebindRequest, SupersedeRequest, CommandRequest, ShutdownRequest, ReleaseRequest,
                                  AdmissionResult, NativeEvent, PanelRequest, TaskRequest, ConversationRead,
                                  ConnectionActivation, RetiredWorkCancellation>;

// Unbounded, many senders, one receiver.
class OwnerChannel {
 public:
  bool send(OwnerMessage message);  // false once the receiver is gone
  // Every message queued at this moment, oldest first, into `batch` (emptied first); waits
  // while none is. False once closed and drained.
  bool receive(std::deque<OwnerMessage>& batch);
  void close_sending();
  void close_receiving();

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<OwnerMessage> queue_;
  bool senders_closed_ = false;
  bool receiver_gone_ = false;
};

class ProjectsOwner {
 public:
  ProjectsOwner(std::string directory, std::shared_ptr<ProjectsAuthority> authority,
                std::shared_ptr<OwnerChannel> channel, std::shared_ptr<SnapshotCell> cell,
                std::shared_ptr<std::atomic<std::uint64_t>> connection_word, std::thread thread);
  ~ProjectsOwner();
  ProjectsOwner(const ProjectsOwner&) = delete;
  ProjectsOwner& operator=(const ProjectsOwner&) = delete;

  const std::string& directory() const { return directory_; }
  const std::shared_ptr<ProjectsAuthority>& authority() const { return authority_; }
  const std::shared_ptr<SnapshotCell>& cell() const { return cell_; }
  // The connection word; the code that opens and retires connections moves it.
  const std::shared_ptr<std::atomic<std::uint64_t>>& connection_word() const { return connection_word_; }
  // Sends the message; "The Projects owner stopped." once the owner thread ended.
  Status send(OwnerMessage message) const;
  // Runs the command on the owner thread and waits for its error text (none: success).
  Result<std::optional<std::string>> run_command(OwnerCommand command) const;

 private:
  std::string directory_;
  std::shared_ptr<ProjectsAuthority> authority_;
  std::shared_ptr<OwnerChannel> channel_;
  std::shared_ptr<SnapshotCell> cell_;
  std::shared_ptr<std::atomic<std::uint64_t>> connection_word_;
  std::thread thread_;
};

// Opens the store once per process: a second open of the same directory shares the owner.
Result<std::shared_ptr<ProjectsOwner>> open_owner(std::string_view path, Clock clock = now_millis);
// False (nothing sent) when the owner's epoch is not 2·n; the rebind is delivered otherwise.
Result<bool> check_owner_running(const ProjectsOwner& owner, std::uint64_t n, std::string text);
void supersede_owner(const ProjectsOwner& owner);
// Announces a new connection (the word becomes its generation x 2) and asks the owner to
// activate it.
Status announce_connection(const ProjectsOwner& owner, std::shared_ptr<const ConnectionData> data);
// Retires the current connection (its active bit is cleared) and asks the owner to cancel its work.
Status retire_connection(const ProjectsOwner& owner);
// Sends the shutdown and waits for the owner to finish it within the deadline.
Status stop_owner(const ProjectsOwner& owner, std::chrono::milliseconds deadline);

}  // namespace halvo::projects
