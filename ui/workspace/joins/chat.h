#pragma once
// The Chat mode's join: the panel is made in the workspace's first steps (Settings is made over
// it), drawn with its conversation rail in the Chat mode, handed the composer's text, followed
// by one composer field per conversation, shown below the compact Chat bar, asked for its
// account record when the account state is handed out, written into the state receipt and
// stopped by the quit. Its events and requests are the workspace's answer to the panel: the
// sent text leaves its field, a completed reply is kept for speaking, and the work the
// workspace owns (the file prompts, the composer's send, the rail and size, the way back to a
// source, the Chat mode, two Settings sections) is done. What the chat does lives in ui/chat;
// the shared composer, its routing and the dictation into it stay the workspace's.
//
// The members the workspace calls beyond the join's interface:
//   make                       the panel, before Settings and the composers are made
//   chat                       the panel (none only once released)
//   scope, connection_namespace, holds_conversation
//                              the selected conversation, the account namespace Chat's
//                              conversations belong to, and whether a conversation is there
//                              (the one the composer is bound to is the workspace's chat route)
//   keep_composer, composer, refresh_composer
//                              the composer field of each conversation, and the swap that
//                              follows the selected one
//   presentation               how a switch into Chat is presented
//   chat_route_selection       why routed text is not taken now
//   composer_error, push_appearance, rail, present_compact, compact_height
//                              its part of the frame
//   attach_source              Ask about this view's Chat side
//   tell                       a sentence shown in the panel
//   pending_spoken_reply       the completed reply waiting to be spoken
//   account_record_unchanged   its account record is the one handed out last
//   member                     its member of the state receipt

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "glaze/app/entity.h"
#include "platform/spoken_replies/reply_handoff.h"
#include "ui/chat/provider_profile.h"
#include "ui/workspace/panel_join.h"

namespace halvo::input {
class TextInput;
}  // namespace halvo::input

namespace halvo::retained {
struct ConversationsState;
}  // namespace halvo::retained

namespace halvo::ui::chat {
class ChatPanel;
struct SpokenReplyHandoff;
}  // namespace halvo::ui::chat

namespace halvo::workspace_view {
struct ViewContent;
}  // namespace halvo::workspace_view

namespace halvo::ui::chat_view {
class CompactReplyView;
}  // namespace halvo::ui::chat_view

namespace halvo::workspace {

inline constexpr std::string_view kChatUnavailable = "Chat is unavailable.";

// Where the chat panel reads its environment (`WorkspaceStart::chat_environment`); empty: the
// process's own.
using ChatEnvironment = std::function<std::optional<std::string>(std::string_view name)>;

// The presentation a switch into Chat takes for the `requested` one: with a view open, Chat
// needs the workspace presentation's room unless the compact, full-size or focus one was asked.
std::uint8_t chat_presentation(std::uint8_t requested, bool open_view);

class ChatJoin final : public ModeJoin {
 public:
  ChatJoin();
  ~ChatJoin() override;

