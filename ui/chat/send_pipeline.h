#pragma once
// The road of one provider turn after the panel's gates: the dispatch gate that orders a stop
// against the hand-over, the dispatch job that waits for the durable receipt before anything
// leaves, the rules by which a turn's final outcome changes its conversation, and the
// deadline-bound shutdown that settles the turns still running.
//
//   auto gate = std::make_shared<chat::DispatchGate>(chat::DispatchGate{key});
//   auto dispatched = chat::dispatch_turn(prepared, ticket, worker, store, gate, workers);
//   chat::apply_turn_outcome(conversation, frozen_partial, outcome);

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/chat/native_frames.h"
#include "platform/chat/turns.h"
#include "platform/vey/client.h"
#include "ui/chat/conversation_store.h"
#include "ui/chat/prepare_turn.h"

namespace halvo::ui::chat {

inline constexpr std::chrono::seconds kDurableSendDeadline{5};
inline constexpr std::chrono::seconds kShutdownTurnDeadline{5};
inline constexpr std::chrono::milliseconds kShutdownPoll{5};
inline constexpr std::chrono::milliseconds kReplyBatchPause{16};
inline constexpr std::size_t kNotificationsPerPass = 1'024;
inline constexpr std::size_t kComputerTurnChars = 8'000;
inline constexpr std::size_t kTitleChars = 80;

inline constexpr std::string_view kReplyRunning = "A reply is already running in this conversation.";
inline constexpr std::string_view kConversationMissing = "The selected conversation is missing.";
inline constexpr std::string_view kOtherAccountConversation =
    "This conversation belongs to another account. Select a conversation for the active connection.";
inline constexpr std::string_view kDeliveryUnconfirmed =
    "Delivery is unconfirmed. Check the saved submission before sending again.";
inline constexpr std::string_view kChatClosingSentence = "Chat is closing.";
inline constexpr std::string_view kWaitForAccountChange =
    "Wait for the account connection change to finish. Your draft is retained.";
inline constexpr std::string_view kSaveValidProvider = "Save valid provider settings before sending.";
inline constexpr std::string_view kWaitForProviderSave = "Wait for provider settings to be saved.";
inline constexpr std::string_view kRecoverStorageFirst = "Recover private conversation storage before sending.";
inline constexpr std::string_view kSourcesChanged =
    "The selected Sources context changed before dispatch. Your draft is retained.";
inline constexpr std::string_view kNoPersistence = "Private conversation persistence is unavailable.";
inline constexpr std::string_view kSessionNeedsMessage = "The Halvo session needs a message to send.";
inline constexpr std::string_view kSessionTurnLimit = "The message exceeds the Halvo session turn limit.";
inline constexpr std::string_view kWorkerStateUnavailable = "The Chat worker state is unavailable.";
inline constexpr std::string_view kStoppedAfterHandOver =
    "Stopped locally; the service may already have processed this message. Check its receipt before sending again.";
inline constexpr std::string_view kReplWait =
    "Wait for the native REPL or resolve its command proposal before sending.";
inline constexpr std::string_view kReplStopped = "The native REPL is stopped.";
inline constexpr std::string_view kReplMessageLimit = "The REPL message is empty or too large.";
inline constexpr std::size_t kReplMessageBytes = 120'000;

inline constexpr std::string_view kShutdownPreparing = "Chat shutdown is already being prepared.";
inline constexpr std::string_view kResponseDraftChangedWhileClosing =
    "An Vey response draft changed while Chat was closing. The draft is retained; quit again after typing stops.";
inline constexpr std::string_view kShutdownWaitForSettings =
    "Wait for provider settings or the account connection change to finish before quitting.";
inline constexpr std::string_view kShutdownNoPersistence =
    "Private conversation persistence is unavailable; shutdown cannot confirm a save.";
inline constexpr std::string_view kShutdownNoStorage = "Private conversation storage is unavailable.";
inline constexpr std::string_view kClosedBeforeSent = "The app closed before this message was sent.";
inline constexpr std::string_view kShutdownUnconfirmed =
    "Shutdown could not confirm the final service outcome. The exact submission and latest partial reply are retained.";
inline constexpr std::string_view kShutdownUnsettled =
    "Chat cancellation did not settle before the shutdown deadline. Unconfirmed delivery and the partial reply were saved.";

// One submission being prepared or dispatched, shared by the panel and its jobs.
struct DispatchGate {
  explicit DispatchGate(std::string key) : key(std::move(key)) {}
  const std::string key;  // the receipt's idempotency key
  std::mutex mutex;
  std::shared_ptr<platform::chat::TurnHandle> turn;
  std::shared_ptr<platform::vey::VeyWorkerState> vey_session;  // a Vey dispatch's session
  bool stopped = false;
  bool dispatched = false;
  bool adopted = false;  // the shutdown job follows the handed-over turn

