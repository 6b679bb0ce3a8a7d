#pragma once
// The chat panel's state: the store it owns, the connection, the open thread, the owner
// screens, the work in flight and the texts the view shows, with the idle test, the open
// thread, the saves and the provider and invitation saves, and the send pipeline with the
// turns it follows. Every field lives on the main thread. The send pipeline runs inside the
// panel's entity (chat_panel_host.h): its jobs on the application's executors, its
// continuations as main-thread tasks; the provider and invitation saves report back through
// the `poll_*` steps, which the owner runs on the main thread.
//
//   auto panel = chat::ChatPanel::create(state_directory);
//   if (panel.is_idle()) ...;
//   panel.save_conversations();
//   for (auto& event : panel.take_events()) workspace.handle(event);

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "foundation/secret_bytes.h"
#include "glaze/app/entity.h"
#include "glaze/app/subscription.h"
#include "glaze/app/task.h"
#include "glaze/elements/interactivity.h"
#include "glaze/keymap/focus.h"
#include "platform/chat/native_frames.h"
#include "platform/chat/turns.h"
#include "platform/records/hosted_conversation_records.h"
#include "platform/settings_account/account_change_guard.h"
#include "platform/vey/worker.h"
#include "ui/chat/avatar_cache.h"
#include "ui/chat/conversation_store.h"
#include "ui/chat/native_session.h"
#include "ui/chat/send_pipeline.h"
#include "ui/chat/sources_attachment.h"
#include "ui/chat_markdown/transcript_state.h"
#include "ui/input/text_input.h"
#include "ui/retained_state/retained_state.h"
#include "ui/semantic_scene/semantic_scene.h"

namespace glaze {
template <typename T>
class Context;
template <typename T>
class Entity;
class App;
}  // namespace glaze

namespace halvo::ui::chat_view {
struct ThreadRailView;
struct OwnerTranscriptView;
}  // namespace halvo::ui::chat_view

