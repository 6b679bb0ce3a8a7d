#pragma once
// The Plugins mode's join: the panel is built and loaded with the workspace, drawn in the
// Plugins mode, reached by "plugins:" commands, told the account Settings is bound to, and asked
// by the quit whether an install or a run is still going. It answers when the panel opens another
// surface, opens a run's note, or asks for a run's host action. What the panel does lives in
// ui/plugins.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "glaze/app/entity.h"
#include "glaze/app/task.h"
#include "ui/workspace/panel_join.h"

namespace halvo::plugins {
class PluginsPanel;
struct PluginsPanelEvent;
}  // namespace halvo::plugins

namespace halvo::workspace {

// The host capabilities a plugin may ask the workspace for, answered exactly once each. Opening
// an application is a reviewed capability: a plugin without the grant is refused, and only an
// application identifier or an HTTP(S) address is opened; the answer says the open was handed
// over, since the workspace cannot see whether it succeeded.
inline constexpr std::string_view kCapabilityNotProvided = "The host does not provide this reviewed capability.";
inline constexpr std::string_view kCapabilityNotGranted = "This plugin was not granted the reviewed capability.";
inline constexpr std::string_view kOpenTargetRefused =
    "Only an application identifier or an HTTP or HTTPS address can be opened.";
inline constexpr std::string_view kOpenDispatched = "The open request was handed to the system; its result is unconfirmed.";
inline constexpr std::string_view kPluginsInactive = "Plugins is not the active surface.";

struct HostCapabilityRequest {
  std::string plugin;
  std::string capability;
  std::string target;
};

// The plugins' reviewed grants (kept by the plugin host).
class PluginGrants {
 public:
  virtual ~PluginGrants() = default;
  virtual bool granted(std::string_view plugin, std::string_view capability) const = 0;
};

struct HostAnswer {
  bool ok = false;
  std::string text;  // the error sentence, or what a dispatched request became
  friend bool operator==(const HostAnswer&, const HostAnswer&) = default;
};

class PluginsJoin final : public ModeJoin {
 public:
  std::string_view panel() const override { return "plugins"; }
  void start(WorkspaceHost& ws, WorkspaceCx& cx) override;
  // The panel is told its appearance as it is drawn; it samples nothing while hidden.
  void present(WorkspaceHost&, const workspace_view::ViewState&, WorkspaceCx&) override {}
  // Its Back is the panel's own event (the Search bar); Escape is the panel's key.
  bool step_back(WorkspaceHost&, WorkspaceCx&) override { return false; }
  bool cancel_key(WorkspaceHost&, WorkspaceCx&) override { return false; }
  // "plugins:" commands reach the panel only in its own mode: the workspace hands them to
  // `command`, which refuses them elsewhere.
  std::vector<ShellCommands> commands() const override { return {}; }
  std::optional<std::string> route(WorkspaceHost&, std::string_view, std::string_view, WorkspaceCx&) override {
    return std::nullopt;
  }
  // The session is handed over as it is; the panel drops what it held for the last one itself.
  void account_replaced(WorkspaceHost&, WorkspaceCx&) override {}
  void account_bound(WorkspaceHost& ws, const std::optional<settings_account::AccountBinding>& binding,
                     WorkspaceCx& cx) override;
  std::shared_ptr<quit::QuitJoin> quit_join(WorkspaceCx& cx) override;
  bool composing(const WorkspaceHost& ws, const glaze::App& app) const override;
  std::optional<SurfaceDraw> render_mode(WorkspaceHost& ws, glaze::Window& window, WorkspaceCx& cx) override;
  // The composer stays the keys' target; the panel's draw moves them to its search field.
  std::optional<glaze::FocusId> mode_keys(const WorkspaceHost&, const glaze::App&) const override { return std::nullopt; }
  // The composer is hidden behind the panel's own search field: nothing is handed over.
  bool take_text(WorkspaceHost&, WorkspaceMode, std::string&, WorkspaceCx&) override { return false; }

  // A "plugins:" command, the prefix taken off: none, or the refusal.
  std::optional<std::string> command(WorkspaceHost& ws, std::string_view rest, WorkspaceCx& cx);
  // A plugin's host capability request, answered once.
  HostAnswer answer_host_capability(WorkspaceHost& ws, const HostCapabilityRequest& request, const PluginGrants* grants,
                                    WorkspaceCx& cx);
  const std::optional<glaze::Entity<plugins::PluginsPanel>>& plugins() const { return plugins_; }

 private:
  void take_event(WorkspaceHost& ws, const plugins::PluginsPanelEvent& event, WorkspaceCx& cx);
  // A plugin run's "note.create": saved into the notes folder off the interface thread; "open
  // note" opens such a note in the document panel.
  void save_note(WorkspaceHost& ws, std::string text, std::uint64_t generation, std::uint64_t token, WorkspaceCx& cx);
  std::optional<std::string> open_note(WorkspaceHost& ws, const std::string& path, WorkspaceCx& cx);

  std::optional<glaze::Entity<plugins::PluginsPanel>> plugins_;
  std::vector<glaze::Task<void>> tasks_;
};

}  // namespace halvo::workspace
