#pragma once
// The account libraries' join: the Settings account section (and the Plugins list's entries)
// open one of the three libraries as the built-in surface of the Plugins mode, for the native
// account of the Settings connection; "libraries:" commands reach it; its requests run on the
// account library owner off the interface thread and come back to the panel; a mode change
// leaves it; a reset of service ownership releases the previous owner's session and binds the
// panel again (which drops what was in flight); an account change retires the owner and hands
// the new account's state to the panel. The browser's saved links are read through the same
// owner. What the panel does lives in ui/account_libraries and ui/workspace/account_library_owner.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "glaze/app/entity.h"
#include "glaze/app/task.h"
#include "ui/workspace/account_library_owner.h"
#include "ui/workspace/panel_join.h"

namespace halvo::settings_account {
struct AccountRecord;
struct SessionBinding;
}  // namespace halvo::settings_account

namespace halvo::workspace {

class AccountLibrariesJoin final : public SurfaceJoin {
 public:
  std::string_view panel() const override { return "account libraries"; }
  // Listens for the Settings account section's requests to open a library.
  void start(WorkspaceHost& ws, WorkspaceCx& cx) override;
  std::vector<std::uint8_t> destinations() const override;
  std::optional<std::string> open_destination(WorkspaceHost& ws, std::uint8_t destination, WorkspaceCx& cx) override {
    return open(ws, destination, cx);
  }
  bool over_view() const override { return library_ && open_; }
  // Leaving clears the library's copy on the clipboard and stops its monitor.
  void leave(WorkspaceHost& ws, WorkspaceCx& cx) override;
  // The same for a quit that passed its gate: an operation in flight holds the gate, so the
  // library is left only once the quit commits.
  void leave_library(glaze::App& app);
  std::optional<SurfaceDraw> draw(WorkspaceHost& ws, glaze::Window& window, WorkspaceCx& cx) override;
  void present(WorkspaceHost&, const workspace_view::ViewState&, WorkspaceCx&) override {}
  void describe(workspace_view::ViewState& view, const glaze::App& app) const override;
  // The built-in surfaces take the Plugins mode's size.
  void size(window_geometry::SizingView&) const override {}
  // Its own Back control returns to the Plugins list; the back step passes to the view.
  bool step_back(WorkspaceHost&, WorkspaceCx&) override { return false; }
  // Its Escape steps are the panel's own.
  bool cancel_key(WorkspaceHost&, WorkspaceCx&) override { return false; }
  std::vector<ShellCommands> commands() const override;
  std::optional<std::string> route(WorkspaceHost& ws, std::string_view prefix, std::string_view rest,
                                   WorkspaceCx& cx) override;
  // The last account's library session is retired: its claim refuses all further work at once,
  // and the new account opens its own session when first asked.
  void account_replaced(WorkspaceHost& ws, WorkspaceCx& cx) override;
  void account_bound(WorkspaceHost& ws, const std::optional<settings_account::AccountBinding>& binding,
                     WorkspaceCx& cx) override;
  std::shared_ptr<quit::QuitJoin> quit_join(WorkspaceCx& cx) override;
  bool composing(const WorkspaceHost& ws, const glaze::App& app) const override;
  // Its fields take no edit from assistive technology while a library action runs.
  std::optional<std::string> field_refusal(const WorkspaceHost& ws, std::string_view id, const glaze::App& app) const override;

  // Opens the library of `kind` (0 to 2): none, or the refusal.
  std::optional<std::string> open(WorkspaceHost& ws, std::uint8_t kind, WorkspaceCx& cx);
  // Service ownership was reset: the session the previous owner opened under
  // `expected_generation` is released in the background (a failure becomes the notice), and a
  // library in view binds to the new generation.
  void release(WorkspaceHost& ws, std::uint64_t expected_generation, WorkspaceCx& cx);
  void rebind(WorkspaceHost& ws, WorkspaceCx& cx);
  // The saved links for a link list: `receive` gets none at once while no account is bound, else
  // the links or the owner's error, and only while the request is the latest one and the bound
  // account is still the one it started with.
  using SavedLinksReceiver =
      std::function<void(std::optional<std::expected<std::vector<account_libraries::Bookmark>, std::string>>, glaze::App&)>;
  void load_saved_links(WorkspaceHost& ws, SavedLinksReceiver receive, WorkspaceCx& cx);
  // Finds the library opening of the account Settings is connected to (reading its stored
  // session off the interface thread) and records it, then calls `ready` with the session, or
  // with none (at once) when no account is bound. The task, when one was needed, must be kept.
  using OpeningReady = std::function<void(WorkspaceHost&, std::optional<settings_account::SessionBinding>, WorkspaceCx&)>;
  std::optional<glaze::Task<void>> resolve_opening(WorkspaceHost& ws, OpeningReady ready, WorkspaceCx& cx);

  // The owner shared with the panel, which opens its session under the service ownership
  // identity of the moment; replaced on each account change.
  const std::shared_ptr<AccountLibraryOwner>& owner() const { return owner_; }
  const std::optional<glaze::Entity<ui::account_libraries::AccountLibrariesPanel>>& library() const { return library_; }
  // The window's activation while the library is the shown surface (a change under another
  // surface leaves the panel's flag as it was): active starts its monitor; inactive conceals
  // what it revealed, its field and its own clipboard copy.
  void window_active(WorkspaceCx& cx);
  void account_libraries_window_inactive(WorkspaceCx& cx);
  // The bound account's session as the quit checks it; none while no account is bound.
  const std::optional<LibraryOpening>& opening() const { return opening_; }

 private:
  void bind(WorkspaceHost& ws, bool opening, WorkspaceCx& cx);
  void on_event(WorkspaceHost& ws, const ui::account_libraries::AccountLibrariesEvent& event, WorkspaceCx& cx);
  void deliver(std::uint64_t operation, const std::string& account, ui::account_libraries::LibraryOutcome outcome,
               WorkspaceCx& cx);
  // Checks the library session of the owner an account change replaced; a failure becomes the
  // notice and the state is propagated again.
  void check_replaced(std::shared_ptr<AccountLibraryOwner> previous, WorkspaceCx& cx);
  // A background check whose failure, if any, becomes the notice.
  void report_failure(glaze::Task<std::optional<std::string>> checked, WorkspaceCx& cx);

  std::optional<glaze::Entity<ui::account_libraries::AccountLibrariesPanel>> library_;
  bool open_ = false;
  std::shared_ptr<AccountLibraryOwner> owner_ = std::make_shared<AccountLibraryOwner>();
  std::shared_ptr<ui::account_libraries::LibraryOwnerClaim> claim_;
  std::string claim_account_;
  std::uint64_t claim_generation_ = 0;
  std::optional<LibraryOpening> opening_;
  std::optional<glaze::Task<void>> bind_task_;
  std::uint64_t saved_links_requests_ = 0;
  // The owner's requests, checks and loads in flight; dropped with the workspace.
  std::vector<glaze::Task<void>> tasks_;
};

}  // namespace halvo::workspace