  // Sets stopped, cancels a handed-over turn, and tells whether it had been handed over.
  bool stop();
  // Shutdown: stops a gate not yet handed over (true), or takes over its running turn (false).
  bool stop_or_adopt();
  // A continuation found the gate no longer current: an orphaned hand-over is cancelled, a
  // turn the shutdown took over is left to settle.
  void drop_orphan();
  std::shared_ptr<platform::chat::TurnHandle> handed_over();
};
bool gate_is_open(DispatchGate& gate);

// What the preparation job hands back: the prepared turn or the refusal, and the Sources
// attachment that was validated for it.
struct PreparedSend {
  std::expected<PreparedTurn, std::string> turn = std::unexpected(std::string());
  std::optional<SelectedChatSource> validated_source;
  std::string submitted_text;
};

// The dispatch job: true when handed over, false when the gate was stopped first, or why not.
std::expected<bool, std::string> dispatch_turn(const PreparedSend& prepared, std::uint64_t ticket,
                                               const std::shared_ptr<ChatPersistenceWorker>& worker,
                                               const std::shared_ptr<ChatPrivateStore>& store,
                                               const std::shared_ptr<DispatchGate>& gate,
                                               platform::chat::ChatWorkerState& workers);
// Waits until the worker has durably stored the snapshot `ticket` (or a later one).
std::optional<std::string> wait_for_durable(const ChatPersistenceWorker& worker, std::uint64_t ticket,
                                            std::chrono::steady_clock::time_point deadline);

// A refused or cancelled staged submission; nothing when a newer submission owns the receipt.
void refuse_staged_turn(Conversation* conversation, std::string_view key, SubmissionDelivery delivery,
                        std::string_view text);

// The reply so far in place of the conversation's partial pieces.
void apply_partial(Conversation& conversation, const platform::chat::ChatReply& reply);
// The submitted text once, when the reply shows that the service took the submission.
std::optional<std::string> release_submitted_draft(Conversation& conversation, const platform::chat::ChatReply& so_far,
                                                   const platform::chat::TurnOutcome* outcome);
// The final outcome of a chat turn; `frozen` is the partial reply kept for it.
void apply_turn_outcome(Conversation& conversation, const platform::chat::ChatReply& frozen,
                        const platform::chat::TurnOutcome& outcome);

struct FrozenChatTurn {
  platform::chat::ChatReply partial;
  bool dispatched = true;
  std::shared_ptr<platform::chat::TurnHandle> handle;
};

inline constexpr std::string_view kClosedBeforeVeySent = "The app closed before the Vey request was sent.";
inline constexpr std::string_view kShutdownVeyUnconfirmed =
    "Shutdown could not confirm Vey cancellation. Its exact submission, cursor, transcript and pending inputs were "
    "saved; no message will be resent automatically.";

// A running Vey session turn as the shutdown found it.
struct FrozenVeyTurn {
  VeySnapshot snapshot;
  std::shared_ptr<platform::vey::VeyWorkerState> session;
};

struct ChatShutdownJob {
  Archive snapshot;
  std::map<std::string, FrozenChatTurn> chat_turns;
  std::map<std::string, FrozenVeyTurn> vey_turns;
  std::shared_ptr<ChatPersistenceWorker> persistence_worker;
  std::shared_ptr<ChatPrivateStore> private_store;
  std::chrono::milliseconds turn_deadline = kShutdownTurnDeadline;
  // The open native session, stopped by the job; its output joins the transcript of its namespace.
  std::shared_ptr<platform::chat::ReplSession> repl;
  std::string repl_namespace;
};
struct ChatShutdownResult {
  std::optional<std::string> error;
  Archive snapshot;
};
// Settles the turns within the deadline, marks the rest, saves; blocks at most for the
// deadline and the save.
ChatShutdownResult run_shutdown(ChatShutdownJob job);

}  // namespace halvo::ui::chat