namespace halvo::ui::chat {

inline constexpr std::string_view kReplThreadTitle = "Native consent REPL";
inline constexpr std::string_view kSaveFailedPrefix = "Conversation save failed: ";
inline constexpr std::string_view kFinishBeforeProviders = "Finish or stop the current Chat operation before changing providers.";
inline constexpr std::string_view kProviderStorageUnavailable = "Private provider storage is unavailable.";
inline constexpr std::string_view kProviderNotSaved = "Provider settings were not saved: ";
inline constexpr std::string_view kFinishBeforeAccount = "Finish or stop the current Chat operation before changing the account.";
inline constexpr std::string_view kAccountChangeRunning = "An account change is already running.";
inline constexpr std::string_view kInvitationUnverified = "The invitation save could not be verified.";
inline constexpr std::chrono::seconds kSaveFlushDeadline{5};
// The notice while a conversation of another connection is open: it can be read, not sent to.
inline constexpr std::string_view kOtherConnectionOpened =
    "This conversation belongs to a different or unverifiable account/provider. Its history and draft are retained; "
    "start a new conversation for this connection.";

struct ActiveThread {
  std::string key;
  std::string title;
  bool busy = false;
  bool attention = false;
  friend bool operator==(const ActiveThread&, const ActiveThread&) = default;
};

struct NamespaceChanged {
  std::string connection_namespace;
};
struct ThreadChanged {
  std::string key;
  std::string title;
  // The thread is a conversation just started by "New conversation" (or an attached source):
  // it starts with an empty composer, so the namespace's entry draft is discarded.
  bool started = false;
};
struct TextConsumed {
  std::string thread_key;
  std::string text;
};
using ChatPanelEvent = std::variant<NamespaceChanged, ThreadChanged, TextConsumed>;

// The entry field's draft, switched by the domain's namespace switch: `now`'s kept draft comes
// back and the present one is kept under its namespace; when `now` keeps none, an unsent present
// draft moves with the switch instead. False when the state already belonged to `now`.
bool switch_entry_namespace(retained::ConversationsState& state, const std::string& now);

// Work the workspace owns, by its one-byte code.
enum class ChatPanelRequestCode : std::uint8_t {
  import_configuration = 0,
  export_configuration = 1,
  send_composer = 2,
  toggle_rail = 3,
  search_started = 4,
  show_chat = 5,
  toggle_size = 6,
  toggle_sidecar = 7,
  back_to_source = 8,
  open_chat_settings = 9,
  open_account_settings = 10,
};
struct ChatPanelRequest {
  ChatPanelRequestCode code = ChatPanelRequestCode::show_chat;
  std::optional<bool> for_account;                       // code 0
  std::optional<::halvo::chat::ConfigurationFields> fields;  // code 1
};

// What the compact chat last showed a send for.
struct CompactShown {
  std::string connection_namespace;
  std::string conversation_key;
  std::size_t user_messages = 0;
  friend bool operator==(const CompactShown&, const CompactShown&) = default;
};

// One entry of the tables of work in flight; the send, streaming and Vey paths fill them.
struct InFlight {
  std::uint64_t generation = 0;
  std::shared_ptr<platform::vey::VeyWorkerState> session;  // a running Vey session turn
};
struct StagedSend {
  std::string connection_namespace;
  ::halvo::chat::ConfigurationFields configuration;
  std::string receipt_key;
  std::optional<std::string> open_assistant_message;  // agent turns
  std::uint64_t turn = 0;
  std::size_t message_count = 0;
  bool agent = false;
};

// A reply completed: what the workspace may speak.
struct SpokenReplyHandoff {
  std::string connection_namespace;
  std::string conversation_key;
  std::string reply_id;
  ::halvo::chat::ConfigurationFields configuration;
  std::shared_ptr<const std::string> text;
};
// Emitted by the panel when an assistant reply is complete and saved, for the workspace to
// hand to spoken replies.
struct ChatReplyCompleted {
  SpokenReplyHandoff handoff;
};

// The send check's refusals, shared by the panel's composer and the workspace's compact chat.
inline constexpr std::string_view kFinishEditing = "Finish choosing or editing the conversation before sending.";
inline constexpr std::string_view kCloseSetup = "Close conversation setup before sending.";
inline constexpr std::string_view kCompactChatClosing = "Chat is closing.";
inline constexpr std::string_view kRecoverStorage = "Recover conversation storage before sending.";
inline constexpr std::string_view kFinishConnectionSetup = "Finish connection setup before sending.";
inline constexpr std::string_view kFinishCurrentResponse = "Finish or recover the current response before sending.";
inline constexpr std::string_view kConnectAccount = "Connect an account before sending.";
inline constexpr std::string_view kEnterMessage = "Enter a message.";
inline constexpr std::string_view kWaitForRepl = "Wait for the native consent REPL.";
inline constexpr std::string_view kWaitForGroup = "Wait for the active group operation.";
inline constexpr std::string_view kConfigureConversation = "Configure this conversation before sending.";
inline constexpr std::string_view kFinishVeySession = "Finish or reconnect the current Vey session before sending.";

struct ProviderSaveOutcome {
  ProviderProfile profile;
  std::expected<std::string, std::string> connection_namespace;  // the new namespace, or the error
};
struct InvitationSaveOutcome {
  std::expected<InvitationSummary, std::string> invitation;
};
// The background half of a started provider save; its outcome goes back to
// `ChatPanel::finish_provider_save` on the main thread.
using ProviderSaveJob = std::move_only_function<ProviderSaveOutcome()>;
// A started invitation binding: the claimed account change, held until the binding ends, and
// the background save whose outcome goes to `ChatPanel::finish_invitation_save`.
struct InvitationSaveJob {
  settings_account::AccountChangeGuard change;
  std::move_only_function<InvitationSaveOutcome()> save;
};

class ChatPanel {
 public:
  // Loads and repairs the store, reads the profile, restores the connection and opens the
  // worker; asks for a save when the restore changed anything.
  // The panel holds no pointer to itself in its background work, so it moves freely (into
  // the entity that hosts it).
  static ChatPanel create(std::string state_directory, const EnvironmentLookup& environment = process_environment());
  ChatPanel(ChatPanel&&) noexcept = default;
  ChatPanel& operator=(ChatPanel&&) noexcept = default;
  ~ChatPanel();

  bool is_idle() const;
  std::optional<ActiveThread> active_thread() const;
  // The selected conversation of the current namespace: none when nothing is selected, the key
  // has no conversation, or the user opened one of another connection to read it. What the open
  // thread, the send check, the compact chat and every action judge.
  const Conversation* selected_conversation() const;
  Conversation* selected_conversation();
  // The conversation the view shows: the selected one, also when it belongs to another
  // connection and was opened only to be read. Only drawing reads it.
  const Conversation* shown_conversation() const;
  bool selected_in_connection() const { return selected_conversation() != nullptr; }
  // A conversation of another connection is open to be read.
  bool reading_other_connection() const { return shown_conversation() && !selected_in_connection(); }

