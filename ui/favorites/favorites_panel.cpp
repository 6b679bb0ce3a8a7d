/*
 * Keeps the favourites editor's state and turns control presses into save requests, selections and
 * back events. A press enters through handle_control, which looks its token up in controls and
 * hands the control to perform; an edit goes on to start_save, which queues a SaveRequested event.
 * The save stays in in_flight until acknowledge_save gets the matching sequence, while retained
 * keeps the edit and its proposed layout. Changes that outdate the drawn controls call
 * bump_view_sequence, so tokens issued earlier stop working.
 */
#include "ui/favorites/favorites_panel.h"

#include <cstdio>
#include <cstdlib>
#include <limits>

namespace halvo::favorites {
namespace {

constexpr std::string_view kFavoritesTokenPrefix = "favorites:";

}  // namespace

// The index of the id in canonical_order() is used as the mode id, so the order of that list
// matters here.
std::optional<WorkspaceMode> bar_mode(std::uint32_t bar_id) {
  const auto& order = canonical_order();
  for (std::size_t view = 0; view < order.size(); ++view)
    if (order[view] == bar_id) return WorkspaceMode::from_id(static_cast<std::uint8_t>(view));
  return std::nullopt;
}

// New tokens get a higher prefix and the old ones leave the map, so a press on a stale control
// ends in kControlChanged. No token resolves until the view registers its controls again.
void FavoritesPanel::bump_view_sequence() {
  if (view_sequence == std::numeric_limits<std::uint64_t>::max()) {
    // A broken invariant: tokens of an old view could be taken for current ones.
    std::fputs("Favorites view sequence exhausted\n", stderr);
    std::abort();
  }
  ++view_sequence;
  controls.clear();
}

// A refusal is shown in the status line and changes nothing else: the controls already drawn
// stay current, so the next click on one of them still acts.
void FavoritesPanel::refuse(std::string_view message) {
  status = std::string(message);
  needs_attention = true;
  notify_ = true;
}

std::optional<std::string> FavoritesPanel::start_save(const BarEdit& edit) {
  if (in_flight) return std::string(kWaitForAcknowledgement);
  if (!saved) return std::string(kWaitForPreferences);
  const BarLayout current = layout_from_preferences(*saved);
  auto proposed = apply_bar_edit(current, edit);
  if (!proposed) return proposed.error().message;
  // An edit that changes nothing sends no request. This also settles a retained edit that the
  // saved layout has caught up with.
  if (*proposed == current) {
    retained.reset();
    status = std::string(kAlreadyMatches);
    needs_attention = false;
    bump_view_sequence();
    notify_ = true;
    return std::nullopt;
  }
  if (save_sequence == std::numeric_limits<std::uint64_t>::max()) return std::string(kSaveSequenceExhausted);
  ++save_sequence;
  // The edit argument may refer into retained itself, as when perform applies the retained edit.
  // The temporary copies it before the assignment, so the next line still reads the same value.
  retained = RetainedLayoutEdit{std::move(*proposed), edit};
  // The whole saved record travels as the base; acknowledge_save replays the edit on it to check
  // the outcome.
  in_flight = settings_favorites::BarSaveRequest{*saved, edit, save_sequence};
  status = std::string(kSaving);
  needs_attention = false;
  bump_view_sequence();
  events_.push_back(SaveRequested{*in_flight});
  notify_ = true;
  return std::nullopt;
}

void FavoritesPanel::recompute_retained() {
  if (!retained || !saved) return;
  const BarLayout current = layout_from_preferences(*saved);
  auto proposed = apply_bar_edit(current, retained->edit);
  // If the edit no longer fits the saved layout, the preview falls back to that layout. The edit
  // itself is kept.
  retained->proposed = proposed ? std::move(*proposed) : current;
}

void FavoritesPanel::acknowledge_save(const settings_favorites::BarSaveAcknowledgement& acknowledgement) {
  // With save 5 in flight, an acknowledgement for 4 has no effect, and a second one for 5 no
  // longer finds its request.
  if (!in_flight || in_flight->sequence != acknowledgement.sequence) return;
  settings_favorites::BarSaveRequest request = std::move(*in_flight);
  in_flight.reset();

  if (auto* written = std::get_if<settings_favorites::BarSaved>(&acknowledgement.outcome)) {
    // The written record must equal the base plus the edit. On a mismatch saved is left alone and
    // the edit stays retained.
    auto expected = settings_favorites::apply_edit_to_record(request.base, request.edit);
    if (!expected || !(*expected == written->record)) {
      needs_attention = true;
      status = std::string(kDifferentSnapshot);
      recompute_retained();
    } else {
      // Preferences may have arrived during the save. If saved still equals the base or already
      // equals the written record, the written record is shown; a third, different record stays on
      // display.
      const bool newer_shown = saved && !(*saved == request.base) && !(*saved == written->record);
      if (!newer_shown) saved = written->record;
      retained.reset();
      confirmed_sequence = acknowledgement.sequence;
      needs_attention = false;
      status = std::string(newer_shown ? kSavedNewerShown : kSaved);
    }
  } else if (auto* conflict = std::get_if<settings_favorites::BarConflict>(&acknowledgement.outcome)) {
    // Must come before recompute_retained, which rebuilds the preview on top of saved.
    saved = conflict->current;
    needs_attention = true;
    recompute_retained();
    status = std::string(kNotSaved) + conflict->message + std::string(kConflictTail);
  } else {
    needs_attention = true;
    recompute_retained();
    status = std::string(kNotSaved) + std::get<settings_favorites::BarFailed>(acknowledgement.outcome).message +
             std::string(kFailedTail);
  }
  bump_view_sequence();
  if (visible) notify_ = true;
}

void FavoritesPanel::set_saved_preferences(const records::Preferences& preferences) {
  // An equal record must not bump the view, or a repeated delivery would invalidate the tokens on
  // screen.
  if (saved && *saved == preferences) return;
  saved = preferences;
  // During a save, the status and the retained edit are left for acknowledge_save to settle.
  if (!in_flight) {
    if (retained) {
      recompute_retained();
      status = std::string(kPreferencesChangedRetained);
      needs_attention = true;
    } else {
      status = std::string(kSavedImmediately);
      needs_attention = false;
    }
  }
  bump_view_sequence();
  if (visible) notify_ = true;
}

void FavoritesPanel::set_theme(bool is_dark, std::uint8_t palette_index) {
  if (dark == is_dark && palette == palette_index) return;
  dark = is_dark;
  palette = palette_index;
  notify_ = true;
}

void FavoritesPanel::set_visible(bool shown) {
  if (visible == shown) return;
  visible = shown;
  bump_view_sequence();
  notify_ = true;
}

void FavoritesPanel::set_account_binding(std::optional<settings_account::AccountBinding> binding) {
  if (account_binding == binding) return;
  account_binding = std::move(binding);
  notify_ = true;
}

std::string FavoritesPanel::register_control(std::string_view control_id, FavoritesControl control) {
  std::string token = std::to_string(view_sequence) + ":" + std::string(control_id);
  controls[token] = std::move(control);
  return token;
}

std::optional<std::string> FavoritesPanel::handle_control(std::string_view token) {
  if (!visible) {
    refuse(kNotVisible);
    return std::string(kNotVisible);
  }
  // "favorites:7:bars.order.reset" and "7:bars.order.reset" find the same entry.
  if (token.starts_with(kFavoritesTokenPrefix)) token.remove_prefix(kFavoritesTokenPrefix.size());
  auto found = controls.find(std::string(token));
  if (found == controls.end()) {
    refuse(kControlChanged);
    return std::string(kControlChanged);
  }
  // A copy, because perform can reach bump_view_sequence, which clears the map that found points
  // into.
  FavoritesControl control = found->second;
  return perform(control);
}

std::optional<std::string> FavoritesPanel::perform(const FavoritesControl& control) {
  std::optional<std::string> refusal;
  if (auto* edit = std::get_if<EditControl>(&control)) {
    // start_save fills retained as well, so an edit made during a save is refused here with
    // kRetainedFirst.
    refusal = retained ? std::optional<std::string>(std::string(kRetainedFirst)) : start_save(edit->edit);
  } else if (std::holds_alternative<ApplyRetainedControl>(control)) {
    refusal = retained ? start_save(retained->edit) : std::optional<std::string>(std::string(kNoUnsavedEdit));
  } else if (std::holds_alternative<DiscardControl>(control)) {
    if (in_flight) {
      refusal = std::string(kSaveInFlight);
    } else {
      retained.reset();
      status = std::string(kDiscarded);
      needs_attention = false;
      bump_view_sequence();
      notify_ = true;
    }
  } else if (auto* select = std::get_if<SelectControl>(&control)) {
    selected = select->bar;
    notify_ = true;
  } else {
    events_.push_back(BackEvent{});
  }
  if (refusal) refuse(*refusal);
  return refusal;
}

}  // namespace halvo::favorites
