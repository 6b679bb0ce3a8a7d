// The host operations that reach the workspace's own parts: the shared composer's dictation,
// the account hand-over, the global hotkeys and the quit.
#include "ui/workspace/panel_host.h"

#include "ui/chat_dictation/chat_dictation.h"
#include "ui/workspace/account_propagation.h"
#include "ui/workspace/composer_dictation.h"
#include "ui/workspace/launcher_menu.h"
#include "ui/workspace/workspace.h"
#include "ui/workspace/workspace_hotkeys.h"
#include "ui/workspace/workspace_quit.h"

namespace halvo::workspace {

WorkspaceHost& workspace_host(Workspace& ws) { return ws; }
const WorkspaceHost& workspace_host(const Workspace& ws) { return ws; }

bool Workspace::dictation_active(const glaze::App& app) const {
  const auto& dictation = dictation_->dictation;
  return dictation && dictation->read(app).is_active();
}
std::optional<DictationPresentation>& Workspace::dictation_origin() { return dictation_->dictation_origin; }
void Workspace::stop_dictation(glaze::Context<Workspace>& cx) { dictation_->stop(*this, cx); }
void Workspace::stop_retargeted_dictation(glaze::Context<Workspace>& cx) { dictation_->stop_retargeted(*this, cx); }
void Workspace::sync_dictation(glaze::Context<Workspace>& cx) { dictation_->sync(*this, cx); }

void Workspace::propagate_accounts(glaze::Context<Workspace>& cx) { accounts_->propagate_account_state(*this, cx); }
const std::optional<settings_account::AccountBinding>& Workspace::propagated_account() const {
  return accounts_->propagated_account;
}

// A composition in a field holds the global shortcuts back, as `suppressed` does.
void Workspace::suppress_hotkeys(bool suppressed, glaze::App& app) {
  hotkeys_->link.set_suppressed(suppressed || WorkspaceHotkeys::composition_in_progress(*this, app));
}

bool Workspace::view_covered() const { return LauncherPreviewState::blocked_by_surface(*this); }

void Workspace::quit(glaze::Context<Workspace>& cx) { quitting_->quit(*this, cx); }
quit::QuitProtocol* Workspace::quit_protocol() { return quitting_->protocol(); }

}  // namespace halvo::workspace