  std::string_view panel() const override { return "chat"; }
  // The panel is made earlier, by `make`: Settings is made over it.
  void start(WorkspaceHost&, WorkspaceCx&) override {}
  // Whether it is shown as the bar is told with the compact bar's reply (`present_compact`).
  void present(WorkspaceHost&, const workspace_view::ViewState&, WorkspaceCx&) override {}
  // Its Escape and back steps are the panel's own keys.
  bool step_back(WorkspaceHost&, WorkspaceCx&) override { return false; }
  bool cancel_key(WorkspaceHost&, WorkspaceCx&) override { return false; }
  // Its verbs ("chat-expand", "chat-dictation", "chat-settings") are the shell router's: it
  // routes no "prefix:" commands.
  std::vector<ShellCommands> commands() const override { return {}; }
  std::optional<std::string> route(WorkspaceHost&, std::string_view, std::string_view, WorkspaceCx&) override {
    return std::nullopt;
  }
  // Its account record is part of the account state; nothing it holds is dropped on a change.
  void account_replaced(WorkspaceHost&, WorkspaceCx&) override {}
  // The record handed out with the state is remembered for the next comparison.
  void account_bound(WorkspaceHost& ws, const std::optional<settings_account::AccountBinding>& binding,
                     WorkspaceCx& cx) override;
  std::shared_ptr<quit::QuitJoin> quit_join(WorkspaceCx& cx) override;
  void state_receipt(const WorkspaceHost& ws, workspace_view::ReceiptInputs& in, const glaze::App& app) const override;
  // The routes of its targets for assistive technology.
  void accessibility_targets(WorkspaceHost& ws, workspace_view::RoutingContext& context, glaze::Window& window,
                             WorkspaceCx& cx) override;
  // The panel only: its rail is drawn by `rail`, in the sidebar.
  std::optional<SurfaceDraw> render_mode(WorkspaceHost& ws, glaze::Window& window, WorkspaceCx& cx) override;
  // The keys stay with the composer beside the conversation.
  std::optional<glaze::FocusId> mode_keys(const WorkspaceHost&, const glaze::App&) const override { return std::nullopt; }
  // The composer's text is sent to the selected conversation (the first message makes one).
  bool take_text(WorkspaceHost& ws, WorkspaceMode mode, std::string& text, WorkspaceCx& cx) override;
  // The selected conversation's draft (or the account's entry draft) and its field; routed
  // text waits for a settled connection.
  void fill_destination_view(const WorkspaceHost& ws, DomainState& view, const glaze::App& app) const override;
  std::optional<ComposerDestination> composer_destination(WorkspaceHost& ws, const DraftDestination& destination,
                                                          glaze::App& app) override;
  std::optional<std::string> route_gate(const WorkspaceHost&, WorkspaceMode mode, const glaze::App& app) const override {
    return mode == WorkspaceMode::chat ? chat_route_selection(app) : std::nullopt;
  }

  // Makes the panel for `state_directory`, publishing into the window's semantic capture, and
  // follows its changes, events and requests; the selected conversation is the composer's route.
  void make(WorkspaceHost& ws, const std::string& state_directory, const ChatEnvironment& environment, WorkspaceCx& cx);
  const std::optional<glaze::Entity<ui::chat::ChatPanel>>& chat() const { return chat_; }

  // The selected conversation ("" the new-conversation entry) and the account namespace of
  // Chat's conversations and replies.
  std::string scope(const glaze::App& app) const;
  std::string connection_namespace(const glaze::App& app) const;
  // The panel's selection and namespace join the retained conversations part of each save.
  void capture_state(retained::ConversationsState& state, const glaze::App& app) const;
  // The panel holds conversation `key`.
  bool holds_conversation(const std::string& key, const glaze::App& app) const;
  // The field of conversation `scope`, made by the workspace with its composers.
  void keep_composer(const std::string& scope, const glaze::Entity<input::TextInput>& field);
  std::optional<glaze::Entity<input::TextInput>> composer(const std::string& scope) const;
  // The Chat composer follows the selected conversation: each conversation (and the entry)
  // keeps its own field, so switching back shows what was typed there. A conversation that
  // vanished while its field was composing leaves its text in private recovery.
  void refresh_composer(WorkspaceHost& ws, WorkspaceCx& cx);

