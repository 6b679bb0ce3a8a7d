#pragma once
// The account libraries screen's view model: saved links, the password manager or paired
// phones of the signed-in account, kept by a library owner outside the panel. The panel holds
// what the owner last returned, makes the user review every change before it goes, sends one
// operation at a time (a Dispatch event the workspace routes to the owner) and applies the
// matching result when it comes back. Results of another operation or account are dropped.
//
//   auto panel = AccountLibrariesPanel::create(app, LibraryKind::Vault, scene);
//   panel.update(app, [&](auto& p, auto& cx) { p.open(access, cx); });
//   auto refused = p.handle_named_action("libraries-reload", cx);   // also "libraries:" commands
//   p.apply_owner_result(operation, account, std::move(outcome), cx);   // from the workspace

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "foundation/poisonable_mutex.h"
#include "foundation/secret_bytes.h"
#include "glaze/app/context.h"
#include "glaze/app/task.h"
#include "glaze/window/element.h"
#include "glaze/window/window.h"
#include "platform/accounts/managed_session.h"
#include "platform/settings_account_libraries/session/library_session.h"
#include "ui/account_libraries/owned_clipboard.h"
#include "ui/account_libraries/pairing_qr.h"
#include "ui/input/text_input.h"
#include "ui/semantic_scene/semantic_scene.h"

namespace halvo::ui::account_libraries {

namespace al = ::halvo::account_libraries;

enum class LibraryKind : std::uint8_t { Mobile = 0, Bookmarks = 1, Vault = 2 };
std::string_view library_title(LibraryKind kind);

inline constexpr std::string_view kNoReview = "There is no current review.";
inline constexpr std::string_view kReviewOpen = "Confirm or cancel the current review first.";
inline constexpr std::string_view kWaitForOwner =
    "Wait for the native owner. Leaving cancels pending enrollment, not already committed changes.";
inline constexpr std::string_view kEditChanged = "The edit changed after review. Review it again before saving.";
inline constexpr std::string_view kRevealDiscarded =
    "The reveal was discarded because the active selection or foreground changed. Verify again to reveal.";
inline constexpr std::string_view kLeftPending =
    "Operation left pending. Reload to check any save or access change already in progress.";
inline constexpr std::string_view kUnknownAction = "This library action is no longer available.";
inline constexpr std::string_view kWaiting = "Waiting for the native owner\u2026";
inline constexpr std::string_view kNativeSessionChanged = "The native account session changed or is unavailable.";

// The owner's claim: shared by the owner, the panel and every session the owner opened. Once
// retired it stays retired, and the owner refuses all work.
struct LibraryOwnerClaim {
  static constexpr std::uint8_t kRetired = 1;
  std::atomic<std::uint8_t> flags{0};
  bool retired() const { return (flags.load() & kRetired) != 0; }
  void retire() { flags.fetch_or(kRetired); }
};

// What the workspace hands the panel about the signed-in account.
struct LibraryAccess {
  std::shared_ptr<LibraryOwnerClaim> owner;  // none: no owner yet
  std::optional<std::uint64_t> session;      // the bound library session's generation; none: unbound
  std::string account;                       // the account identity ("origin:account id")
  std::string label;                         // shown in the header
  double expires_at = 0;                     // the native session's expiry, Unix seconds
};

// The account state the workspace propagates to every account libraries panel: the native
// session of the signed-in account and the library session handle the workspace made for it
// (compared by identity: a new handle is a new account state even for the same session).
struct AccountState {
  settings_account::SessionBinding session;
  std::shared_ptr<const void> library;
  friend bool operator==(const AccountState&, const AccountState&) = default;
};

// One request handed to the owner, taken out exactly once.
struct LibraryRequestSlot {
  PoisonableMutex lock;
  std::optional<al::LibraryRequest> request;
};

struct AccountLibrariesEvent {
  struct Back {};
  struct SignIn {};
  struct OpenLink {
    std::string url;
  };
  struct Dispatch {
    std::uint64_t operation = 0;
    std::string account;
    std::shared_ptr<LibraryOwnerClaim> claim;
    std::shared_ptr<LibraryRequestSlot> slot;
  };
  struct Leave {
    std::string account;
    std::shared_ptr<LibraryOwnerClaim> claim;
  };
  std::variant<Back, SignIn, OpenLink, Dispatch, Leave> event;
};

using LibraryOutcome = std::expected<al::LibraryResult, std::string>;

// A saved link that may be opened: at most 16,384 bytes, an absolute http or https URL with a
// host and without a user name or password.
bool is_openable_link(std::string_view url);

enum class LegacySource : std::uint8_t { Glaze = 0, Native = 1 };

struct PendingReview {
  enum class Kind : std::uint8_t { Save, Remove, StartPairing, ApproveDevice, PreviewLegacy, Import, CopyPassword, CopyInvitation };
  Kind kind = Kind::Save;
  std::string title;    // Save: the title; Remove: the entry's label
  std::string target;   // Save: the target text; Remove: the key; StartPairing: the address; ApproveDevice: fingerprint
  std::string digest;   // Save: SHA-256 of the password field, never the password
  std::optional<std::string> edit_target;
  LegacySource source = LegacySource::Glaze;
};

struct Enrollment {
  std::uint8_t phase = 0;
  std::optional<std::string> invitation;  // wiped when replaced
  std::optional<std::int64_t> deadline;   // Unix seconds
  std::optional<std::string> device_name;
  std::optional<std::string> device_fingerprint;
  std::optional<std::string> host_identity;
};
std::string_view phase_message(std::uint8_t phase);

struct LegacyPreview {
  LegacySource source = LegacySource::Glaze;
  std::vector<al::Bookmark> bookmarks;
};

// The clocks the panel reads: monotonic for the 30-second windows, wall clock for expiries.
struct LibraryClocks {
  std::function<std::chrono::steady_clock::time_point()> monotonic = [] { return std::chrono::steady_clock::now(); };
  std::function<double()> wall = [] {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  };
};

class AccountLibrariesPanel {
 public:
  enum class Field : std::uint8_t { Search = 0, Title = 1, Target = 2, Password = 3, Host = 4 };

