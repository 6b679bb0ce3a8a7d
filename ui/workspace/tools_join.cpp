// The tool panels inside the workspace. The Plugins panel: built with it and loaded once,
// drawn in the Plugins mode, reached by "plugins:" commands, and answered when it opens another
// surface or asks for a run's host action. What the panel does lives in ui/plugins.

#include <fmt/format.h>

#include "foundation/url/url.h"
#include "ui/workspace/workspace.h"

namespace halvo::workspace {

namespace pl = halvo::plugins;
using glaze::Context;
using Panel = pl::PluginsPanel;
using PanelCx = Context<Panel>;

namespace {
// The surfaces the panel's native entries can open in this build.
std::vector<pl::NativePluginTarget> connected_targets() {
  using T = pl::NativePluginTarget;
  return {T::plugin_builder, T::personal_apps, T::preferences, T::system_check, T::symbols, T::notes_library};
}
}  // namespace

void Workspace::start_plugins_panel(Context<Workspace>& cx) {
  plugins_ = cx.app().new_entity<Panel>([&](PanelCx& pcx) {
    return Panel::create({.workspace_root = state_directory_, .connected = connected_targets()}, pcx);
  });
  plugins_->update(cx.app(), [&](Panel& p, PanelCx& pcx) {
    p.set_semantic_scene(semantic_scene_, pcx);
    p.reload(pcx);
  });
  subscriptions_.push_back(cx.observe(*plugins_, [](Workspace& ws, const auto&, Context<Workspace>& wcx) {
    if (ws.mode_ == WorkspaceMode::plugins) wcx.notify();
  }));
  subscriptions_.push_back(cx.subscribe<pl::PluginsPanelEvent>(
      *plugins_, [](Workspace& ws, const auto&, const pl::PluginsPanelEvent& event, Context<Workspace>& wcx) {
        ws.take_plugins_event(event, wcx);
      }));
}

glaze::AnyElement Workspace::render_plugins_panel(glaze::Window& window, Context<Workspace>& cx) {
  const auto [dark, palette] = appearance_;
  glaze::AnyElement out = glaze::into_any_element(glaze::div());
  plugins_->update(cx.app(), [&](Panel& p, PanelCx& pcx) {
    p.set_display(dark, palette, pcx);
    out = p.render(window, pcx);
  });
  return out;
}

std::optional<std::string> Workspace::route_plugins(std::string_view rest, Context<Workspace>& cx) {
  return plugins_->update(cx.app(), [&](Panel& p, PanelCx& pcx) { return p.activate_control(rest, pcx); });
}

void Workspace::take_plugins_event(const pl::PluginsPanelEvent& event, Context<Workspace>& cx) {
  using E = pl::PluginsPanelEvent;
  const auto tell_panel = [&](std::optional<std::string> refused) {
    if (!refused) return;
    plugins_->update(cx.app(), [&](Panel& p, PanelCx& pcx) { p.set_status(std::move(*refused), pcx); });
  };
  if (std::holds_alternative<E::Back>(event.event)) {
    // Plugins has no compact form: back is the Search bar.
    return set_mode(WorkspaceMode::plugins, kCommandBarPresentation, cx);
  }
  if (const auto* open = std::get_if<E::OpenNative>(&event.event)) {
    using T = pl::NativePluginTarget;
    switch (open->target) {
      case T::personal_apps: return tell_panel(open_personal_apps(cx));
      case T::preferences: return set_mode(WorkspaceMode::settings, kExpandedPresentation, cx);
      case T::system_check: return set_mode(WorkspaceMode::system, kExpandedPresentation, cx);
      case T::symbols: return set_mode(WorkspaceMode::symbols, kCommandBarPresentation, cx);
      case T::notes_library:
        set_mode(WorkspaceMode::notes, kWorkspacePresentation, cx);
        if (auto refused = open_notes_gallery(cx)) set_notice(std::move(*refused), cx);
        return;
      default: return tell_panel(std::string(pl::kNotConnectedOwner));
    }
  }
  if (std::holds_alternative<E::OpenNote>(event.event)) return tell_panel(std::string(kNoNotesOwner));
  const auto* host = std::get_if<pl::RunHostAction>(&event.event);
  if (!host) return;  // a cancelled execution leaves nothing pending here: each action is answered at once
  const pl::Step& step = host->action.step;
  pl::HostResult result;
  if (step.capability == "application.open") {
    // Application plugins cannot be made here, but one imported from elsewhere still previews
    // into this action; it never reaches the application opener.
    result = {false, std::string(pl::kAppUnsupported)};
  } else if (step.capability == "web.open") {
    // A reviewed address the plugin checks admitted; the system opener takes it.
    auto url = Url::parse(step.value);
    if (!url || (url->scheme != "http" && url->scheme != "https") || !url->host || url->host->empty()) {
      result = {false, std::string(kOpenTargetRefused)};
    } else {
      cx.app().platform().open_url(url->href());
      // The receipt names what was opened: the reviewed address itself.
      result = {true, step.value};
    }
  } else {
    const HostAnswer answer = answer_host_capability({host->action.name, step.capability, step.value}, nullptr, cx);
    result = {answer.ok, answer.text};
  }
  plugins_->update(cx.app(), [&](Panel& p, PanelCx& pcx) {
    p.advance(host->generation, std::move(result), host->action.token, pcx);
  });
}

}  // namespace halvo::workspace
