/*
 * Two switches work in sequence: a semantic role number becomes an AT-SPI role number, and that
 * number becomes its printed name. Both fall back to unknown for input they don't list, so callers
 * need no range check first.
 */
#include "ui/accessibility/atspi/atspi_roles.h"

#include "ui/semantic/semantic_tree.h"

namespace halvo::accessibility {

std::uint32_t atspi_role(std::uint8_t semantic_role) {
  using semantic::Role;
  switch (static_cast<Role>(semantic_role)) {
    case Role::Window: return kRoleFrame;
    case Role::Label: return kRoleLabel;
    case Role::Group: return kRolePanel;
    // Single-line and multi-line inputs both come out as 79, so the role alone does not tell them
    // apart.
    case Role::TextInput:
    case Role::MultilineTextInput: return kRoleEntry;
    case Role::PasswordInput: return kRolePasswordText;
    case Role::Button: return kRolePushButton;
    case Role::TextRun: return kRoleStatic;
    case Role::Tab: return kRolePageTab;
    // AT-SPI has no grid of its own: a grid of cells is a table to its clients.
    case Role::Grid: return kRoleTable;
    default: return kRoleUnknown;
  }
}

const char* atspi_role_name(std::uint32_t role) {
  switch (role) {
    case kRoleFrame: return "frame";
    case kRoleLabel: return "label";
    case kRolePageTab: return "page tab";
    case kRolePanel: return "panel";
    case kRoleTable: return "table";
    case kRolePasswordText: return "password text";
    case kRolePushButton: return "push button";
    // No semantic role maps here; a caller has to pass 75 itself to get this name.
    case kRoleApplication: return "application";
    case kRoleEntry: return "entry";
    case kRoleStatic: return "static";
    default: return "unknown";
  }
}

}  // namespace halvo::accessibility
