#pragma once
// The favourites editor drawn in a window: the header, the status line, one row per rotating bar
// with its Hide/Show and Move earlier/later controls, the count, the retained edit with its
// apply and discard controls, Reset and the help text. Every enabled control is registered under
// a token of the current view sequence and published to assistive technology as "favorites:"
// and its token; clicks, Enter and Space on a focused control, the shell and the rows' drag and
// drop all hand tokens or edits to the model. The owner hears `FavoritesEvent`s.
//
//   auto view = favorites::new_favorites_view(app, scene);
//   cx.subscribe<favorites::FavoritesEvent>(view, ...);   // Back, SaveRequested
//   view.update(app, [&](FavoritesView& v, auto& vcx) { v.acknowledge(ack, vcx); });

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "glaze/app/context.h"
#include "glaze/app/entity.h"
#include "glaze/keymap/focus.h"
#include "glaze/window/window.h"
#include "ui/favorites/favorites_panel.h"
#include "ui/semantic_scene/semantic_scene.h"

namespace halvo::favorites {

inline constexpr std::string_view kHelpText =
    "Drag a row or use Move earlier/later. Keyboard: Tab to a control, Enter/Space to activate; ↑/↓ select a bar, "
    "Alt+↑/↓ reorder. At least one bar stays visible. Numbered quick launch follows visible bars and Chat account "
    "access; direct mode shortcuts are unchanged.";
inline constexpr std::string_view kResetDescription = "Reset to Files → Terminal → Web → Chat → Music → Notes, all visible";

// "Files", "Terminal", …, and the keys the row ids use ("files", …), by view number 0 to 5.
std::string_view bar_name(std::uint8_t view);
std::string_view bar_key(std::uint8_t view);
// The view number of a stored bar id; none for ids that are not rotating bars.
std::optional<std::uint8_t> view_of_bar(std::uint32_t bar_id);
// "Move Chat to position 2", "Hide Web", "Show Web" or the reset's description.
std::string describe_edit(const BarEdit& edit);

// What a row's drag carries: drops of an older view sequence are ignored.
struct BarDragPayload {
  std::uint64_t view_sequence = 0;
  std::uint8_t bar = 0;
  bool dark = true;
  std::uint8_t palette = 1;
};

class FavoritesView {
 public:
  static constexpr std::string_view kTypeName = "halvo::favorites::FavoritesView";
  static FavoritesView create(semantic::SemanticSceneHandle scene, glaze::Context<FavoritesView>& cx);

  FavoritesPanel model;
  glaze::FocusHandle focus;
  // By control id, kept across renders so a control keeps its focus.
  std::map<std::string, glaze::FocusHandle, std::less<>> focus_handles;
  semantic::SemanticSceneHandle semantic_scene;

  // The layout the rows show: the retained proposal, else the saved layout, else the default.
  BarLayout shown_layout() const;
  // Saved preferences known, no save in flight and nothing retained.
  bool editing_enabled() const;

  // Hands a token ("favorites:<token>" or "<token>") to the model; a refusal is put on the
  // status line and returned.
  std::optional<std::string> activate_control(std::string_view token, glaze::Context<FavoritesView>& cx);
  // The panel's own keys: Tab, Escape, Up/Down and Alt+Up/Down. True when the key was handled.
  bool handle_key(const glaze::Keystroke& keystroke, glaze::Window& window, glaze::Context<FavoritesView>& cx);
  // A row dropped on the row of `target_bar`.
  void drop(const BarDragPayload& payload, std::uint8_t target_bar, glaze::Context<FavoritesView>& cx);

  // Shown in its host's place: the saved record when the host has loaded one (until then the
  // status line says the layout is loading), the host's theme, and visible.
  void show(const std::optional<records::Preferences>& saved, bool dark, std::uint8_t palette,
            glaze::Context<FavoritesView>& cx);
  // The model's entry points, each followed by the model's events and redraw.
  void set_saved_preferences(const records::Preferences& preferences, glaze::Context<FavoritesView>& cx);
  void acknowledge(const BarAcknowledgement& acknowledgement, glaze::Context<FavoritesView>& cx);
  void set_visible(bool visible, glaze::Context<FavoritesView>& cx);
  void set_theme(bool dark, std::uint8_t palette, glaze::Context<FavoritesView>& cx);
  void set_account_binding(std::optional<settings_account::AccountBinding> binding, glaze::Context<FavoritesView>& cx);

  glaze::FocusHandle control_focus(std::string_view id, glaze::Context<FavoritesView>& cx);
  glaze::AnyElement render(glaze::Window& window, glaze::Context<FavoritesView>& cx);

  // Emits the model's queued events and redraws when it asked to.
  void flush(glaze::Context<FavoritesView>& cx);

 private:
  explicit FavoritesView(glaze::FocusHandle handle) : focus(std::move(handle)) {}
};

glaze::Entity<FavoritesView> new_favorites_view(glaze::App& app, semantic::SemanticSceneHandle scene);

}  // namespace halvo::favorites
