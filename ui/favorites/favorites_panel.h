#pragma once
// The favourites editor's model: the order of the six rotating bars and which are hidden. It
// never writes the preferences itself: each edit becomes a save request that the workspace
// hands to Settings, and the acknowledgement that comes back becomes the status line.
//
//   auto refusal = panel.start_save(favorites::SetVisibility{2, false});   // emits SaveRequested
//   for (auto& event : panel.take_events()) workspace.save_bar_layout(event);
//   panel.acknowledge_save(ack);

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "domain/state/workspace_mode.h"
#include "platform/settings_account/account_binding.h"

#include "platform/favorites/bar_layout.h"
#include "platform/records/preferences_record.h"
#include "ui/settings_favorites/bar_save.h"

namespace halvo::favorites {

inline constexpr std::string_view kLoadingStatus = "Loading saved bar preferences…";
inline constexpr std::string_view kWaitForAcknowledgement = "Wait for Settings to acknowledge the current save.";
inline constexpr std::string_view kWaitForPreferences = "Wait for saved Preferences to load.";
inline constexpr std::string_view kAlreadyMatches = "The saved bar layout already matches this edit.";
inline constexpr std::string_view kSaveSequenceExhausted = "Favorites save sequence exhausted.";
inline constexpr std::string_view kSaving = "Saving bar layout… Leaving this view does not cancel the save.";
inline constexpr std::string_view kDifferentSnapshot =
    "Settings returned an acknowledgement for a different snapshot. The edit is retained; review current "
    "preferences before retrying.";
inline constexpr std::string_view kSavedNewerShown = "Bar edit saved; displaying a newer saved Preferences layout.";
inline constexpr std::string_view kSaved = "Bar layout saved.";
inline constexpr std::string_view kNotSaved = "Not saved: ";
inline constexpr std::string_view kConflictTail =
    " Your edit is retained for explicit review; no other preferences were overwritten.";
inline constexpr std::string_view kFailedTail =
    " Your edit is retained. Retry after resolving the error, or discard the unsaved edit.";
inline constexpr std::string_view kPreferencesChangedRetained =
    "Preferences changed. Your unsaved edit is retained below; review it before applying.";
inline constexpr std::string_view kSavedImmediately = "Saved bar layout. Changes are saved immediately after each action.";
inline constexpr std::string_view kNotVisible = "Favorites is not the visible surface.";
inline constexpr std::string_view kControlChanged = "This Favorites control changed. Use the current visible control.";
inline constexpr std::string_view kRetainedFirst = "Apply or discard the retained edit before making another change.";
inline constexpr std::string_view kNoUnsavedEdit = "There is no unsaved edit.";
inline constexpr std::string_view kSaveInFlight =
    "A durable save is in flight and cannot safely be cancelled. You may leave this view; its receipt is retained.";
inline constexpr std::string_view kDiscarded = "Unsaved edit discarded. The saved layout is unchanged.";

// The workspace mode a stored bar id stands for: 3, 0, 7 are terminal, files, notes. None for
// ids that are not rotating bars.
std::optional<WorkspaceMode> bar_mode(std::uint32_t bar_id);

// The edit being saved, or kept for review after a conflict or failure.
struct RetainedLayoutEdit {
  BarLayout proposed;
  BarEdit edit;
};

struct EditControl {
  BarEdit edit;
};
struct BackControl {};
struct SelectControl {
  std::uint8_t bar = 0;
};
struct ApplyRetainedControl {};
struct DiscardControl {};
using FavoritesControl = std::variant<EditControl, BackControl, SelectControl, ApplyRetainedControl, DiscardControl>;

struct BackEvent {};
struct SaveRequested {
  settings_favorites::BarSaveRequest request;
};
using FavoritesEvent = std::variant<BackEvent, SaveRequested>;

using BarAcknowledgement = settings_favorites::BarSaveAcknowledgement;

class FavoritesPanel {
 public:
  // Refusals are returned as the sentence the caller shows (status, with needs_attention).
  std::optional<std::string> start_save(const BarEdit& edit);
  void acknowledge_save(const settings_favorites::BarSaveAcknowledgement& acknowledgement);
  void set_saved_preferences(const records::Preferences& preferences);
  void set_theme(bool dark, std::uint8_t palette);
  void set_visible(bool visible);
  // The signed-in account the workspace handed over last (none while signed out).
  void set_account_binding(std::optional<settings_account::AccountBinding> binding);
  // The names the workspace's shell routing uses for the same operations.
  void set_active(bool active) { set_visible(active); }
  std::optional<std::string> handle_action(std::string_view action) { return handle_control(action); }

  // Registers a control for the current view sequence; its token is "<sequence>:<control id>".
  std::string register_control(std::string_view control_id, FavoritesControl control);
  // "favorites:<token>" or "<token>": performs the control or returns its refusal, which is
  // also put on the status line.
  std::optional<std::string> handle_control(std::string_view token);
  std::optional<std::string> perform(const FavoritesControl& control);

  void bump_view_sequence();
  std::vector<FavoritesEvent> take_events() { return std::exchange(events_, {}); }
  // True after a change the view must draw; cleared by the caller.
  bool take_notify() { return std::exchange(notify_, false); }

  std::optional<std::uint64_t> confirmed_sequence;
  std::string status{kLoadingStatus};
  std::optional<records::Preferences> saved;
  std::optional<settings_favorites::BarSaveRequest> in_flight;
  std::optional<RetainedLayoutEdit> retained;
  std::map<std::string, FavoritesControl> controls;
  std::uint64_t view_sequence = 0;
  std::uint64_t save_sequence = 0;
  bool dark = true;
  std::uint8_t palette = 1;
  bool visible = false;
  bool needs_attention = false;
  std::uint8_t selected = 0;
  std::optional<settings_account::AccountBinding> account_binding;

 private:
  void recompute_retained();
  void refuse(std::string_view message);
  std::vector<FavoritesEvent> events_;
  bool notify_ = false;
};

}  // namespace halvo::favorites