  // The presentation a switch into Chat takes for `requested`.
  std::uint8_t presentation(std::uint8_t requested, const glaze::App& app) const;
  // From the expanded chat into the compact one: the compact chat continues after the last reply.
  void remember_compact_anchor(WorkspaceCx& cx);
  // The chat selection check of routed text: why it is not taken now (a connection that is not
  // settled); none when it is, and the selection is then the selected conversation.
  std::optional<std::string> chat_route_selection(const glaze::App& app) const;
  // The composer's error the panel reports; none without one.
  std::optional<std::string> composer_error(const glaze::App& app) const;
  // The model of the panel's provider profile; empty without one.
  std::string profile_model(const glaze::App& app) const;
  // The chrome's profile chip: the panel asks for its Chat settings, which Settings shows on its
  // Chat page, expanded. The panel's refusal, if any.
  std::optional<std::string> open_profile_settings(WorkspaceHost& ws, WorkspaceCx& cx);
  // The appearance pair for the panel and every conversation's field.
  void push_appearance(bool dark, std::uint8_t palette, WorkspaceCx& cx);
  // The conversation rail for the sidebar; none without the panel.
  std::optional<glaze::AnyElement> rail(WorkspaceCx& cx);
  // The compact Chat bar: the panel hears whether its sends come from the bar, its buttons
  // join the composer, and the reply, notices and offered controls below the bar are
  // `content`'s panel when nothing else is.
  void present_compact(WorkspaceHost& ws, workspace_view::ViewContent& content, WorkspaceCx& cx);
  // The height the compact window grows by for them.
  double compact_height() const;

  // `source` attached to a new Chat draft (Ask about this view): none, or the refusal.
  std::optional<std::string> attach_source(ui::chat::SelectedChatSource source, WorkspaceCx& cx);
  // A sentence shown in the panel in place of what it showed (a refused way back to a source).
  void tell(const std::string& text, WorkspaceCx& cx);

  // The newest completed reply waiting to be spoken; only one of the current account namespace
  // and of the workspace's folder is kept.
  const std::optional<spoken_replies::SpokenReplyHandoff>& pending_spoken_reply() const { return spoken_reply_; }
  // The panel's member of the state receipt: its provider profile in the stored encoding (a key
  // reference, never key material), the selected conversation and how many there are.
  std::optional<std::string> member(const glaze::App& app) const;
  // The account record is the one handed out last.
  bool account_record_unchanged(const glaze::App& app) const;
  // Every change the panel notifies: the account state is handed out again, the panel's events
  // and requests are taken, and the composer follows its selected conversation.
  void chat_panel_changed(WorkspaceHost& ws, WorkspaceCx& cx);

 private:
  void take_events(WorkspaceHost& ws, WorkspaceCx& cx);
  void entry_namespace_changed(WorkspaceHost& ws, const std::string& now, WorkspaceCx& cx);
  void discard_entry_draft(WorkspaceHost& ws, WorkspaceCx& cx);
  void take_requests(WorkspaceHost& ws, WorkspaceCx& cx);
  void on_chat_reply_completed(WorkspaceHost& ws, const ui::chat::SpokenReplyHandoff& handoff, WorkspaceCx& cx);
  std::optional<std::string> retain_orphaned_composer_text(WorkspaceHost& ws, const std::string& scope,
                                                           WorkspaceCx& cx);
  std::optional<std::string> capture_composer_text(WorkspaceHost& ws, const std::string& scope, const std::string& text,
                                                   WorkspaceCx& cx);
  std::optional<ui::chat::ProviderProfile> account_record(const glaze::App& app) const;

  std::optional<glaze::Entity<ui::chat::ChatPanel>> chat_;
  // Composer fields by conversation key ("" is the new-conversation entry) and the one bound now.
  std::map<std::string, glaze::Entity<input::TextInput>> composer_inputs;
  // The provider record last handed out with the account, once one was: a Chat whose storage
  // could not be read has none, and that none is a record too, or every account pass would take
  // it for a new account and start another.
  std::optional<std::optional<ui::chat::ProviderProfile>> chat_account_record;
  std::optional<spoken_replies::SpokenReplyHandoff> spoken_reply_;
  std::shared_ptr<ui::chat_view::CompactReplyView> compact_reply_;
  // The compact body's height the window was last fitted to.
  double compact_height_ = 0;
};

}  // namespace halvo::workspace