  Conversation* conversation_by_id(std::string_view id);
  // A sentence shown as the notice after a routed return to Chat.
  void set_return_notice(std::string sentence) { notice = std::move(sentence); }

  // The conversations part of the retained interface state is kept by the workspace with its
  // drafts; whenever that state is captured the panel fills in its selection, its view and each
  // kept conversation's title, reply and retrieval progress and selected context. Its messages
  // stay in the conversation store.
  void fill_retained(retained::ConversationsState& state) const;
  // At start: the kept selection comes back when the store still holds it for this connection,
  // with the setup view when that was shown.
  void take_retained(const retained::ConversationsState& state);

  // Hands a copy of the store to the worker; failures go to `status`.
  void save_conversations();
  void watch_conversation_save();
  // Applies a finished flush wait; true when one finished. `wait` bounds how long to wait for it.
  bool poll_save_watcher(std::chrono::milliseconds wait = std::chrono::milliseconds(0));
  // Told of every flush wait that starts (and of the one running when it is installed), so the
  // panel's host applies its end on the main thread as soon as it finished; without one the
  // owner polls.
  using SaveWatchHook = std::function<void(std::shared_future<std::optional<std::string>>)>;
  void set_save_watch_hook(SaveWatchHook hook);

  // The send check of `message`: the first refusal, or none when it may be sent. The first gate
  // of `send_message`, of "chat.send" and of the compact chat's composer, so all refuse alike.
  std::optional<std::string> compact_send_blocker(std::string_view message) const;
  // A pending group selection or an open REPL, configuration or group form: these views are
  // drawn in the workspace presentation, not the expanded one.
  bool needs_workspace() const {
    return selected_group.has_value() || repl_open || configuration_open || group_form_open;
  }
  // Leaving the expanded chat for the compact one: the compact chat continues after the open
  // conversation's last reply. Nothing is recorded without an open conversation of this connection.
  void remember_compact_anchor();

  // The provider profile edited in Settings: checks it and starts its save, Chat counting as
  // busy until `finish_provider_save` ran. The refusal (also left in `status`) or the job that
  // Settings runs in the background and awaits.
  std::expected<ProviderSaveJob, std::string> apply_provider_settings(const ProviderProfile& profile);
  void finish_provider_save(ProviderSaveOutcome outcome);

  // A confirmed invitation: claims the account change and hands back the save to run in the
  // background, or the refusal. The change ends when `finish_invitation_save` drops it.
  std::expected<InvitationSaveJob, std::string> bind_invitation(SecretBytes invitation_text);
  void finish_invitation_save(InvitationSaveOutcome outcome, settings_account::AccountChangeGuard change);

  // The account change Settings runs: claims the account-change guard (dropping it lets the
  // next change start), or the refusal.
  std::expected<settings_account::AccountChangeGuard, std::string> begin_account_change();
  // Busy with a request of its own: the idle test without the account-change guard.
  bool request_busy() const;
  // A turn runs somewhere in the panel, whichever conversation it belongs to: a submission being
  // prepared or dispatched, a reply streaming, a Vey turn, a group turn, or the account's reload.
  bool turn_running() const;
  // After an account change: re-reads the bound account from the private credential store and
  // rebinds Chat to it. Chat counts as busy (reconciling) until it ends; the failure text.
  glaze::Task<std::optional<std::string>> reload_saved_account(glaze::Context<ChatPanel>& cx);

  // Switches Chat to `connection_namespace` (with the invitation while bound to one).
  void apply_chat_connection(std::string connection_namespace, std::optional<InvitationSummary> invitation);
  // Replaces a selected conversation of another connection by this connection's last one, or
  // by none; after a switch (`switched`) the connection's last one is opened in any case.
  void select_for_connection(bool switched);
  // Emits ThreadChanged for the open thread, when there is one; `started` marks a conversation
  // that `new_conversation` just made.
  void announce_thread(bool started = false);
  void request(ChatPanelRequest request) { requests_.push_back(std::move(request)); }
  // Tells the workspace that the composer's text for `thread_key` was taken.
  void consume_text(std::string thread_key, std::string text) {
    events_.push_back(TextConsumed{std::move(thread_key), std::move(text)});
  }

