#include "ui/workspace/joins/chat.h"

#include "domain/state/draft_destination.h"
#include "domain/state/intent.h"
#include "domain/validators/unicode_text.h"
#include "foundation/json/writer.h"
#include "glaze/elements/div.h"
#include "ui/chat/chat_accessibility.h"
#include "ui/chat/chat_actions.h"
#include "ui/chat/chat_panel_host.h"
#include "ui/chat/configuration_files.h"
#include "ui/chat/send_pipeline.h"
#include "ui/chat_view/chat_panel_view.h"
#include "ui/chat_view/compact_chat_bar.h"
#include "ui/chat_view/compact_reply_view.h"
#include "ui/chat_view/thread_rail_view.h"
#include "ui/compact_chat/compact_chat.h"
#include "ui/input/text_input.h"
#include "ui/quit/quit_join.h"
#include "domain/state/domain_state.h"
#include "ui/retained_state/retained_state.h"
#include "ui/settings/settings_panel.h"
#include "ui/workspace/composer_routing.h"
#include "ui/workspace/mode_text.h"
#include "ui/workspace/panel_host.h"
#include "ui/workspace_view/state_receipt.h"
#include "ui/workspace_view/view_state.h"
#include "ui/workspace_view/native_actions.h"

namespace halvo::workspace {

namespace {

namespace c = ui::chat;
using Code = c::ChatPanelRequestCode;

constexpr std::uint8_t kChatWorkspacePresentation = 2;
constexpr std::uint8_t kChatExpandedPresentation = 3;

// The Settings sections the chat panel opens: its connection setup and the account page.
constexpr ui::settings::Section kChatSettingsSection = ui::settings::Section::chat;
constexpr ui::settings::Section kAccountSettingsSection = ui::settings::Section::halvo_cloud;

}  // namespace

std::uint8_t chat_presentation(std::uint8_t requested, bool open_view) {
  if (open_view && requested == kChatExpandedPresentation) return kChatWorkspacePresentation;
  return requested;
}

ChatJoin::ChatJoin() : compact_reply_(std::make_shared<ui::chat_view::CompactReplyView>()) {}
ChatJoin::~ChatJoin() = default;

void ChatJoin::make(WorkspaceHost& ws, const std::string& state_directory, const ChatEnvironment& environment,
                    WorkspaceCx& cx) {
  chat_ = c::new_chat_panel(cx.app(), state_directory, environment ? environment : c::process_environment());
  chat_->update(cx.app(), [&](c::ChatPanel& panel, glaze::Context<c::ChatPanel>& pcx) {
    c::attach_chat_semantics(panel, ws.semantic_scene(), pcx);
    panel.take_retained(ws.retained_conversations());
  });
  // The entry draft kept for this connection comes back; one typed under another that this
  // connection has none to replace comes along.
  (void)c::switch_entry_namespace(ws.retained_conversations(), connection_namespace(cx.app()));
  ws.set_mode_route({WorkspaceMode::chat, scope(cx.app())});
  // The join lives as long as the workspace that holds the subscriptions.
  ws.keep_subscription(cx.subscribe<c::ChatReplyCompleted>(
      *chat_, [this](Workspace& ws_entity, const auto&, const c::ChatReplyCompleted& completed, WorkspaceCx& wcx) {
        WorkspaceHost& ws = workspace_host(ws_entity);
        on_chat_reply_completed(ws, completed.handoff, wcx);
      }));
  ws.keep_subscription(
      cx.observe(*chat_, [this](Workspace& ws_entity, const auto&, WorkspaceCx& wcx) {
        WorkspaceHost& ws = workspace_host(ws_entity);
        chat_panel_changed(ws, wcx); }));
}

void ChatJoin::chat_panel_changed(WorkspaceHost& ws, WorkspaceCx& cx) {
  ws.propagate_accounts(cx);
  take_events(ws, cx);
  take_requests(ws, cx);
  refresh_composer(ws, cx);
  // The chat view draws from the panel: a streamed reply shows as it arrives.
  if (ws.mode() == WorkspaceMode::chat) cx.notify();
}

std::string ChatJoin::scope(const glaze::App& app) const {
  if (!chat_) return {};
  return chat_->read(app).store.selected.value_or(std::string());
}

std::string ChatJoin::connection_namespace(const glaze::App& app) const {
  if (!chat_) return {};
  return chat_->read(app).connection_namespace;
}

void ChatJoin::capture_state(retained::ConversationsState& state, const glaze::App& app) const {
  if (chat_) chat_->read(app).fill_retained(state);
}

bool ChatJoin::holds_conversation(const std::string& key, const glaze::App& app) const {
  return chat_ && chat_->read(app).store.conversations.contains(key);
}

void ChatJoin::keep_composer(const std::string& scope, const glaze::Entity<input::TextInput>& field) {
  composer_inputs.emplace(scope, field);
}

void ChatJoin::fill_destination_view(const WorkspaceHost&, DomainState& view, const glaze::App& app) const {
  if (!chat_) return;
  view.conversations.namespace_name = connection_namespace(app);
  const std::string selected = scope(app);
  if (selected.empty()) return;
  // A conversation the chat has selected is one of its conversations, also while its record
  // is still loading (it then has no draft to write, below).
  view.conversations.selected_conversation = selected;
  view.conversations.conversations.emplace(selected, ConversationState{});
}

std::optional<ComposerDestination> ChatJoin::composer_destination(WorkspaceHost& ws, const DraftDestination& destination,
                                                               glaze::App& app) {
  using Kind = DraftDestination::Kind;
  if (!chat_) return std::nullopt;
  auto& chats = ws.retained_conversations();
  ComposerDestination answer;
  answer.destination = destination;
  switch (destination.kind) {
    case Kind::conversation_entry_namespace:
      // This workspace keeps one entry draft, the current namespace's.
      if (destination.key != connection_namespace(app)) return std::nullopt;
      answer.field = composer("");
      answer.draft = &chats.entry_draft;
      return answer;
    case Kind::conversation:
      answer.field = composer(destination.key);
      // A selection the store does not hold (still loading, or gone) has no draft to write.
      if (holds_conversation(destination.key, app)) answer.draft = &chats.conversations[destination.key].draft;
      return answer;
    default: return std::nullopt;
  }
}

std::optional<glaze::Entity<input::TextInput>> ChatJoin::composer(const std::string& scope) const {
  auto found = composer_inputs.find(scope);
  if (found == composer_inputs.end()) return std::nullopt;
  return found->second;
}

void ChatJoin::refresh_composer(WorkspaceHost& ws, WorkspaceCx& cx) {
  std::string now = scope(cx.app());
  const std::string bound = ws.mode_route(WorkspaceMode::chat).scope;
  if (auto retained = retain_orphaned_composer_text(ws, bound, cx)) ws.set_notice(std::move(*retained), cx);
  if (now == bound) return;
  auto found = composer_inputs.find(now);
  if (found == composer_inputs.end()) found = composer_inputs.emplace(now, ws.build_composer(WorkspaceMode::chat, now, cx)).first;
  ws.set_mode_route({WorkspaceMode::chat, now});
  // A dictation into the conversation's field stops once the composer serves another.
  ws.stop_retargeted_dictation(cx);
  ws.replace_composer({WorkspaceMode::chat, std::move(now)}, found->second, cx);
}

// Text composed for a conversation that vanished: while an input method was still composing in
// its field, the text would be lost with the field, so it is kept in private recovery instead.
std::optional<std::string> ChatJoin::retain_orphaned_composer_text(WorkspaceHost& ws, const std::string& scope,
                                                                 WorkspaceCx& cx) {
  // The entry field of a new conversation always has its destination.
  if (scope.empty() || !chat_ || holds_conversation(scope, cx.app())) return std::nullopt;
  auto found = composer_inputs.find(scope);
  if (found == composer_inputs.end()) return std::nullopt;
  const auto& field = found->second.read(cx.app());
  // Without a composition the field is rebound as usual; its draft is already kept.
  if (!field.is_composing()) return std::nullopt;
  return capture_composer_text(ws, scope, std::string(field.text()), cx);
}

// Keeps `text`, composed for a destination that is gone, in private recovery: nothing when an
// earlier refresh kept the same text, else the sentence that says where it went.
std::optional<std::string> ChatJoin::capture_composer_text(WorkspaceHost& ws, const std::string& scope,
                                                           const std::string& text, WorkspaceCx& cx) {
  const DraftDestination destination = DraftDestination::conversation(scope);
  const auto key = destination.to_json();
  const auto& recovery = ws.retained_state().captured_draft_recovery;
  if (key)
    if (auto kept = recovery.find(*key); kept != recovery.end() && kept->second.text == text)
      return std::nullopt;  // kept by an earlier refresh
  // The domain keeps the text for the vanished destination and says so. Its recovery is the
  // workspace's, held for the step; what it kept is saved with the workspace's drafts.
  DomainState held;
  held.captured_draft_recovery = recovery;
  const std::uint64_t end = text.size();
  auto applied = state::apply_captured_draft(held, destination, text, end, end);
  if (applied) return std::nullopt;
  if (key)
    if (auto kept = held.captured_draft_recovery.find(*key); kept != held.captured_draft_recovery.end())
      ws.retain_in_recovery(*key, kept->second.text, cx);
  return applied.error().message;
}

std::uint8_t ChatJoin::presentation(std::uint8_t requested, const glaze::App& app) const {
  if (!chat_) return requested;
  return chat_presentation(requested, chat_->read(app).needs_workspace());
}

void ChatJoin::remember_compact_anchor(WorkspaceCx& cx) {
  if (chat_) chat_->update(cx.app(), [](c::ChatPanel& panel, glaze::Context<c::ChatPanel>&) { panel.remember_compact_anchor(); });
}

std::optional<std::string> ChatJoin::chat_route_selection(const glaze::App& app) const {
  if (!chat_) return std::nullopt;
  const auto& panel = chat_->read(app);
  if (panel.closing || !panel.saving_enabled || !panel.provider_valid || panel.provider_save_pending ||
      panel.account_change->load())
    return std::string(kChatRouteUnsettled);
  return std::nullopt;
}

std::optional<std::string> ChatJoin::composer_error(const glaze::App& app) const {
  if (!chat_) return std::nullopt;
  return chat_->read(app).composer_error();
}

std::string ChatJoin::profile_model(const glaze::App& app) const {
  if (!chat_) return {};
  const auto& provider = chat_->read(app).provider;
  return provider ? provider->model : std::string();
}

std::optional<std::string> ChatJoin::open_profile_settings(WorkspaceHost& ws, WorkspaceCx& cx) {
  // A press on the chip of a panel that is gone does nothing.
  if (!chat_) return std::nullopt;
  auto refused = chat_->update(cx.app(), [](c::ChatPanel& panel, glaze::Context<c::ChatPanel>& pcx) {
    return c::handle_action(panel, "chat.settings", pcx);
  });
  if (refused) return refused;
  // Answered within this update, not after the panel's next notification.
  take_requests(ws, cx);
  return std::nullopt;
}

void ChatJoin::push_appearance(bool dark, std::uint8_t palette, WorkspaceCx& cx) {
  if (chat_)
    chat_->update(cx.app(), [&](c::ChatPanel& panel, glaze::Context<c::ChatPanel>& pcx) {
      if (panel.dark == dark && panel.palette == palette) return;
      panel.dark = dark;
      panel.palette = palette;
      pcx.notify();
    });
  for (auto& [scope, field] : composer_inputs)
    field.update(cx.app(), [&](input::TextInput& input, glaze::Context<input::TextInput>& fcx) {
      input.set_display_flags(dark, palette, fcx);
    });
}

std::optional<SurfaceDraw> ChatJoin::render_mode(WorkspaceHost& ws, glaze::Window&, WorkspaceCx& cx) {
  if (!chat_ || ws.mode() != WorkspaceMode::chat) return std::nullopt;
  return chat_->update(cx.app(), [&](c::ChatPanel& p, glaze::Context<c::ChatPanel>& pcx) {
    return SurfaceDraw{ui::chat_view::render_chat_panel(p, pcx), true};
  });
}

std::optional<glaze::AnyElement> ChatJoin::rail(WorkspaceCx& cx) {
  if (!chat_) return std::nullopt;
  return chat_->update(cx.app(), [&](c::ChatPanel& p, glaze::Context<c::ChatPanel>& pcx) {
    return std::optional<glaze::AnyElement>(ui::chat_view::render_thread_rail(p, pcx));
  });
}

void ChatJoin::present_compact(WorkspaceHost& ws, workspace_view::ViewContent& content, WorkspaceCx& cx) {
  if (!chat_) return;
  const bool compact =
      ws.mode() == WorkspaceMode::chat && ws.presentation() < kWorkspacePresentation && !ws.join_over_view();
  if (chat_->read(cx.app()).compact_active != compact)
    chat_->update(cx.app(), [&](c::ChatPanel& p, glaze::Context<c::ChatPanel>&) { p.compact_active = compact; });
  if (!compact) return;
  const auto& panel = chat_->read(cx.app());
  auto reply = c::compact_latest_reply(panel);
  const bool awaiting = panel.compact_shown.has_value() && c::compact_status_label(panel) == "Sending";
  // A parse that ends redraws the bar and fits the window to the reply's rows.
  compact_reply_->follow(std::move(reply), awaiting, cx.app(), [app = &cx.app(), weak = cx.weak_entity()] {
    (void)weak.update(*app, [](Workspace& ws_entity, WorkspaceCx& wcx) {
      WorkspaceHost& ws = workspace_host(ws_entity);
      ws.fit_window(wcx);
      wcx.notify();
    });
  });
  const double height = ui::chat_view::compact_body_height(panel, compact_reply_->rows());
  if (height != compact_height_) {
    compact_height_ = height;
    ws.fit_window(cx);
  }
  const auto [dark, palette] = ws.appearance();
  chat_->update(cx.app(), [&](c::ChatPanel& p, glaze::Context<c::ChatPanel>& pcx) {
    // "chat.send" checks the text of the composer the bar shows.
    p.composer = ws.composer(WorkspaceMode::chat);
    // The chat's own buttons stand beside the composer in the bar.
    if (content.composer)
      content.composer = glaze::into_any_element(glaze::div()
                                                     .w(glaze::Length::relative(1.0f))
                                                     .flex_row()
                                                     .items_center()
                                                     .gap(glaze::DefiniteLength::px(8))
                                                     .child(glaze::div().flex_grow(1).min_w(glaze::Length::px(0)).child(
                                                         std::move(*content.composer)))
                                                     .child(ui::chat_view::composer_controls(p, pcx)));
    if (content.panel) return;
    if (auto body = ui::chat_view::compact_body(p, compact_reply_->render(dark, palette), pcx)) content.panel = std::move(*body);
  });
}

double ChatJoin::compact_height() const { return compact_height_; }

bool ChatJoin::take_text(WorkspaceHost& ws, WorkspaceMode mode, std::string& text, WorkspaceCx& cx) {
  if (mode != WorkspaceMode::chat) return false;
  if (!chat_) {
    ws.set_notice(absent_panel_text(mode), cx);
    return true;
  }
  // The panel keeps its own refusals in its status; the composer keeps the text until the panel
  // reports the message consumed.
  const std::string before = scope(cx.app());
  std::optional<std::string> refusal;
  chat_->update(cx.app(), [&](c::ChatPanel& panel, glaze::Context<c::ChatPanel>& panel_cx) {
    panel.send_message(text, panel_cx);
    // A send that starts clears the status; one that is refused leaves its sentence there.
    refusal = panel.status;
  });
  // The first message makes its conversation, whose field takes the text from the entry field:
  // shown there until the panel takes it, and still there when the send is refused.
  if (auto entry = composer_inputs.find(std::string()); before.empty() && !scope(cx.app()).empty() && entry != composer_inputs.end()) {
    const std::string held(entry->second.read(cx.app()).text());
    refresh_composer(ws, cx);
    const auto& field = ws.composer(WorkspaceMode::chat);
    if (!held.empty() && field != entry->second && field.read(cx.app()).text().empty()) {
      field.update(cx.app(), [&](input::TextInput& input, glaze::Context<input::TextInput>& fcx) { input.set_text(held, fcx); });
      entry->second.update(cx.app(), [](input::TextInput& input, glaze::Context<input::TextInput>& fcx) { input.set_text("", fcx); });
      auto& chats = ws.retained_conversations();
      chats.entry_draft.replace_text_caret_at_end("");
      // The draft moves with the text: until the panel reports the message taken, it is the
      // only copy, and a quit before that keeps it for the next start.
      chats.conversations[scope(cx.app())].draft.replace_text_caret_at_end(held);
      ws.schedule_draft_save(cx);
    }
  }
  // The Chat view draws the panel's refusal itself (its status line, the compact bar's notices);
  // text routed from another view is refused where the user pressed Enter.
  if (refusal && ws.mode() != WorkspaceMode::chat) ws.set_notice(std::move(*refusal), cx);
  return true;
}

std::optional<std::string> ChatJoin::attach_source(c::SelectedChatSource source, WorkspaceCx& cx) {
  if (!chat_) return std::string(kChatUnavailable);
  auto thread = chat_->update(cx.app(), [&](c::ChatPanel& panel, glaze::Context<c::ChatPanel>& pcx) {
    return c::attach_source(panel, std::move(source), pcx);
  });
  if (!thread) return thread.error();
  return std::nullopt;
}

void ChatJoin::tell(const std::string& text, WorkspaceCx& cx) {
  if (chat_)
    chat_->update(cx.app(), [&](c::ChatPanel& panel, glaze::Context<c::ChatPanel>& panel_cx) {
      panel.set_return_notice(text);
      panel_cx.notify();
    });
}

void ChatJoin::on_chat_reply_completed(WorkspaceHost& ws, const c::SpokenReplyHandoff& handoff, WorkspaceCx& cx) {
  // Kept for speaking only for the account namespace and folder it belongs to.
  const spoken_replies::SpokenReplyOwner owner{connection_namespace(cx.app()), ws.state_directory()};
  spoken_replies::SpokenReplyHandoff record{handoff.connection_namespace, ws.state_directory(), handoff.conversation_key,
                                            handoff.reply_id, handoff.text};
  if (auto accepted = spoken_replies::accept_reply_handoff(spoken_reply_, owner, std::move(record)); !accepted)
    return ws.set_notice(accepted.error().message, cx);
  // The spoken-replies panel, once it exists, reads the newest reply.
  ws.spoken_reply_accepted(cx);
}

void ChatJoin::take_events(WorkspaceHost& ws, WorkspaceCx& cx) {
  if (!chat_) return;
  auto events = chat_->update(cx.app(), [](c::ChatPanel& panel, auto&) { return panel.take_events(); });
  for (const auto& event : events) {
    if (const auto* changed = std::get_if<c::NamespaceChanged>(&event)) {
      entry_namespace_changed(ws, changed->connection_namespace, cx);
      continue;
    }
    if (const auto* thread = std::get_if<c::ThreadChanged>(&event)) {
      if (thread->started) discard_entry_draft(ws, cx);
      continue;
    }
    const auto* consumed = std::get_if<c::TextConsumed>(&event);
    if (!consumed) continue;
    ws.chat_text_consumed(consumed->thread_key, consumed->text, cx);
    // The sent text leaves the conversation's field, unless something else was typed since.
    for (const std::string& scope : {consumed->thread_key, std::string()}) {
      auto found = composer_inputs.find(scope);
      if (found == composer_inputs.end()) continue;
      const std::string held(found->second.read(cx.app()).text());
      if (std::string(unicode_text::trim(held)) != consumed->text) continue;
      auto& chats = ws.retained_conversations();
      if (scope.empty()) chats.entry_draft.replace_text_caret_at_end("");
      else if (auto kept = chats.conversations.find(scope); kept != chats.conversations.end())
        kept->second.draft.replace_text_caret_at_end("");
      ws.schedule_draft_save(cx);
      found->second.update(cx.app(), [](input::TextInput& input, glaze::Context<input::TextInput>& field_cx) {
        input.set_text("", field_cx);
      });
      break;
    }
  }
  ws.chat_send_settled(cx);
}

// A new conversation starts with an empty composer: what waited in the namespace's entry field
// is discarded.
void ChatJoin::discard_entry_draft(WorkspaceHost& ws, WorkspaceCx& cx) {
  auto& chats = ws.retained_conversations();
  if (!chats.entry_draft.text.empty()) {
    chats.entry_draft.replace_text_caret_at_end("");
    ws.schedule_draft_save(cx);
  }
  if (auto entry = composer_inputs.find(std::string()); entry != composer_inputs.end())
    if (!entry->second.read(cx.app()).text().empty())
      entry->second.update(cx.app(), [](input::TextInput& input, glaze::Context<input::TextInput>& field_cx) {
        input.set_text("", field_cx);
      });
}

// The entry field shows the draft of the namespace now connected; the one typed before waits
// under its own namespace.
void ChatJoin::entry_namespace_changed(WorkspaceHost& ws, const std::string& now, WorkspaceCx& cx) {
  auto& chats = ws.retained_conversations();
  if (!c::switch_entry_namespace(chats, now)) return;
  if (auto entry = composer_inputs.find(std::string()); entry != composer_inputs.end())
    entry->second.update(cx.app(), [&](input::TextInput& input, glaze::Context<input::TextInput>& field_cx) {
      input.set_text(chats.entry_draft.text, field_cx);
    });
  ws.schedule_draft_save(cx);
}

// The work the chat panel asks the workspace for: the configuration file prompts, sending the
// composer's text, the rail, the window's size, the way back to a source view, the Chat mode and
// the two Settings sections the panel links to.
void ChatJoin::take_requests(WorkspaceHost& ws, WorkspaceCx& cx) {
  if (!chat_) return;
  auto requests = chat_->update(cx.app(), [](c::ChatPanel& panel, auto&) { return panel.take_requests(); });
  for (auto& request : requests) {
    switch (request.code) {
      case Code::import_configuration:
        chat_->update(cx.app(), [&](c::ChatPanel& panel, glaze::Context<c::ChatPanel>& pcx) {
          c::request_configuration_import(panel, pcx, request.for_account.value_or(false));
        });
        break;
      case Code::export_configuration:
        if (!request.fields) break;
        chat_->update(cx.app(), [&](c::ChatPanel& panel, glaze::Context<c::ChatPanel>& pcx) {
          c::request_configuration_export(panel, pcx, *request.fields);
        });
        break;
      case Code::send_composer: {
        ws.stop_dictation(cx);
        std::string text(ws.composer(WorkspaceMode::chat).read(cx.app()).text());
        ws.submit_from(WorkspaceMode::chat, scope(cx.app()), std::move(text), cx);
        break;
      }
      case Code::toggle_rail:
        if (auto refused = ws.route_shell_action("sidebar", cx)) ws.set_notice(std::move(*refused), cx);
        break;
      // The rail's search field works within the layout the mode has; nothing more to do here.
      case Code::search_started:
        break;
      case Code::show_chat:
        if (ws.mode() != WorkspaceMode::chat) ws.set_mode(WorkspaceMode::chat, kWorkspacePresentation, cx);
        break;
      case Code::toggle_size:
        if (auto refused = ws.route_shell_action("size", cx)) ws.set_notice(std::move(*refused), cx);
        break;
      // No chat is drawn beside another mode: the chat is a mode of its own, so there is no
      // sidecar to show or hide.
      case Code::toggle_sidecar:
        break;
      case Code::back_to_source:
        if (auto refused = ws.route_shell_action("back-to-source", cx)) ws.set_notice(std::move(*refused), cx);
        break;
      case Code::open_chat_settings:
      case Code::open_account_settings:
        ws.open_settings_at(request.code == Code::open_chat_settings ? kChatSettingsSection : kAccountSettingsSection, cx);
        break;
    }
  }
}

std::optional<c::ProviderProfile> ChatJoin::account_record(const glaze::App& app) const {
  if (!chat_) return std::nullopt;
  const auto& provider = chat_->read(app).provider;
  if (!provider) return std::nullopt;
  return *provider;
}

bool ChatJoin::account_record_unchanged(const glaze::App& app) const {
  return chat_account_record && *chat_account_record == account_record(app);
}

void ChatJoin::account_bound(WorkspaceHost&, const std::optional<settings_account::AccountBinding>&, WorkspaceCx& cx) {
  chat_account_record = account_record(cx.app());
}

std::optional<std::string> ChatJoin::member(const glaze::App& app) const {
  if (!chat_) return std::nullopt;
  const auto& panel = chat_->read(app);
  json::Writer w;
  w.begin_object();
  w.key("provider");
  if (panel.provider) {
    if (auto encoded = c::encode_provider_profile(*panel.provider)) w.raw(*encoded);
    else w.null();
  } else {
    w.null();
  }
  w.key("selected");
  const auto& selected = panel.store.selected;
  auto found = selected ? panel.store.conversations.find(*selected) : panel.store.conversations.end();
  if (found == panel.store.conversations.end()) {
    w.null();
  } else {
    w.begin_object();
    w.key("id"), w.string(found->first);
    w.key("title"), w.string(found->second->title);
    w.key("busy"), w.boolean(panel.reply_streams.contains(found->first));
    w.key("delivery_unconfirmed"), w.boolean(false);
    w.end_object();
  }
  w.key("conversations"), w.unsigned_integer(panel.store.conversations.size());
  w.key("error");
  if (panel.notice) w.string(*panel.notice);
  else w.null();
  w.end_object();
  auto text = std::move(w).finish();
  if (!text) return std::nullopt;
  return *text;
}

namespace {

// Chat's part of a quit: a streaming reply gets its 5 seconds to finish and the conversations
// are saved; the outcome goes on to the next stage inside an update, as the other stages do.
class ChatQuitJoin final : public quit::QuitJoin {
 public:
  ChatQuitJoin(glaze::App& app, const std::optional<glaze::Entity<c::ChatPanel>>& panel) : app_(app), panel_(panel) {}
  std::string_view panel() const override { return "chat"; }
  quit::QuitSteps answers() const override {
    using enum quit::QuitStep;
    return quit::quit_steps({Chat, ResumePanels});
  }
  void prepare_chat_shutdown(quit::Done done) override {
    auto live = panel_;
    if (!live) return done(std::nullopt);
    auto stopped = c::shutdown_chat(app_, *live);
    app_.foreground_executor()
        .spawn([stopped = std::move(stopped), async = app_.to_async(), done = std::move(done)]() mutable -> glaze::Future<void> {
          auto error = co_await stopped;
          (void)async.update([&](glaze::App&) { done(std::move(error)); });
        })
        .detach();
  }
  // The store and its worker are opened only while the panel is built, so missing now means
  // missing for the rest of the run.
  bool chat_storage_missing() override {
    auto live = panel_;
    if (!live) return false;
    const c::ChatPanel& p = live->read(app_);
    return !p.persistence_worker || !p.private_store;
  }
  // Only the sentences of that missing storage. A busy panel, or a save that storage refuses
  // now, holds the quit until it settles or saves.
  bool chat_storage_refused(std::string_view sentence) override {
    auto live = panel_;
    if (!live) return false;
    const c::ChatPanel& p = live->read(app_);
    return (sentence == c::kShutdownNoPersistence && !p.persistence_worker) ||
           (sentence == c::kShutdownNoStorage && !p.private_store);
  }
  // A later stage refused the quit after the conversations were saved: the panel takes sends
  // again, or every message would be refused as closing until the program ends.
  void resume_panels() override {
    auto live = panel_;
    if (!live) return;
    live->update(app_, [](c::ChatPanel& p, glaze::Context<c::ChatPanel>& pcx) {
      p.closing = false;
      p.shutdown_preparing = false;
      pcx.notify();
    });
  }

