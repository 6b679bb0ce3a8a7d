#pragma once
// The Browser mode's entity: the retained tab records and their selection, the start page's
// favourites and recent pages, and one live page (a web renderer with the surface that paints
// it) for each tab that has been shown. Live pages are made lazily, for the selected tab only,
// while the page area is on screen with a measured size; hidden pages are kept. A task applies
// what the renderers report to the tab records and fails loads that never finish (browser_task).
//
//   auto panel = app.new_entity<BrowserPanel>([&](auto& cx) { return BrowserPanel(std::move(options), cx); });
//   panel.update(app, [](BrowserPanel& p, auto& cx) { (void)p.open_in_new_tab("example.com", cx); });
//
// Every change it publishes is emitted as BrowserChanged (the workspace keeps the retained
// state from it); notices of the cookie import are emitted as BrowserNotice.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/state/draft_destination.h"
#include "foundation/result.h"
#include "glaze/app/context.h"
#include "glaze/app/task.h"
#include "glaze/window/element.h"
#include "glaze/window/window.h"
#include "platform/linux_web/renderer.h"
#include "ui/linux_web/surface.h"
#include "ui/native_page/page_panel.h"
#include "ui/retained_state/retained_state.h"

namespace halvo::ui::browser {

inline constexpr std::string_view kTabClosed = "This browser tab is no longer open";
inline constexpr std::string_view kNoHistory = "No website history is available";
inline constexpr std::string_view kNoActiveHistory = "This browser tab has no active website history";
inline constexpr std::string_view kNoHistoryThatWay = "No website history is available in that direction";
inline constexpr std::string_view kReloadWithoutAddress = "Enter a website address first";
inline constexpr std::string_view kBoundsInvalid = "Browser content bounds are invalid";
inline constexpr std::string_view kWatchdog =
    "The website has not reported a finished load after 30 seconds. Reload to retry";
inline constexpr std::string_view kControlInactive = "This browser control is no longer active.";
inline constexpr std::string_view kControlUnavailable = "This browser control is currently unavailable.";
inline constexpr std::string_view kIdentitiesExhausted = "The browser tab identity counter is exhausted.";
inline constexpr std::string_view kNavigationsExhausted = "The browser navigation counter is exhausted.";
inline constexpr std::string_view kProfileCreationFailed = "Browser profile creation failed: ";
inline constexpr std::string_view kWindowHandleUnavailable = "Browser window handle unavailable: ";
inline constexpr std::string_view kStartPageHint = "Enter a website address in the footer";
inline constexpr std::string_view kCapturedTabClosed = "The captured browser tab was closed. Its address draft was not applied.";
inline constexpr std::string_view kNotBrowserAddress = "The captured draft is not a browser address.";
inline constexpr std::chrono::seconds kLoadWatchdog{30};
// The start page shows four recent pages; a few more are kept so closing tabs does not empty it.
// The list is bounded because a page's own loads (links, redirects, scripts) are committed to
// it and it is kept in the retained state: a page that keeps navigating must not grow it past what
// the recovery store holds, which would leave every other draft unsaved.
inline constexpr std::size_t kRecentLimit = 16;

// The profile error of a workspace window that has no raw handle, none when it has one: the
// workspace gives it to the panel at creation (`BrowserPanelOptions::profile_error`), as it does
// for a profile folder it could not make.
std::optional<std::string> window_handle_error(const glaze::PlatformWindow& window);

// The page area in window coordinates.
struct ContentBounds {
  double x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const ContentBounds&, const ContentBounds&) = default;
};
bool valid_bounds(const ContentBounds& bounds);

struct BrowserNotice {
  std::string message;
};
// Emitted by every published change: the retained record and the status line.
struct BrowserChanged {
  retained::BrowserState state;
  std::optional<std::string> status;
};

// One live page.
struct NativeTab {
  std::optional<std::string> requested_url;
  std::optional<std::chrono::steady_clock::time_point> load_started;
  halvo::linux_web::WebRenderer page;
  glaze::Entity<ui::linux_web::LinuxWebSurface> surface;
  std::uint64_t page_id = 0;
  std::uint64_t navigation = 0;
  ContentBounds bounds;
  std::uint64_t seen_revision = 0;
  glaze::Subscription subscription;
  bool shown = false;
  bool can_go_back = false;
  bool can_go_forward = false;
};

