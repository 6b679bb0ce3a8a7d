// The compact Chat bar's join: while Chat is shown as the bar, the chat panel knows its sends come
// from the bar, and the reply to the last of them is drawn below it (compact_reply_view.h).

#include "ui/compact_chat/compact_chat.h"
#include "ui/workspace/compact_reply_view.h"
#include "ui/workspace/workspace.h"

namespace halvo::workspace {

void Workspace::present_compact_chat(workspace_view::ViewContent& content, glaze::Context<Workspace>& cx) {
  if (!chat_) return;
  const bool compact = mode_ == WorkspaceMode::chat && presentation_ < kWorkspacePresentation && !join_over_view();
  if (chat_->read(cx.app()).compact_active != compact)
    chat_->update(cx.app(), [&](ui::chat::ChatPanel& p, glaze::Context<ui::chat::ChatPanel>&) { p.compact_active = compact; });
  if (!compact) return;
  const auto& panel = chat_->read(cx.app());
  auto reply = ui::chat::compact_latest_reply(panel);
  const bool awaiting = panel.compact_shown.has_value() && ui::chat::compact_status_label(panel) == "Sending";
  const double before = compact_reply_->body_height();
  // A parse that ends redraws the bar and fits the window to the reply's rows.
  compact_reply_->follow(std::move(reply), awaiting, cx.app(), [app = &cx.app(), weak = cx.weak_entity()] {
    (void)weak.update(*app, [](Workspace& ws, glaze::Context<Workspace>& wcx) {
      ws.fit_window(wcx);
      wcx.notify();
    });
  });
  if (compact_reply_->body_height() != before) fit_window(cx);
  if (content.panel) return;
  if (auto shown = compact_reply_->render(appearance_.dark, appearance_.palette)) content.panel = std::move(*shown);
}

}  // namespace halvo::workspace