 private:
  glaze::App& app_;
  const std::optional<glaze::Entity<c::ChatPanel>>& panel_;
};

}  // namespace

std::shared_ptr<quit::QuitJoin> ChatJoin::quit_join(WorkspaceCx& cx) { return std::make_shared<ChatQuitJoin>(cx.app(), chat_); }

void ChatJoin::accessibility_targets(WorkspaceHost&, workspace_view::RoutingContext& context, glaze::Window& window,
                                     WorkspaceCx& cx) {
  context.chat_field = [this, &window, &cx](const std::string& id,
                                            const accessibility::ActionRequest& r) -> std::optional<std::string> {
    if (!chat_) return std::string(c::kChatClosing);
    auto field = c::accessible_chat_field(chat_->read(cx.app()), id, cx.app());
    if (!field) return field.error();
    std::optional<std::string> refused;
    field->update(cx.app(), [&](input::TextInput& f, glaze::Context<input::TextInput>& fcx) {
      refused = workspace_view::perform_accessibility_action(f, r, &window, fcx);
    });
    return refused;
  };
  context.chat_control = [this, &window, &cx](const workspace_view::CapturedTarget& t,
                                              const accessibility::ActionRequest& r) -> std::optional<std::string> {
    if (!chat_) return std::string(c::kChatClosing);
    return chat_->update(cx.app(), [&](c::ChatPanel& p, glaze::Context<c::ChatPanel>& pcx) {
      return c::perform_control_accessibility_action(p, t.semantic_id, r, &window, pcx);
    });
  };
}

void ChatJoin::state_receipt(const WorkspaceHost&, workspace_view::ReceiptInputs& in, const glaze::App& app) const {
  in.chat_json = member(app);
}

}  // namespace halvo::workspace
