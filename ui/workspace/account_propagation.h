#pragma once
// What the workspace last handed to the panels of the account Settings is bound to: the native
// binding step's identity (or its failure), the binding handed out and how many account changes
// there have been. Held by the workspace by pointer; only its account hand-over changes it
// (workspace_activation.cpp).

#include <array>
#include <cstdint>
#include <optional>

#include "platform/settings_account/account_binding.h"

namespace halvo::workspace {

struct AccountPropagation {
  // The native account binding step failed: no account is handed over.
  bool binding_failed = false;
  std::optional<std::array<std::uint8_t, 32>> binding_identity;
  // The binding last handed out; none: signed out.
  std::optional<settings_account::AccountBinding> propagated;
  // Advanced by one on each account change; only grows.
  std::uint64_t generation = 0;
};

}  // namespace halvo::workspace