// One pending change of one live page, built from a renderer snapshot.
struct BrowserChange {
  std::string address;
  std::optional<std::string> requested_address;
  bool finished = false;
  std::optional<std::string> title;
  std::optional<std::string> error;
  bool error_differs = false;
  std::optional<std::string> popup;
  bool history = false;
};

// The hand-over between the panel and its tab task.
struct BrowserTaskSignal {
  std::mutex mutex;
  std::map<std::string, std::uint64_t> pages;  // tab → page id of its current live page
  std::map<std::pair<std::string, std::uint64_t>, BrowserChange> changes;
  std::function<void()> waker;
  bool changed = false;
  // Sets `changed` and wakes the task (outside the lock).
  void mark();
};

using BrowserClock = std::function<std::chrono::steady_clock::time_point()>;

struct BrowserPanelOptions {
  retained::BrowserState state;  // every tab's load is reset to empty
  std::filesystem::path profile_root;
  std::optional<std::string> profile_error;
  bool dark = false;
  ui::native_page::PageLauncher launch;
  BrowserClock clock;  // empty: the steady clock
  pid_t process_id = 0;  // 0: this process
};

// A toolbar control as the workspace draws it.
struct ToolbarControl {
  std::string id, label, command, icon;
  bool enabled = false;
};

// What the panel shows now, as its render draws it.
struct BrowserView {
  enum class Kind { page, unavailable, start };
  Kind kind = Kind::start;
  std::string card_text;  // unavailable: the status, or the hint
  bool retry = false;     // unavailable: the Retry button is drawn
  std::vector<std::pair<std::string, std::string>> saved, recent;  // start: (label, address), four at most
};

class BrowserPanel {
 public:
  BrowserPanel(BrowserPanelOptions options, glaze::Context<BrowserPanel>& cx);

  glaze::AnyElement render(glaze::Window& window, glaze::Context<BrowserPanel>& cx);
  std::vector<ToolbarControl> toolbar_controls() const;
  BrowserView view() const;
  // The Retry button (no address) and the start page's entries (their address).
  Status activate_control(std::uint64_t control, std::optional<std::string> address, glaze::Context<BrowserPanel>& cx);

  // Tab operations; a failure's message is returned (and usually also becomes the status).
  Result<std::string> open_in_new_tab(std::string_view text, glaze::Context<BrowserPanel>& cx);
  // The address opens in the selected tab, or in a new one when none is selected.
  Status open_result(std::string_view text, glaze::Context<BrowserPanel>& cx);
  Status new_tab(glaze::Context<BrowserPanel>& cx);
  Status navigate_tab(const std::string& tab, const std::string& address, glaze::Context<BrowserPanel>& cx);
  Status select_tab(const std::string& tab, glaze::Context<BrowserPanel>& cx);
  Status close_tab(const std::string& tab, glaze::Context<BrowserPanel>& cx);
  Status go_in_history(bool forward, glaze::Context<BrowserPanel>& cx);
  Status reload(glaze::Context<BrowserPanel>& cx);
  bool can_reload() const;
  bool can_go_back() const;
  bool can_go_forward() const;
  Status set_content_bounds(std::optional<ContentBounds> bounds, bool visible, glaze::Context<BrowserPanel>& cx);
  void set_favorites(std::vector<std::string> favorites, glaze::Context<BrowserPanel>& cx);
  // Captured text (dictation's, routed by the workspace) for the entry field's draft or a tab's
  // address draft: a different text replaces the draft with the caret given, an equal one only
  // moves the caret; then the draft is applied. Refused for a closed tab and for any other kind
  // of draft, which stay as they were.
  Status place_address_draft(const DraftDestination& destination, std::string text, std::uint64_t anchor,
                             std::uint64_t head, glaze::Context<BrowserPanel>& cx);
  // Takes an address draft in after it changed: the change is published, so the retained state
  // and the tab list show it.
  void apply_address_draft(glaze::Context<BrowserPanel>& cx);
  // The workspace's display pair: the dark flag and its palette index.
  void set_appearance(bool dark, std::uint8_t palette, glaze::Context<BrowserPanel>& cx);

  // One pass of the tab task (browser_task.cpp); the deadline of the next watchdog pass.
  std::optional<std::chrono::steady_clock::duration> run_task_pass(glaze::Context<BrowserPanel>& cx);

