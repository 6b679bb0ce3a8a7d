#pragma once
// The favourites bar-layout save as Settings performs it: the request the favourites panel
// sends through the workspace, the background write with its whole-record conflict check under
// "preferences.lock", and the acknowledgement that travels back, matched by its sequence.
//
//   auto ack = settings_favorites::write_bar_layout(private_directory, request);   // background
//   auto applied = settings_favorites::apply_bar_acknowledgement(draft, baseline, ack);   // main thread

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/favorites/bar_layout.h"
#include "platform/records/preferences_record.h"

namespace halvo::settings_favorites {

inline constexpr std::string_view kSettingsBusy =
    "Wait for Settings to finish its current operation before changing the bar layout.";
inline constexpr std::string_view kAccountRequired = "Current native account access is required to change Favorites.";
inline constexpr std::string_view kRecoverSettings = "Recover and load Settings before changing the bar layout.";
inline constexpr std::string_view kBaselineChanged =
    "Preferences changed since this bar edit. Review the current layout before applying your retained edit.";
inline constexpr std::string_view kChangedOnDisk =
    "Preferences changed on disk. Review the current layout before applying your retained edit.";
inline constexpr std::string_view kChangedDuringSave =
    "Preferences changed during the bar-layout save. Review the current layout before applying your retained edit.";
inline constexpr std::string_view kBarLayoutSaved = "Bar layout saved.";

struct BarSaveRequest {
  records::Preferences base;  // the whole record the edit was made against
  favorites::BarEdit edit;
  std::uint64_t sequence = 0;
};

struct BarSaved {
  records::Preferences record;  // as written
};
struct BarConflict {
  records::Preferences current;  // on disk, or Settings' baseline
  std::string message;
};
struct BarFailed {
  std::string message;
};
struct BarSaveAcknowledgement {
  std::variant<BarSaved, BarConflict, BarFailed> outcome;
  std::uint64_t sequence = 0;
};

// The edit applied to a whole record: a copy whose "cycleOrder" and "hidden" hold the new layout.
Result<records::Preferences> apply_edit_to_record(const records::Preferences& record, const favorites::BarEdit& edit);

// What the workspace checks before it hands the request to Settings; the refusal, if any, goes
// back at once as a `Failed` (the first three) or a deferred `Conflict` (the baseline).
struct SaveAdmission {
  bool settings_busy = false;
  bool account_current = false;
  bool preferences_loaded = false;  // loaded and not needing recovery
};
std::optional<BarSaveAcknowledgement> refuse_bar_save(const SaveAdmission& admission, const BarSaveRequest& request,
                                                      const records::Preferences& settings_baseline);

// The background write: open the store under `base_directory`, load, compare with the request's
// base, apply the edit, save under the lock.
BarSaveAcknowledgement write_bar_layout(const std::string& base_directory, const BarSaveRequest& request);

// The Settings side of a finished write, on the main thread: the draft takes only the bar lists,
// the baseline becomes the record Settings now knows. `preferences_to_apply` is the record the
// workspace applies (bars, favourites panel), none for a failure.
struct SettingsBarOutcome {
  std::optional<std::string> notice;
  std::optional<std::string> status;
  bool changed_on_disk = false;
  std::optional<records::Preferences> preferences_to_apply;
};
SettingsBarOutcome apply_bar_acknowledgement(records::Preferences& draft, records::Preferences& baseline,
                                             const BarSaveAcknowledgement& acknowledgement);

}  // namespace halvo::settings_favorites
