#pragma once
// Attempt receipts: the rules that accept or refuse the native run's events, the mapping of a
// terminal event to the task's outcome, and the saved conversations rebuilt from the receipts.
//
//   auto recorded = receipts::record_native_event(receipt, event);
//   switch (recorded.action) {
//     case Action::write:  HALVO_TRY_STATUS(receipts::write_encoded(store, receipt, recorded.bytes)); ...
//     case Action::ended:  stop the run; update_task(... interrupted, recorded.text) ...
//   }
//
// Recording enforces the bounds the readers of a receipt enforce (512 events, the store's entry
// limit), so the program never writes a receipt its own readers would refuse.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/json/value.h"
#include "foundation/result.h"
#include "platform/projects/records.h"
#include "platform/projects/store.h"

namespace halvo::projects::receipts {

inline constexpr std::size_t kMaxCompletedTextBytes = 1'048'576;
inline constexpr std::size_t kMaxFailureTextBytes = 65'000;
inline constexpr std::string_view kInvalidText =
    "The native Yolm producer returned invalid text. Review effects before retrying.";
inline constexpr std::string_view kOutputTooLarge =
    "The native output exceeded its receipt limit. Review effects before retrying.";
inline constexpr std::string_view kInvalidReceipt =
    "The native Yolm producer returned an invalid receipt. Review effects before retrying.";
inline constexpr std::string_view kUnboundedResult =
    "Yolm ended without a bounded nonempty native result. Review effects before retrying.";
inline constexpr std::string_view kNotSaved = "The native receipt could not be saved. Review effects before retrying.";
inline constexpr std::string_view kEffectsMayExist =
    "Native model/tool effects may already exist. Review this attempt before explicitly retrying.";

std::string receipt_name(std::string_view attempt_id);  // "attempt-<id>.json"

Result<std::string> encode_receipt(const ExecutionReceipt& receipt);
Status write_execution_receipt(const private_storage::PrivateStore& store, const ExecutionReceipt& receipt);
Status write_encoded(const private_storage::PrivateStore& store, const ExecutionReceipt& receipt,
                     std::string_view bytes);

// What the bridge hands the receipt writer for one run event: the event when it is a run event
// (an object with a known "kind", a boolean "dispatched" and, for "instructions", its policy),
// else the error event "invalid_native_receipt", which ends the attempt as possibly charged.
json::Value bridged_event(json::Value event);

enum class Action { none, write, ended };
struct Recorded {
  Action action = Action::none;
  bool terminal = false;  // with write: record the task's outcome once the receipt is saved
  std::string text;       // with ended: the interrupted task's error
  std::string bytes;      // with write: the encoded receipt
};
// Tests one event of the native run and updates the receipt in memory; an event that is
// refused leaves the receipt as it was.
Recorded record_native_event(ExecutionReceipt& receipt, const json::Value& event,
                             std::uint64_t entry_limit = kStoreEntryLimit);

std::string terminal_failure_text(const json::Value& event);
struct Outcome {
  TaskStatus status;
  std::optional<std::string> result;
  std::optional<std::string> error;
};
Outcome terminal_outcome(const json::Value& event, const std::string& receipt_text);

// ---- saved conversations

// Checks the signed-in account against a project's binding (the account service's check).
using AccountCheck = std::function<Status(const Binding&)>;

Result<Project> project_for_request(const Snapshot& snapshot, std::string_view project_id,
                                    const std::optional<Binding>& binding, const AccountCheck& check_account);

struct ConversationRequest {
  std::string project_id;
  std::optional<std::string> bot_id;
  std::string conversation_id;
  Binding binding;
  std::uint64_t expected_word = 0;
};

struct SavedConversation {
  std::string project_id;
  std::string conversation_id;
  std::optional<std::string> bot_id;
  std::string title;
  std::vector<ExecutionReceipt> receipts;
  std::uint64_t generation = 0;
};

Result<SavedConversation> read_worker_conversation(const ProjectStore& store, const ConversationRequest& request,
                                                   const std::atomic<std::uint64_t>& connection_word,
                                                   const AccountCheck& check_account);

}  // namespace halvo::projects::receipts
