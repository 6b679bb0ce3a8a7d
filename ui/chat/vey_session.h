#pragma once
// The panel's side of a conversation with the remote agent worker service (Vey): the saved
// invitation, the four stages of one dispatch (prepare in the background, stage on the main
// thread, submit in the background once the staged turn is durable, finish on the main thread),
// reconnection, the answers to the agent's input requests and the application of a finished
// session turn. A request that may have reached the service is never sent again on its own.
//
//   send_vey_turn(panel, VeyPayload{std::string("hello")}, false, cx);
//   if (auto refused = answer_vey_request(panel, "r1", "yes", std::nullopt, cx)) panel.status = *refused;

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/vey/client.h"
#include "platform/vey/records.h"
#include "ui/chat/chat_panel.h"

namespace halvo::ui::chat {

using platform::vey::VeyPayload;

inline constexpr std::size_t kVeyPayloadBytes = 256'000;
inline constexpr std::size_t kVeyAnswerBytes = 120'000;
inline constexpr std::size_t kVeyKeyMinBytes = 16;
inline constexpr std::size_t kVeyKeyMaxBytes = 128;

inline constexpr std::string_view kVeyInvitationTokenMissing = "The Vey invitation is invalid.";
inline constexpr std::string_view kVeyEndpointInvalid = "The Vey invitation endpoint is invalid.";
inline constexpr std::string_view kVeyActivateFirst = "Activate the invitation for this Vey conversation first.";
inline constexpr std::string_view kVeyWait = "Wait for the active Vey connection before sending.";
inline constexpr std::string_view kVeyResolveFirst =
    "Reconnect this Vey session, resolve its authorization, or start a new conversation before sending.";
inline constexpr std::string_view kVeyAnswerPending = "Answer the pending Vey input request before sending another message.";
inline constexpr std::string_view kVeyReconnectUnconfirmed = "Reconnect the unconfirmed Vey session before sending again.";
inline constexpr std::string_view kVeyPayloadLimit = "The Vey message exceeds its request limit.";
inline constexpr std::string_view kVeyStoppedBeforeSent = "Stopped before the Vey request was sent.";
inline constexpr std::string_view kVeyInvitationChanged =
    "The saved invitation changed. Activate it in Settings before sending; your draft is retained.";
inline constexpr std::string_view kVeyNoPersistence = "Private Vey persistence is unavailable.";
inline constexpr std::string_view kVeyForeignHistory = "This Vey history belongs to another invitation or endpoint.";
inline constexpr std::string_view kVeyNeedsSession = "A live Vey session identity is required to reconnect.";
inline constexpr std::string_view kVeyInvalidKey = "Use a valid persisted Vey idempotency key.";
inline constexpr std::string_view kVeySessionEnded = "This Vey session ended. Start a new conversation.";
inline constexpr std::string_view kVeyPersistKey = "Persist a valid Vey idempotency key before creating a session.";
inline constexpr std::string_view kVeyResolveUnconfirmed =
    "Resolve the unconfirmed Vey submission before sending another message.";
inline constexpr std::string_view kVeyRequestChanged =
    "This input request changed or belongs to a different conversation. No answer was sent.";
inline constexpr std::string_view kVeySelectFirst = "Select an Vey conversation before answering its request.";
inline constexpr std::string_view kVeyFinishFirst = "Reconnect or finish this Vey turn before answering its request.";
inline constexpr std::string_view kVeyNoRequest = "This conversation does not have an Vey input request.";
inline constexpr std::string_view kVeyReconnectToAnswer =
    "Reconnect the Vey session and resolve required authorization before answering its input request.";
inline constexpr std::string_view kVeyRequestGone = "This input request is no longer pending.";
inline constexpr std::string_view kVeyChooseOption = "Choose an option from the current Vey request.";
inline constexpr std::string_view kVeyEnterResponse = "Enter an allowed response for the current Vey request.";
inline constexpr std::string_view kVeyStoppedConfirmed = "Vey confirmed this turn has stopped.";
inline constexpr std::string_view kVeyStoppedUnconfirmed =
    "Stopped locally; Vey has not confirmed a parked boundary. Reconnect before sending again.";

// The loaded invitation: what is kept of it, and what the transport needs (the token lives
// only inside the credential headers).
struct VeyInvitation {
  InvitationSummary summary;
  std::shared_ptr<const platform::vey::VeyConnection> connection;
};
std::expected<VeyInvitation, std::string> load_vey_invitation(std::string_view state_directory);

// 16 to 128 bytes of ASCII letters, digits, "_" and "-".
bool is_vey_idempotency_key(std::string_view key);

// The checks of a new turn against the conversation before a gate exists (a reconnect has
// none); the payload's exact JSON, or the refusal.
std::expected<std::string, std::string> check_vey_send(const Conversation& conversation, const VeyPayload& payload);

// Puts the turn into the conversation: the new "vey" record with the staged user message and
// the receipt, and the conversation's own receipt.
void stage_vey_conversation(Conversation& conversation, const InvitationSummary& invitation,
                            const VeySnapshot& before, const VeyPayload& payload, std::string_view payload_json,
                            std::string_view key, std::string_view user_message_id);

// Reconnecting reads the event at the old cursor again without applying it twice.
void rewind_for_reconnect(VeySnapshot& snapshot);

// The answer payload of a request of `snapshot`, or the refusal (the request, option and text checks).
std::expected<VeyPayload, std::string> vey_answer_payload(const VeySnapshot& snapshot, std::string_view request_id,
                                                          const std::optional<std::string>& option_id,
                                                          const std::optional<std::string>& text);

struct PreparedVey {
  VeyInvitation invitation;
  VeySnapshot snapshot;
  std::optional<VeyPayload> payload;
  std::string payload_json;
  bool reconnect = false;
};
std::expected<PreparedVey, std::string> prepare_vey_dispatch(std::string_view state_directory,
                                                             const InvitationSummary& at_dispatch, VeySnapshot snapshot,
                                                             std::optional<VeyPayload> payload, std::string payload_json,
                                                             bool reconnect, DispatchGate& gate);

// The session started by a submission: nothing was sent when `stopped`.
struct VeySubmission {
  std::shared_ptr<platform::vey::VeyWorkerState> session;
  bool stopped = false;
};
// Waits until the staged turn (store snapshot `ticket`) is durable, then creates or resumes
// the session on its own transport thread, under the gate's lock, attached to `vey_worker`;
// while the worker's last session still runs the turn is refused.
std::expected<VeySubmission, std::string> submit_vey_turn(PreparedVey prepared, std::uint64_t ticket,
                                                          const std::shared_ptr<ChatPersistenceWorker>& worker,
                                                          const std::shared_ptr<ChatPrivateStore>& store,
                                                          const std::shared_ptr<DispatchGate>& gate,
                                                          const std::shared_ptr<platform::vey::VeyWorker>& vey_worker);

// The worker that owns the conversation `key`'s session (by endpoint and session identity, so
// two conversations holding one session share it), made on first use; workers nobody holds
// and nothing runs on are dropped meanwhile.
std::shared_ptr<platform::vey::VeyWorker> vey_worker_for(ChatPanel& panel, const std::string& key,
                                                         const VeySnapshot& snapshot, std::string_view endpoint);

// Once the service accepted the staged submission: the composer text it consumed (once), and
// for an answer turn the response drafts it answered are dropped.
std::optional<std::string> release_vey_submission(Conversation& conversation);
// A session turn's final outcome applied to its conversation.
void apply_vey_outcome(Conversation& conversation, const platform::vey::VeyOutcome& outcome);

// Records the conversation's reply entry for a new agent turn (`turn` is the session's worker
// generation); an agent resume only removes an earlier entry.
void open_agent_reply(ChatPanel& panel, const std::string& key, std::uint64_t turn, bool resume);
// The spoken-reply hand-off a finished agent turn makes, taken before its outcome is applied:
// an accepted, completed turn whose newest assistant message is complete and new to this turn.
std::optional<SpokenReplyHandoff> vey_reply_handoff(const Conversation& conversation, const std::string& key,
                                                    const StagedSend& entry, std::uint64_t turn,
                                                    const platform::vey::VeyOutcome& outcome);

// The panel's entry points.
void send_vey_turn(ChatPanel& panel, std::optional<VeyPayload> payload, bool reconnect, glaze::Context<ChatPanel>& cx);
// Nothing, or the refusal (which the caller puts into `status`).
std::optional<std::string> answer_vey_request(ChatPanel& panel, std::string_view request_id,
                                              std::optional<std::string> option_id, std::optional<std::string> text,
                                              glaze::Context<ChatPanel>& cx);
// "chat.stop" on a Vey conversation.
void stop_vey_turn(ChatPanel& panel, glaze::Context<ChatPanel>& cx);

}  // namespace halvo::ui::chat