  // The send pipeline and the turns it follows; all on the main thread, inside the entity's
  // update, with its background jobs on the application's executors.
  void send_message(std::string_view text, glaze::Context<ChatPanel>& cx);
  // The status the conversation view leaves to the account prompt (an account refusal while the
  // transcript is empty): the composer's error line shows it, so Enter never passes in silence.
  std::optional<std::string> composer_error() const;
  void stage_turn(const std::string& key, const std::shared_ptr<DispatchGate>& gate, PreparedSend prepared,
                  glaze::Context<ChatPanel>& cx);
  void settle_dispatch(const std::string& key, const std::shared_ptr<DispatchGate>& gate,
                       std::expected<bool, std::string> dispatched, glaze::Context<ChatPanel>& cx);
  void open_reply(const std::string& key, std::uint64_t turn);
  void watch_reply(const std::string& key, std::shared_ptr<platform::chat::TurnHandle> handle,
                   glaze::Context<ChatPanel>& cx);
  void drain_replies(glaze::Context<ChatPanel>& cx);
  // "chat.stop" on the selected conversation.
  void stop_reply(glaze::Context<ChatPanel>& cx);

  // Quitting: freeze the turns into a job (or refuse), and take the job's result back.
  std::expected<ChatShutdownJob, std::string> prepare_shutdown();
  std::optional<std::string> finish_shutdown(ChatShutdownResult result);
  // Keeps what was typed into the answer field of one input request as its draft, and saves.
  void keep_response_draft(const std::string& conversation_key, const std::string& request_id, std::string text);

  std::vector<ChatPanelEvent> take_events() { return std::exchange(events_, {}); }
  // A completed reply for the workspace to speak: kept until the pass that saved it emits it
  // as `ChatReplyCompleted` (`emit_handoffs`).
  void hand_off(SpokenReplyHandoff handoff) { handoffs_.push_back(std::move(handoff)); }
  void emit_handoffs(glaze::Context<ChatPanel>& cx) {
    for (auto& handoff : std::exchange(handoffs_, {})) cx.emit(ChatReplyCompleted{std::move(handoff)});
  }
  std::vector<ChatPanelRequest> take_requests() { return std::exchange(requests_, {}); }

  // Store, connection and persistence.
  Archive store;
  std::expected<ProviderProfile, std::string> provider = default_provider_profile();
  std::string connection_namespace;  // "namespace"
  std::optional<InvitationSummary> vey_connection;
  // The Vey workers of this panel's sessions, by session (or, before its session exists, by
  // conversation), and the counter that numbers every session they attach.
  std::map<std::string, std::shared_ptr<platform::vey::VeyWorker>> vey_workers;
  std::shared_ptr<std::atomic<std::uint64_t>> vey_sessions = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::string state_directory;
  std::shared_ptr<ChatPrivateStore> private_store;
  std::shared_ptr<ChatPersistenceWorker> persistence_worker;
  bool saving_enabled = false;
  // Raised by every save and every change the transcript shows; the transcript follows it.
  std::uint64_t chat_revision = 1;
  std::uint64_t transcript_revision() const { return chat_revision; }
  std::uint64_t save_generation = 0;

  // Texts shown by the view.
  std::optional<std::string> status;
  std::optional<std::string> notice;

  // Open thread and selection (the selected conversation is the store's "selected").
  std::optional<std::string> selected_group;
  bool repl_open = false;
  std::string search_query;
  bool thread_search_open = false;

  // The panel's one text field: the thread search of the rail and the group name field of the
  // owner screens (made by `new_chat_panel`; absent in a panel built without an application).
  std::optional<glaze::Entity<input::TextInput>> rail_input;
  // The rail's cached entries and list state, made by the view when it first draws the rail.
  std::shared_ptr<chat_view::ThreadRailView> rail_view;
  // The rows and list of a group's or the REPL's transcript, made when an owner screen first draws one.
  std::shared_ptr<chat_view::OwnerTranscriptView> owner_transcript;
  std::optional<glaze::Subscription> rail_input_changes;
  // The workspace's shared composer, once the workspace has mounted it ("chat.send" reads it).
  std::optional<glaze::Entity<input::TextInput>> composer;

  // Keyboard focus of the drawn controls, by element id: made on first draw and kept, so focus
  // survives redraws. The window's semantic capture, when the owner of the window runs one:
  // every control is then published as an accessible node.
  std::map<std::string, glaze::FocusHandle> control_focus;
  semantic::SemanticSceneHandle semantic_scene;

