#include "ui/workspace/settings_join.h"

#include <algorithm>

#include "domain/state/shell_geometry.h"
#include "platform/favorites/bar_layout.h"
#include "glaze/elements/div.h"
#include "ui/settings/settings_panel.h"
#include "ui/theme/theme.h"
#include "ui/workspace/joins/favorites.h"
#include "ui/workspace/joins/sources.h"
#include "ui/workspace/workspace.h"

namespace halvo::workspace {

namespace {

template <class... F>
struct JoinVisitor : F... {
  using F::operator()...;
};

// The Settings section that holds the chat setup.
inline constexpr std::uint8_t kChatSection = 5;

// The workspace's side of the Settings panel, as the event handling reaches it.
struct PanelLink final : SettingsPanelHandle {
  glaze::Entity<ui::settings::SettingsPanel> panel;
  glaze::App& app;
  PanelLink(glaze::Entity<ui::settings::SettingsPanel> p, glaze::App& a) : panel(std::move(p)), app(a) {}
  void select_section(std::uint8_t section) override {
    panel.update(app, [&](ui::settings::SettingsPanel& p, glaze::Context<ui::settings::SettingsPanel>& cx) {
      p.select_section(ui::settings::section_from_value(section), cx);
    });
  }
  void set_status(std::string text) override {
    panel.update(app, [&](ui::settings::SettingsPanel& p, glaze::Context<ui::settings::SettingsPanel>& cx) {
      p.set_status(std::move(text), cx);
    });
  }
  void notify() override {
    panel.update(app, [](ui::settings::SettingsPanel&, glaze::Context<ui::settings::SettingsPanel>& cx) { cx.notify(); });
  }
};

}  // namespace

std::optional<SettingsEvent> workspace_settings_event(const ui::settings::SettingsPanelEvent& event) {
  namespace pe = ui::settings::panel_event;
  namespace e = settings_event;
  return std::visit(
      JoinVisitor{
          [](const pe::Close&) -> std::optional<SettingsEvent> { return e::ReturnToPreviousMode{}; },
          // The preference sheet and the rail layout differ in size.
          [](const pe::SectionKindChanged&) -> std::optional<SettingsEvent> { return e::ApplyWindowGeometry{}; },
          [](const pe::OpenMode& m) -> std::optional<SettingsEvent> { return e::OpenMode{m.mode}; },
          [](const pe::OpenUrl& u) -> std::optional<SettingsEvent> { return e::OpenUrl{u.url}; },
          [](const pe::ShowSources&) -> std::optional<SettingsEvent> {
            return e::OpenMode{static_cast<std::uint8_t>(WorkspaceMode(WorkspaceMode::sources).id())};
          },
          [](const pe::PreferencesApplied& a) -> std::optional<SettingsEvent> { return e::PreferencesChanged{a.preferences}; },
          [](const pe::WorkspaceSettingsLoaded& w) -> std::optional<SettingsEvent> {
            return e::WorkspaceSettingsChanged{w.settings};
          },
          [](const pe::BarSaveAcknowledged& a) -> std::optional<SettingsEvent> { return e::FavouritesSaved{a.acknowledgement}; },
          [](const pe::ConnectChat&) -> std::optional<SettingsEvent> { return std::nullopt; },
          // The account status stays with Settings; the panels that act for the account ask it.
          [](const pe::AccountStatusLoaded&) -> std::optional<SettingsEvent> { return std::nullopt; },
          [](const pe::ShowChatSettings&) -> std::optional<SettingsEvent> { return e::OpenSection{kChatSection}; },
          [](const pe::OpenMusic&) -> std::optional<SettingsEvent> { return e::OpenMusic{}; },
          [](const pe::OpenAppShortcuts&) -> std::optional<SettingsEvent> { return e::OpenPlugins{}; },
          [](const pe::OpenPlugins&) -> std::optional<SettingsEvent> { return e::OpenPlugins{}; },
          [](const pe::OpenFile& f) -> std::optional<SettingsEvent> { return e::OpenFile{f.path}; },
      },
      event);
}

std::optional<WorkspaceMode> bar_mode(std::uint32_t bar) {
  switch (bar) {
    case 0: return WorkspaceMode::files;
    case 1: return WorkspaceMode::web;
    case 2: return WorkspaceMode::chat;
    case 3: return WorkspaceMode::terminal;
    case 4: return WorkspaceMode::music;
    case 7: return WorkspaceMode::notes;
    default: return std::nullopt;
  }
}

std::vector<WorkspaceMode> bar_modes(const std::vector<std::int32_t>& order) {
  std::vector<WorkspaceMode> out;
  for (std::int32_t code : order) {
    if (code < 0) continue;
    if (auto mode = bar_mode(static_cast<std::uint32_t>(code)); mode && std::ranges::find(out, *mode) == out.end())
      out.push_back(*mode);
  }
  return out;
}

std::vector<WorkspaceMode> mode_cycle_order(const std::optional<records::Preferences>& preferences) {
  const favorites::BarLayout layout = preferences ? favorites::layout_from_preferences(*preferences)
                                                  : favorites::default_layout();
  std::vector<WorkspaceMode> modes;
  for (std::uint32_t bar : layout.order)
    if (std::ranges::find(layout.hidden, bar) == layout.hidden.end())
      if (auto mode = bar_mode(bar)) modes.push_back(*mode);
  return modes;
}

std::vector<WorkspaceMode> bar_cycle_modes(const std::vector<WorkspaceMode>& cycle_order, bool chat_allowed) {
  std::vector<WorkspaceMode> shown;
  for (WorkspaceMode mode : cycle_order)
    if (mode != WorkspaceMode::chat || chat_allowed) shown.push_back(mode);
  if (shown.empty()) shown.push_back(WorkspaceMode::files);
  return shown;
}

WorkspaceMode next_bar_mode(const std::vector<WorkspaceMode>& cycle, WorkspaceMode current) {
  const auto at = std::ranges::find(cycle, current);
  if (at == cycle.end() || at + 1 == cycle.end()) return cycle.front();
  return *(at + 1);
}

std::vector<WorkspaceMode> Workspace::bar_cycle_modes() const {
  return workspace::bar_cycle_modes(mode_cycle_order(preferences_), chat_.has_value());
}

std::vector<std::string> bar_cycle(const std::optional<records::Preferences>& preferences, bool chat_allowed) {
  std::vector<std::string> keys;
  for (WorkspaceMode mode : bar_cycle_modes(mode_cycle_order(preferences), chat_allowed)) keys.emplace_back(mode.key());
  return keys;
}

std::optional<std::string> settings_receipt_member(const std::optional<records::Preferences>& preferences) {
  if (!preferences) return std::nullopt;
  auto encoded = records::encode_preferences(*preferences);
  if (!encoded) return std::nullopt;
  return std::move(*encoded);
}

void Workspace::join_settings_panel(glaze::Context<Workspace>& cx) {
  settings_ = ui::settings::new_settings_panel(cx.app(), state_directory_, chat_);
  settings_->update(cx.app(), [&](ui::settings::SettingsPanel& p, glaze::Context<ui::settings::SettingsPanel>& pcx) {
    p.set_semantic_scene(semantic_scene_, pcx.app());
  });
  subscriptions_.push_back(cx.subscribe<ui::settings::SettingsPanelEvent>(
      *settings_, [](Workspace& ws, const glaze::Entity<ui::settings::SettingsPanel>& panel,
                     const ui::settings::SettingsPanelEvent& event, glaze::Context<Workspace>& wcx) {
        auto translated = workspace_settings_event(event);
        if (!translated) return;
        PanelLink link(panel, wcx.app());
        ws.handle_settings_event_here(*translated, link, wcx);
      }));
  subscriptions_.push_back(cx.observe(*settings_, [](Workspace& ws, const auto&, glaze::Context<Workspace>& wcx) {
    // A composition in a Settings field holds the global shortcuts back, as in a composer.
    ws.shortcuts_->set_suppressed(ws.closing() || ws.composition_active(wcx.app()));
    if (ws.mode_ == WorkspaceMode::settings) wcx.notify();
    ws.join<SourcesJoin>().observe_settings(ws, wcx);
    // A sign-in, sign-out or imported session changes the session Settings holds.
    ws.propagate_account_state(wcx);
  }));
}

void Workspace::apply_saved_preferences(const records::Preferences& preferences, glaze::Context<Workspace>& cx) {
  preferences_ = preferences;
  // The Favorites editor shows the same saved layout as the bars.
  join<FavoritesJoin>().preferences_applied(preferences, cx);
  shape::set_current_family(preferences.shape_family);
  resolve_appearance_now(cx.app().platform().window_appearance(), cx);
}

void Workspace::close_settings_menu(glaze::Context<Workspace>& cx) {
  if (!settings_) return;
  settings_->update(cx.app(), [](ui::settings::SettingsPanel& p, glaze::Context<ui::settings::SettingsPanel>& pcx) {
    p.leave_preference_sheet(pcx);
  });
}

glaze::AnyElement Workspace::render_settings_panel(glaze::Window& window, glaze::Context<Workspace>& cx) {
  const auto [dark, palette] = appearance_;
  std::optional<glaze::AnyElement> drawn;
  settings_->update(cx.app(), [&](ui::settings::SettingsPanel& p, glaze::Context<ui::settings::SettingsPanel>& pcx) {
    p.set_appearance(dark, palette, pcx);
    drawn = p.render(window, pcx);
  });
  // Below the window controls' 34-pixel strip.
  auto box = glaze::div().id(glaze::ElementId::name("workspace.settings")).size_full().flex_row().child(std::move(*drawn));
  box.base_style().padding.top = glaze::DefiniteLength::px(34);
  return glaze::into_any_element(std::move(box));
}

namespace {

// A Settings save or connection check still running refuses the shutdown at its commit.
class SettingsQuitJoin final : public quit::QuitJoin {
 public:
  SettingsQuitJoin(glaze::App& app, const std::optional<glaze::Entity<ui::settings::SettingsPanel>>& panel)
      : app_(app), panel_(panel) {}
  std::string_view panel() const override { return "settings"; }
  quit::QuitSteps answers() const override { return quit::quit_steps({quit::QuitStep::SettingsBusy}); }
  // A save or a connection check; loading the preferences or a catalogue that is still indexing
  // holds no quit.
  bool settings_busy() override {
    if (!panel_) return false;
    const auto& p = panel_->read(app_);
    return p.operation_in_flight || p.source_edit_in_flight;
  }

 private:
  glaze::App& app_;
  const std::optional<glaze::Entity<ui::settings::SettingsPanel>>& panel_;
};

}  // namespace

std::shared_ptr<quit::QuitJoin> Workspace::settings_quit_join(glaze::Context<Workspace>& cx) {
  return std::make_shared<SettingsQuitJoin>(cx.app(), settings_);
}

}  // namespace halvo::workspace
