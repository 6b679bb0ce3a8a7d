// The work the chat panel asks the workspace for: the configuration file prompts, sending the
// composer's text, the rail, the window's size, the way back to a source view, the Chat mode and
// the two Settings sections the panel links to.

#include "ui/chat/configuration_files.h"
#include "ui/settings/settings_panel.h"
#include "ui/workspace/mode_text.h"
#include "ui/workspace/joins/settings.h"
#include "ui/workspace/workspace.h"

namespace halvo::workspace {

namespace {

using Code = ui::chat::ChatPanelRequestCode;

// The Settings sections the chat panel opens: its connection setup and the account page.
constexpr ui::settings::Section kChatSettingsSection = ui::settings::Section::chat;
constexpr ui::settings::Section kAccountSettingsSection = ui::settings::Section::halvo_cloud;

}  // namespace

void Workspace::take_chat_requests(glaze::Context<Workspace>& cx) {
  if (!chat_) return;
  auto requests = chat_->update(cx.app(), [](ui::chat::ChatPanel& panel, auto&) { return panel.take_requests(); });
  for (auto& request : requests) {
    switch (request.code) {
      case Code::import_configuration:
        chat_->update(cx.app(), [&](ui::chat::ChatPanel& panel, glaze::Context<ui::chat::ChatPanel>& pcx) {
          ui::chat::request_configuration_import(panel, pcx, request.for_account.value_or(false));
        });
        break;
      case Code::export_configuration:
        if (!request.fields) break;
        chat_->update(cx.app(), [&](ui::chat::ChatPanel& panel, glaze::Context<ui::chat::ChatPanel>& pcx) {
          ui::chat::request_configuration_export(panel, pcx, *request.fields);
        });
        break;
      case Code::send_composer: {
        stop_chat_dictation(cx);
        std::string text(composers_[WorkspaceMode::chat].read(cx.app()).text());
        submit_from(WorkspaceMode::chat, chat_scope(cx.app()), std::move(text), cx);
        break;
      }
      case Code::toggle_rail:
        if (auto refused = route_shell_action("sidebar", cx)) set_notice(std::move(*refused), cx);
        break;
      // The rail's search field works within the layout the mode has; nothing more to do here.
      case Code::search_started:
        break;
      case Code::show_chat:
        if (mode_ != WorkspaceMode::chat) set_mode(WorkspaceMode::chat, kWorkspacePresentation, cx);
        break;
      case Code::toggle_size:
        if (auto refused = route_shell_action("size", cx)) set_notice(std::move(*refused), cx);
        break;
      // This build has no chat sidecar beside the other modes: the chat is its own mode.
      case Code::toggle_sidecar:
        break;
      case Code::back_to_source:
        if (auto refused = route_shell_action("back-to-source", cx)) set_notice(std::move(*refused), cx);
        break;
      case Code::open_chat_settings:
      case Code::open_account_settings:
        join<SettingsJoin>().open_at(*this, request.code == Code::open_chat_settings ? kChatSettingsSection : kAccountSettingsSection, cx);
        break;
    }
  }
}

namespace {

// Chat's part of a quit: a streaming reply gets its 5 seconds to finish and the conversations
// are saved; the outcome goes on to the next stage inside an update, as the other stages do.
class ChatQuitJoin final : public quit::QuitJoin {
 public:
  ChatQuitJoin(glaze::App& app, const std::optional<glaze::Entity<ui::chat::ChatPanel>>& panel) : app_(app), panel_(panel) {}
  std::string_view panel() const override { return "chat"; }
  quit::QuitSteps answers() const override { return quit::quit_steps({quit::QuitStep::Chat}); }
  void prepare_chat_shutdown(quit::Done done) override {
    auto live = panel_;
    if (!live) return done(std::nullopt);
    auto stopped = ui::chat::shutdown_chat(app_, *live);
    app_.foreground_executor()
        .spawn([stopped = std::move(stopped), async = app_.to_async(), done = std::move(done)]() mutable -> glaze::Future<void> {
          auto error = co_await stopped;
          (void)async.update([&](glaze::App&) { done(std::move(error)); });
        })
        .detach();
  }

 private:
  glaze::App& app_;
  const std::optional<glaze::Entity<ui::chat::ChatPanel>>& panel_;
};

}  // namespace

std::shared_ptr<quit::QuitJoin> Workspace::chat_quit_join(glaze::Context<Workspace>& cx) {
  return std::make_shared<ChatQuitJoin>(cx.app(), chat_);
}

}  // namespace halvo::workspace
