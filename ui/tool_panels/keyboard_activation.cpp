#include "ui/tool_panels/keyboard_activation.h"

namespace halvo::tool_panels {

KeyRoute device_control_key(std::string_view key) {
  return key == "enter" || key == "space" ? KeyRoute::Activate : KeyRoute::PassThrough;
}

KeyRoute system_panel_key(std::string_view key) { return key == "escape" ? KeyRoute::Back : KeyRoute::PassThrough; }

KeyRoute library_control_key(std::string_view key) {
  return key == "enter" || key == "return" || key == "space" ? KeyRoute::Activate : KeyRoute::PassThrough;
}

KeyRoute account_libraries_key(std::string_view key, bool shift) {
  if (key == "tab") return shift ? KeyRoute::FocusPrevious : KeyRoute::FocusNext;
  if (key == "escape") return KeyRoute::Back;
  return KeyRoute::PassThrough;
}

EscapeStep account_libraries_escape(const AccountLibrariesLevels& levels) {
  if (levels.review_open) return EscapeStep::CloseReview;
  if (levels.library_selected) return EscapeStep::ClearSelection;
  if (levels.waiting_for_owner) return EscapeStep::LeaveOwnerWait;
  return EscapeStep::LeavePanel;
}

std::optional<std::string_view> leave_report(const AccountLibrariesLevels& levels) {
  if (account_libraries_escape(levels) != EscapeStep::LeavePanel || !levels.operation_pending) return std::nullopt;
  return kOperationLeftPending;
}

}  // namespace halvo::tool_panels
