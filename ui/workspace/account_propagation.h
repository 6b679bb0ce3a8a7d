#pragma once
// The account hand-over: what the workspace last handed to the panels of the account Settings is
// bound to (the native binding step's identity or its failure, the binding handed out, how many
// account changes there have been) and the hand-over itself. Held by the workspace by pointer;
// only the hand-over changes it (workspace_activation.cpp).

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "platform/settings_account/account_binding.h"

namespace glaze {
class App;
template <typename T>
class Context;
}  // namespace glaze

namespace halvo::workspace {

class Workspace;

struct AccountPropagation {
  using BindingIdentity = std::array<std::uint8_t, 32>;

  // A fresh identity from the kernel's random source, or why none could be read.
  static std::expected<BindingIdentity, std::string> new_binding_identity();
  // The native account binding step: a bound identity enables the hand-overs; a failure
  // disables them and is shown as the notice. Either way the state is propagated.
  void apply_binding(Workspace& ws, std::expected<BindingIdentity, std::string> bound, glaze::Context<Workspace>& cx);
  // Hands the account state to the panels that depend on it when it changed since the last
  // run: the native session Settings holds (see `account_binding`) and the chat panel's account record
  // (its provider profile). An account change empties the browser's account-bound list,
  // replaces the account library session (the replaced one is checked in the background) and
  // drops a Diagnose report still waiting for Chat; then Plugins, the account libraries, the
  // browser's saved links, Favorites and Diagnose take the new state.
  void propagate_account_state(Workspace& ws, glaze::Context<Workspace>& cx);
  // The session Settings holds now, none while the binding failed, Settings is busy or holds none.
  std::optional<settings_account::AccountBinding> account_binding(const Workspace& ws, const glaze::App& app) const;

  // The native account binding step failed: no account is handed over.
  bool account_binding_failed = false;
  std::optional<BindingIdentity> account_binding_identity;
  // The binding last handed out; none: signed out.
  std::optional<settings_account::AccountBinding> propagated_account;
  // Advanced by one on each account change; only grows.
  std::uint64_t account_generation = 0;
};

}  // namespace halvo::workspace