  // Owner screens and editing states.
  bool actions_menu_open = false;
  bool configuration_open = false;
  // The one running configuration import or export (0: none); a later request replaces it, and
  // a late prompt answer for a replaced one changes nothing.
  std::uint64_t configuration_task = 0;
  std::uint64_t configuration_tasks_started = 0;
  bool recipient_chooser_open = false;
  bool group_form_open = false;
  std::optional<std::string> renaming_group;
  std::optional<std::string> removing_group;
  std::set<std::string> group_candidates;
  bool group_busy = false;
  bool hosted_refreshing = false;
  std::vector<records::hosted::CloudThread> hosted_threads;
  std::vector<records::hosted::CloudRecipient> hosted_recipients;
  std::string hosted_namespace;
  std::map<std::string, std::pair<std::string, std::string>> code_blocks;
  // One horizontal scroll per drawn table, so its rows scroll together: under the shown
  // conversation's key, ":" and the table's row key. Emptied with `code_blocks`.
  std::map<std::string, glaze::ScrollHandle> table_scroll_handles;
  // The answer field of each pending free-form remote agent request of the selected
  // conversation, by (conversation key, request id).
  std::map<std::pair<std::string, std::string>, glaze::Entity<input::TextInput>> answer_fields;
  // Each answer field's text kept as the request's response draft, under the same key.
  std::map<std::pair<std::string, std::string>, glaze::Subscription> answer_watches;
  // The rows shown for the selected conversation and their rebuild (see transcript_sync.h).
  chat_markdown::TranscriptState transcript;
  // The running rebuild of the shown conversation's rows, if any; dropping it cancels it.
  std::optional<glaze::Task<void>> transcript_task;
  bool dictation_running = false;
  bool compact_active = false;
  std::optional<CompactShown> compact_shown;
  std::uint64_t compact_generation = 0;

  // Requests in flight, keyed by conversation.
  std::map<std::string, std::shared_ptr<DispatchGate>> pending_dispatches;
  std::map<std::string, std::shared_ptr<platform::chat::TurnHandle>> reply_streams;
  std::map<std::string, std::shared_ptr<DispatchGate>> pending_agent_dispatches;
  std::map<std::string, InFlight> agent_turns;
  std::map<std::string, StagedSend> staged_sends;
  std::shared_ptr<std::atomic<bool>> account_change = std::make_shared<std::atomic<bool>>(false);
  // Every chat dispatch replaces the one current worker, whatever its conversation.
  std::shared_ptr<platform::chat::ChatWorkerState> chat_workers = std::make_shared<platform::chat::ChatWorkerState>();
  std::shared_ptr<SourcesOwner> sources_owner;
  bool shutdown_preparing = false;
  // Raised by every typed change of an answer to a remote agent's input request. The shutdown
  // job's snapshot was taken before such typing; the revision it began at tells whether the
  // snapshot would overwrite newer answers.
  std::uint64_t response_draft_revision = 0;
  std::uint64_t shutdown_response_revision = 0;

  // Native consent session.
  std::unique_ptr<platform::chat::ReplSession> repl;
  std::uint64_t repl_generation = 0;
  bool repl_busy = false;
  bool repl_ready = false;
  bool repl_interrupting = false;
  bool repl_proposal_pending = false;
  // Where the start job finds the library, the daemon and the model catalogue.
  ReplRuntime repl_runtime;

  // Avatars by persona key, and what draws them (none installed: headers show no avatar).
  AvatarCache avatars;
  AvatarDrawer avatar_drawer;

  // Appearance.
  bool dark = true;
  std::uint8_t palette = 1;


  // Lifecycle.
  bool closing = false;
  bool provider_valid = true;
  bool provider_save_pending = false;
  // A reload of the saved account runs (after an account change in Settings).
  bool reconciling = false;

 private:
  ChatPanel() = default;
  void report_save_failure(std::string text);
  void take_worker_rejections();

  std::vector<ChatPanelEvent> events_;
  std::vector<ChatPanelRequest> requests_;
  std::vector<SpokenReplyHandoff> handoffs_;
  std::optional<std::shared_future<std::optional<std::string>>> save_watcher_;
  SaveWatchHook on_save_watch_;
  std::uint64_t watched_generation_ = 0;
  std::uint64_t rejections_taken_ = 0;
};

// The background half of a provider save: resolve the connection, check, write, check again.
std::expected<std::string, std::string> save_provider_profile(std::string_view state_directory,
                                                              const ChatPrivateStore& store,
                                                              const ProviderProfile& profile);
// Stores an imported invitation as "chat-connection", reads it back and loads it.
std::expected<InvitationSummary, std::string> save_chat_invitation(std::string_view state_directory,
                                                                   std::string_view invitation_text);

}  // namespace halvo::ui::chat
