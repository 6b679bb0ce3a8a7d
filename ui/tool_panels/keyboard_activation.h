#pragma once
// The keys that act on the controls of the Devices, System and Account libraries panels, routed
// to the handler a click calls: a key that acted stops there, any other key passes on to the
// views around the panel. Key names are the lowercase names of the key dispatch.

#include <optional>
#include <string_view>

namespace halvo::tool_panels {

inline constexpr std::string_view kSystemBackAction = "back";
inline constexpr std::string_view kOperationLeftPending =
    "Operation left pending. Reload to check any save or access change already in progress.";

enum class KeyRoute {
  PassThrough,  // not this panel's key
  Activate,     // the control's handler, with the control's element id
  Back,         // System: the "back" action; Account libraries: one step back
  FocusNext,
  FocusPrevious,
};

// A key on a Devices control: Enter and Space act.
KeyRoute device_control_key(std::string_view key);
// Anywhere in the System panel: Escape is "back", whatever control has focus.
KeyRoute system_panel_key(std::string_view key);
// A key on an Account libraries control: Enter, Return and Space act.
KeyRoute library_control_key(std::string_view key);
// Anywhere in the Account libraries panel: Tab moves focus (backwards with Shift), Escape steps
// back.
KeyRoute account_libraries_key(std::string_view key, bool shift);

// The Account libraries panel's levels that Escape leaves, innermost first.
struct AccountLibrariesLevels {
  bool review_open = false;        // a review of a pending edit
  bool library_selected = false;   // a library selected for editing
  bool waiting_for_owner = false;  // waiting for the native owner
  bool operation_pending = false;  // a save or access change still in progress
};
enum class EscapeStep { CloseReview, ClearSelection, LeaveOwnerWait, LeavePanel };
EscapeStep account_libraries_escape(const AccountLibrariesLevels& levels);
// What leaving the panel reports: the pending sentence while an operation is still pending.
std::optional<std::string_view> leave_report(const AccountLibrariesLevels& levels);

}  // namespace halvo::tool_panels