  // `clipboard` none: the application platform's clipboard.
  static glaze::Entity<AccountLibrariesPanel> create(glaze::App& app, LibraryKind kind, semantic::SemanticSceneHandle scene,
                                                     LibraryClocks clocks = {},
                                                     std::optional<ClipboardPort> clipboard = std::nullopt);

  // Opening: binds the access snapshot, reloads the library and starts the monitor.
  void open(LibraryAccess access, glaze::Context<AccountLibrariesPanel>& cx);
  // A changed owner, session or account (or one that fails the access check) leaves first and
  // empties the lists.
  void bind_access(LibraryAccess access, glaze::Context<AccountLibrariesPanel>& cx);
  // The workspace's propagated account state (none: signed out). A state other than the
  // panel's closes the open library and clears what it showed.
  void take_account_state(std::optional<AccountState> state, glaze::Context<AccountLibrariesPanel>& cx);
  // Closes the open library view: the access snapshot is unbound and the lists are emptied; a
  // save or access change still running is left to finish and said so.
  void close_library(glaze::Context<AccountLibrariesPanel>& cx);
  const std::optional<AccountState>& account_state() const { return account_state_; }
  void set_palette(bool dark, std::uint8_t palette, glaze::Context<AccountLibrariesPanel>& cx);
  std::optional<std::string> handle_named_action(std::string_view id, glaze::Context<AccountLibrariesPanel>& cx);
  void apply_owner_result(std::uint64_t operation, std::string_view account, LibraryOutcome outcome,
                          glaze::Context<AccountLibrariesPanel>& cx);
  void leave(glaze::Context<AccountLibrariesPanel>& cx);
  void window_deactivated(glaze::Context<AccountLibrariesPanel>& cx);
  void window_activated(glaze::Context<AccountLibrariesPanel>& cx);
  // One pass of the once-a-second monitor (the task calls it; tests may too).
  void monitor_pass(glaze::Context<AccountLibrariesPanel>& cx);
  // Escape on the panel's root.
  void escape(glaze::Context<AccountLibrariesPanel>& cx);
  glaze::AnyElement render(glaze::Window& window, glaze::Context<AccountLibrariesPanel>& cx);

  void set_status(std::string text, glaze::Context<AccountLibrariesPanel>& cx);
  void set_field_text(Field field, std::string_view text, glaze::Context<AccountLibrariesPanel>& cx);
  std::string field_text(Field field, const glaze::App& app) const;
  const glaze::Entity<input::TextInput>& field(Field which) const { return fields_[static_cast<std::size_t>(which)]; }
  bool access_ok(LibraryKind kind) const;

