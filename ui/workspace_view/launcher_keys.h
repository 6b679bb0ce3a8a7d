#pragma once
// The launcher's keys in the compact presentations: arrows, Escape and Enter move through the
// launcher menu or the Search results before the focused field sees them. The decision is a
// function of the key and what the workspace shows; the workspace carries out the effect.
//
//   auto outcome = launcher_key(context, menu, "down", {});
//   if (outcome.effect != LauncherEffect::Propagate) app.stop_propagation();

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ui/workspace_view/view_state.h"

namespace halvo::workspace_view {

// How far a reversed (or upward music) menu may be walked.
inline constexpr std::size_t kMaxReversedMenuItems = 512;

struct LauncherMenu {
  std::size_t selected = 0;
  std::size_t row = 0;
  std::uint8_t layout = 0;  // kind × 2, plus 1 when opened with Down (reversed)
  std::size_t item_count = 0;
  friend bool operator==(const LauncherMenu&, const LauncherMenu&) = default;
};

struct KeyModifiers {
  bool control = false, alt = false, shift = false, platform = false, function = false;
  bool any() const { return control || alt || shift || platform || function; }
};

struct LauncherKeyContext {
  WorkspaceMode mode = WorkspaceMode::files;
  ShellPresentation presentation = ShellPresentation::CommandBar;
  bool choose_mode = false;
  bool surface_open = false;
  bool composing = false;  // the composer holds input-method text
  bool document_shown = false;
  bool browsed_folder = false;
  std::string query;  // the files mode's composer text
  bool field_dictation = false;
  bool composer_focused = false;
  bool composer_has_selection = false;
  bool caret_on_first_line = true;
  bool caret_on_last_line = true;
  bool composer_has_line_break = false;
};

enum class LauncherEffect : std::uint8_t {
  Propagate, CloseMenu, MenuPrevious, MenuNext, MenuMoved, ApplyItem, MoveResults, OpenMenu,
};

struct LauncherKeyOutcome {
  LauncherEffect effect = LauncherEffect::Propagate;
  std::size_t item = 0;            // ApplyItem
  int step = 0;                    // MoveResults: −1 or +1
  bool reversed = false;           // OpenMenu
};

// The menu kind a mode opens (files 0, terminal 1, chat 2, web 3, music 4, notes 5); none after notes.
std::optional<std::uint8_t> launcher_menu_kind(WorkspaceMode mode);
// Columns of a kind's item grid; none for the music kind, which keeps no row.
std::optional<std::size_t> launcher_menu_columns(std::uint8_t kind);

// Decides the key; `menu` is moved in place for MenuMoved.
LauncherKeyOutcome launcher_key(const LauncherKeyContext& context, std::optional<LauncherMenu>& menu, std::string_view key,
                                KeyModifiers modifiers);

}  // namespace halvo::workspace_view