  // Readers.
  const retained::BrowserState& state() const { return state_; }
  const std::optional<std::string>& status() const { return status_; }
  const std::optional<std::string>& profile_error() const { return profile_error_; }
  const std::filesystem::path& profile_root() const { return profile_root_; }
  const std::map<std::string, NativeTab>& native_tabs() const { return native_tabs_; }
  const std::optional<ContentBounds>& content_bounds() const { return content_bounds_; }
  std::uint64_t change_counter() const { return change_counter_; }  // kept for the tests
  bool surface_visible() const { return surface_visible_; }
  bool dark() const { return dark_; }
  const std::vector<std::string>& favorites() const { return favorites_; }
  const std::map<std::string, std::string>& reopen_addresses() const { return reopen_addresses_; }
  // Kept for the tests, which post changes to the tab task through it.
  const std::shared_ptr<BrowserTaskSignal>& task_signal() const { return signal_; }
  // The profile folder of one tab.
  std::filesystem::path tab_profile(const std::string& tab) const;
  // The selected tab's live page, if it has one.
  const NativeTab* selected_page() const;
  // The committed address of a renderer's current state.
  static std::string page_location(const halvo::linux_web::WebRenderer& page);

  // The cookie import's running flag (cookie_import.cpp).
  bool cookie_import_running = false;
  void emit_notice(std::string message, glaze::Context<BrowserPanel>& cx);
  // Kept for the tests: the notice goes out as an event, which the workspace shows.
  const std::optional<std::string>& last_notice() const { return last_notice_; }

  // Test hooks: the counters as if that many identities or navigations had been taken.
  void set_counters_for_test(std::uint64_t identities, std::uint64_t navigations) {
    identity_counter_ = identities;
    navigation_counter_ = navigations;
  }

 private:
  friend class BrowserTaskPass;
  // The page area's painted bounds, handed over after layout.
  friend void report_browser_bounds(const glaze::WeakEntity<BrowserPanel>& panel, ContentBounds bounds, glaze::App& app);
  Result<std::string> new_tab_identity();
  Result<std::uint64_t> next_identity();
  Result<std::uint64_t> next_navigation();
  void discard_failed_page(const std::string& tab);
  void discard_pending_changes(const std::string& tab);
  Status ensure_native_tab(const std::string& tab, const std::string& text, std::uint64_t token,
                           glaze::Context<BrowserPanel>& cx);
  Status sync_native_views(glaze::Context<BrowserPanel>& cx);
  Status report_failure(const std::optional<std::string>& tab, std::string message, glaze::Context<BrowserPanel>& cx);
  void publish_change(glaze::Context<BrowserPanel>& cx);
  // Removes a closed tab's profile once its renderer has ended.
  void remove_profile_later(const std::string& tab, std::optional<halvo::linux_web::WebRenderer> page,
                            glaze::Context<BrowserPanel>& cx);
  void start_task(glaze::Context<BrowserPanel>& cx);
  std::chrono::steady_clock::time_point now() const { return clock_ ? clock_() : std::chrono::steady_clock::now(); }
  glaze::AnyElement failure_card(const BrowserView& shown, glaze::Context<BrowserPanel>& cx);
  glaze::AnyElement start_page(const BrowserView& shown, glaze::Context<BrowserPanel>& cx);

  std::optional<ContentBounds> content_bounds_;
  retained::BrowserState state_;
  std::vector<std::string> favorites_;
  std::filesystem::path profile_root_;
  std::optional<std::string> profile_error_;
  std::optional<std::string> status_;
  std::shared_ptr<BrowserTaskSignal> signal_;
  std::map<std::string, NativeTab> native_tabs_;
  std::map<std::string, std::string> reopen_addresses_;
  std::map<std::string, halvo::linux_web::WebRenderer> retired_pages_;
  std::uint64_t identity_counter_ = 0;
  std::uint64_t navigation_counter_ = 0;
  std::uint64_t change_counter_ = 0;
  bool dark_ = false;
  std::uint8_t palette_ = 0;
  bool surface_visible_ = false;
  ui::native_page::PageLauncher launch_;
  BrowserClock clock_;
  pid_t process_id_ = 0;
  std::optional<ContentBounds> measured_;  // the page area as last drawn
  glaze::Task<void> task_;
  std::optional<std::string> last_notice_;
};

// The page area's bounds as painted go to the panel: the native page follows them, and is shown
// only while the area has room (a panel that is gone is skipped).
void report_browser_bounds(const glaze::WeakEntity<BrowserPanel>& panel, ContentBounds bounds, glaze::App& app);

}  // namespace halvo::ui::browser