  LibraryKind kind() const { return kind_; }
  const std::string& status() const { return status_; }
  bool pending() const { return pending_.has_value(); }
  bool silent() const { return silent_; }  // kept for tests: the owner reads the member itself
  const std::optional<PendingReview>& review() const { return review_; }
  const std::optional<std::string>& selection() const { return selection_; }
  bool editing() const { return editing_; }
  const std::vector<al::Bookmark>& links() const { return links_; }
  const std::vector<vault::EntrySummary>& vault_items() const { return vault_items_; }
  const std::vector<mobile::ManagedDeviceKey>& devices() const { return devices_; }
  // Kept for tests (the owner reads these members itself):
  std::optional<std::string_view> revealed() const;
  const std::optional<Enrollment>& enrollment() const { return enrollment_; }
  const std::shared_ptr<const QrSymbol>& invitation_qr() const { return invitation_qr_; }
  const std::optional<LegacyPreview>& preview() const { return preview_; }
  const OwnedClipboard& owned_copy() const { return owned_copy_; }  // kept for tests: the owner reads the member itself
  bool window_active() const { return window_active_; }
  const LibraryAccess& access() const { return access_; }
  // The panel root's focus, which its keys (Tab, Escape) reach through.
  const glaze::FocusHandle& root_focus() const { return *focus_; }

 private:
  using Cx = glaze::Context<AccountLibrariesPanel>;
  std::optional<std::string> run_action(std::string_view id, Cx& cx);
  std::optional<std::string> confirm(Cx& cx);
  void dispatch(al::LibraryRequest request, Cx& cx);
  void reload(Cx& cx);
  void hide(Cx& cx);
  void cancel_edit(Cx& cx);
  void start_monitor(Cx& cx);
  void apply_result(al::LibraryResult result, std::size_t tag, Cx& cx);
  void apply_mobile(al::PairingResult result, Cx& cx);
  std::optional<std::string> copy_text(std::string_view text, Cx& cx);
  ClipboardPort clipboard_port(glaze::App& app) const;
  std::string password_digest(const glaze::App& app) const;
  std::vector<std::pair<std::string, std::string>> entries() const;  // (key, label) in list order

  // The view.
  glaze::AnyElement control(const std::string& id, const std::string& label, Cx& cx);
  glaze::AnyElement field_box(Field field);
  glaze::AnyElement render_body(Cx& cx);
  glaze::AnyElement render_contents(Cx& cx);
  glaze::AnyElement render_mobile(Cx& cx);
  std::string review_text() const;

  LibraryKind kind_ = LibraryKind::Bookmarks;
  std::optional<std::uint64_t> pending_;
  std::size_t pending_tag_ = 0;
  LegacySource pending_source_ = LegacySource::Glaze;
  bool silent_ = false;
  std::uint64_t operations_ = 0;
  std::string status_;
  LibraryAccess access_;
  std::optional<AccountState> account_state_;
  std::vector<al::Bookmark> links_;
  std::vector<vault::EntrySummary> vault_items_;
  std::vector<mobile::ManagedDeviceKey> devices_;
  std::optional<std::string> selection_;
  bool editing_ = false;
  std::optional<std::string> edit_target_;
  std::optional<SecretBytes> revealed_;
  std::optional<std::string> reveal_target_;
  std::chrono::steady_clock::time_point reveal_deadline_{};
  std::optional<std::string> reveal_request_;
  OwnedClipboard owned_copy_;
  std::optional<LegacyPreview> preview_;
  std::optional<PendingReview> review_;
  std::optional<Enrollment> enrollment_;
  std::shared_ptr<const QrSymbol> invitation_qr_;
  bool window_active_ = false;
  bool dark_ = false;
  std::uint8_t palette_ = 0;
  std::vector<glaze::Entity<input::TextInput>> fields_;
  std::map<std::string, glaze::FocusHandle> focus_map_;
  std::optional<glaze::FocusHandle> focus_;
  semantic::SemanticSceneHandle scene_;
  LibraryClocks clocks_;
  std::optional<ClipboardPort> clipboard_;
  std::optional<glaze::Task<void>> monitor_;
  std::vector<glaze::Subscription> subscriptions_;
};

}  // namespace halvo::ui::account_libraries
