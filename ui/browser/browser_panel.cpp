/*
 * Keeps browser tabs as plain state and gives a tab a live page when it has to be shown. A
 * navigation stores the address and a fresh token, then steers the tab's page or opens one if
 * there are bounds and a visible surface; otherwise sync_native_views opens it later from the
 * stored address. That method also hides pages that should not show and then shows the selected
 * one. A failed page is retired and handed to its successor. Page changes arrive through a
 * mutex-guarded signal shared with the observers, and most failures go through report_failure.
 */
#include "ui/browser/browser_panel.h"

#include <signal.h>
#include <unistd.h>

#include <cmath>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "foundation/file_digest.h"
#include "ui/browser/website_address.h"
#include "ui/native_page/web_surface_open.h"

namespace halvo::ui::browser {

namespace web = halvo::linux_web;
using glaze::Context;
using Phase = LoadState::Phase;

namespace {
// The counters stop at this value instead of wrapping to zero, which would hand out old numbers
// again.
constexpr std::uint64_t kLast = std::numeric_limits<std::uint64_t>::max();
}  // namespace

// The finite test is needed because infinity would pass the comparisons. The origin may be zero
// but the size may not: 0, 0, 800, 600 is accepted and 0, 0, 0, 600 is refused.
bool valid_bounds(const ContentBounds& b) {
  return std::isfinite(b.x) && std::isfinite(b.y) && std::isfinite(b.width) && std::isfinite(b.height) && b.x >= 0 &&
         b.y >= 0 && b.width > 0 && b.height > 0;
}

std::optional<std::string> window_handle_error(const glaze::PlatformWindow& window) {
  auto handle = window.window_handle();
  if (handle) return std::nullopt;
  return std::string(kWindowHandleUnavailable) + handle.error().message;
}

// Wakes a waiter at most once for each waker installed. Later marks just leave the flag set until
// a new waker is stored.
void BrowserTaskSignal::mark() {
  std::function<void()> wake;
  {
    std::lock_guard lock(mutex);
    changed = true;
    wake = std::move(waker);
    // A moved-from std::function has an unspecified value, so it is cleared explicitly.
    waker = nullptr;
  }
  // Runs after the lock is released, so a waker that takes the same mutex does not deadlock.
  if (wake) wake();
}

// A process id of 0 in the options means the running process's own id.
BrowserPanel::BrowserPanel(BrowserPanelOptions options, Context<BrowserPanel>& cx)
    : state_(std::move(options.state)),
      profile_root_(std::move(options.profile_root)),
      profile_error_(std::move(options.profile_error)),
      signal_(std::make_shared<BrowserTaskSignal>()),
      dark_(options.dark),
      launch_(std::move(options.launch)),
      clock_(std::move(options.clock)),
      process_id_(options.process_id != 0 ? options.process_id : ::getpid()) {
  // Live pages are never restored: every tab waits to be shown again.
  for (auto& [id, tab] : state_.tabs) tab.load = LoadState{};
  // A saved selection may name a tab that is not in the saved tabs; it is dropped so that nothing
  // stays selected under a missing key.
  if (state_.selected_tab && !state_.tabs.contains(*state_.selected_tab)) state_.selected_tab.reset();
  if (state_.recent_destinations.size() > kRecentLimit) state_.recent_destinations.resize(kRecentLimit);
  start_task(cx);
}

// Tab names and page ids draw from this one sequence, so a number used for one is not used for the
// other.
Result<std::uint64_t> BrowserPanel::next_identity() {
  if (identity_counter_ == kLast) return fail(std::string(kIdentitiesExhausted));
  return ++identity_counter_;
}

// The token marks one navigation and is stored in both the tab's load state and its live page.
Result<std::uint64_t> BrowserPanel::next_navigation() {
  if (navigation_counter_ == kLast) return fail(std::string(kNavigationsExhausted));
  return ++navigation_counter_;
}

// Restored tabs can already hold a name from an earlier run with the same process id. If process
// 412 draws 3 and "tab-412-3" exists, the loop goes on to "tab-412-4". It ends with an error when
// the numbers run out.
Result<std::string> BrowserPanel::new_tab_identity() {
  for (;;) {
    const std::uint64_t n = HALVO_TRY(next_identity());
    std::string id = fmt::format("tab-{}-{}", process_id_, n);
    if (!state_.tabs.contains(id)) return id;
  }
}

// The hash depends on the tab's name alone, so a restored tab finds its own folder again. It also
// keeps the name's characters out of the path.
std::filesystem::path BrowserPanel::tab_profile(const std::string& tab) const {
  return profile_root_ / "ChromiumTabs" / sha256_hex(tab);
}

std::string BrowserPanel::page_location(const web::WebRenderer& page) { return web::snapshot(page).url; }

// The pointer leads into native_tabs_ and is valid until that entry is removed. It is null when
// nothing is selected or the selected tab has no live page.
const NativeTab* BrowserPanel::selected_page() const {
  if (!state_.selected_tab) return nullptr;
  auto it = native_tabs_.find(*state_.selected_tab);
  return it == native_tabs_.end() ? nullptr : &it->second;
}

// At its maximum the counter stays put, while the event and the notification still go out.
void BrowserPanel::publish_change(Context<BrowserPanel>& cx) {
  if (change_counter_ != kLast) ++change_counter_;
  cx.emit(BrowserChanged{state_, status_});
  cx.notify();
}

void BrowserPanel::emit_notice(std::string message, Context<BrowserPanel>& cx) {
  last_notice_ = message;
  cx.emit(BrowserNotice{std::move(message)});
}

// Returns the failure it records, so callers can report and return in one statement. With a tab,
// that tab's load turns to failed and its load timer stops; without one, the message concerns the
// panel and the tabs keep their state. A message equal to the current status is not published
// again.
Status BrowserPanel::report_failure(const std::optional<std::string>& tab, std::string message, Context<BrowserPanel>& cx) {
  if (tab) {
    if (auto it = state_.tabs.find(*tab); it != state_.tabs.end()) {
      it->second.load = LoadState::failed(message);
      if (auto page = native_tabs_.find(*tab); page != native_tabs_.end()) page->second.load_started.reset();
    }
  }
  if (status_ != message) {
    status_ = message;
    publish_change(cx);
  }
  return fail(std::move(message));
}

// Drops changes still queued for the tab, keyed by a pair whose first part is the tab. The inner
// block ends before mark() because mark() takes the same mutex.
void BrowserPanel::discard_pending_changes(const std::string& tab) {
  {
    std::lock_guard lock(signal_->mutex);
    std::erase_if(signal_->changes, [&](const auto& entry) { return entry.first.first == tab; });
  }
  signal_->mark();
}

void BrowserPanel::discard_failed_page(const std::string& tab) {
  {
    std::lock_guard lock(signal_->mutex);
    signal_->pages.erase(tab);
  }
  signal_->mark();
  auto it = native_tabs_.find(tab);
  if (it == native_tabs_.end()) return;
  // The renderer's handle is kept for ensure_native_tab, which passes it on as the predecessor.
  // The rest of the page's record goes with the erase.
  retired_pages_.insert_or_assign(tab, it->second.page);
  native_tabs_.erase(it);
}

// Blank text makes an empty tab and starts no navigation. Other text is normalized before a tab is
// created, so a refused address leaves the tabs and the selection as they were.
Result<std::string> BrowserPanel::open_in_new_tab(std::string_view text, Context<BrowserPanel>& cx) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) {
    auto id = new_tab_identity();
    if (!id) return fail(report_failure(std::nullopt, id.error().message, cx).error());
    state_.tabs.emplace(*id, BrowserTabState{});
    state_.selected_tab = *id;
    status_ = profile_error_;
    (void)sync_native_views(cx);
    publish_change(cx);
    return *id;
  }
  auto normalized = normalize_website_address(text);
  if (!normalized.ok()) return fail(report_failure(std::nullopt, normalized.refusal(), cx).error());
  auto id = new_tab_identity();
  if (!id) return fail(report_failure(std::nullopt, id.error().message, cx).error());
  BrowserTabState tab;
  tab.address = Draft::with_text(normalized.address());
  tab.address.revision = 0;
  state_.tabs.emplace(*id, std::move(tab));
  state_.selected_tab = *id;
  // Both results are held back until the change is published, so the new tab appears even if its
  // page fails to load. The navigation's error is returned ahead of the sync's.
  Status navigated = navigate_tab(*id, normalized.address(), cx);
  Status synced = sync_native_views(cx);
  publish_change(cx);
  if (!navigated) return fail(navigated.error());
  if (!synced) return fail(synced.error());
  return *id;
}

// Reuses the selected tab and opens a new one when there is none. A refused address is reported
// without naming the tab, so the page it already shows is not marked as failed.
Status BrowserPanel::open_result(std::string_view text, Context<BrowserPanel>& cx) {
  if (!state_.selected_tab || !state_.tabs.contains(*state_.selected_tab)) {
    auto opened = open_in_new_tab(text, cx);
    if (!opened) return fail(opened.error());
    return {};
  }
  auto normalized = normalize_website_address(text);
  if (!normalized.ok()) return report_failure(std::nullopt, normalized.refusal(), cx);
  const std::string tab = *state_.selected_tab;
  state_.tabs[tab].address.replace_text_caret_at_end(normalized.address());
  Status navigated = navigate_tab(tab, normalized.address(), cx);
  Status synced = sync_native_views(cx);
  publish_change(cx);
  HALVO_TRY(navigated);
  return synced;
}

Status BrowserPanel::new_tab(Context<BrowserPanel>& cx) {
  auto opened = open_in_new_tab("", cx);
  if (!opened) return fail(opened.error());
  return {};
}

Status BrowserPanel::navigate_tab(const std::string& tab, const std::string& address, Context<BrowserPanel>& cx) {
  if (!state_.tabs.contains(tab)) return report_failure(std::nullopt, std::string(kTabClosed), cx);
  if (profile_error_) return report_failure(tab, *profile_error_, cx);
  // Retiring the failed page makes the lookup below miss, so a new page is opened instead of
  // steering the broken one.
  if (state_.tabs[tab].load.phase == Phase::failed) discard_failed_page(tab);
  auto token = next_navigation();
  if (!token) return report_failure(tab, token.error().message, cx);
  // Stored before any page exists. With no bounds or a hidden surface this method succeeds without
  // loading, and sync_native_views later opens the page from this entry.
  reopen_addresses_[tab] = address;
  state_.tabs[tab].load = LoadState::loading(*token);
  status_.reset();
  // Has to come before the page is told to navigate, or changes from the new navigation could be
  // dropped with the old ones.
  discard_pending_changes(tab);
  if (auto it = native_tabs_.find(tab); it != native_tabs_.end()) {
    NativeTab& page = it->second;
    page.requested_url = address;
    page.navigation = *token;
    page.load_started = now();
    if (auto sent = web::navigate(page.page, address); !sent)
      return report_failure(tab, "Navigation failed: " + sent.error().message, cx);
    return {};
  }
  if (content_bounds_ && surface_visible_) return ensure_native_tab(tab, address, *token, cx);
  return {};
}

Status BrowserPanel::ensure_native_tab(const std::string& tab, const std::string& text, std::uint64_t token,
                                       Context<BrowserPanel>& cx) {
  auto normalized = normalize_website_address(text);
  if (!normalized.ok()) return report_failure(tab, normalized.refusal(), cx);
  if (!content_bounds_) return {};
  auto page_id = next_identity();
  if (!page_id) return report_failure(tab, page_id.error().message, cx);
  {
    // The id is published before the surface opens, and the same number goes into the page's
    // record below.
    std::lock_guard lock(signal_->mutex);
    signal_->pages[tab] = *page_id;
  }
  signal_->mark();
  std::optional<web::WebRenderer> predecessor;
  if (auto it = retired_pages_.find(tab); it != retired_pages_.end()) {
    // Moved out and erased, so a retired page is handed over once.
    predecessor = std::move(it->second);
    retired_pages_.erase(it);
  }
  auto opened = ui::native_page::open_web_surface(
      cx.app(), launch_,
      {.address = normalized.address(), .policy = "browser", .profile = tab_profile(tab).string(),
       .predecessor = std::move(predecessor)});
  if (!opened) return report_failure(tab, opened.error().message, cx);
  // The callback holds the shared signal rather than the panel and does no more than mark it. The
  // observation is made here because the surface is moved into the page record below.
  auto subscription = cx.observe(opened->surface, [signal = signal_](BrowserPanel&, auto, Context<BrowserPanel>&) {
    signal->mark();
  });
  NativeTab page{.requested_url = normalized.address(),
                 .load_started = now(),
                 .page = std::move(opened->renderer),
                 .surface = std::move(opened->surface),
                 .page_id = *page_id,
                 .navigation = token,
                 .bounds = *content_bounds_,
                 .seen_revision = 0,
                 .subscription = std::move(subscription)};
  native_tabs_.insert_or_assign(tab, std::move(page));
  state_.tabs[tab].load = LoadState::loading(token);
  publish_change(cx);
  return {};
}

// Brings the live pages in line with the selection, visibility and bounds. Calling it again is
// cheap, since pages already in the right state are skipped. It does nothing until bounds are
// known.
Status BrowserPanel::sync_native_views(Context<BrowserPanel>& cx) {
  if (!content_bounds_) return {};
  std::optional<std::string> hide_failure;
  for (auto& [id, page] : native_tabs_) {
    // A failed tab's page is hidden even when selected.
    const bool keep = surface_visible_ && state_.selected_tab == id && state_.tabs[id].load.phase != Phase::failed;
    if (keep || !page.shown) continue;
    if (auto hidden = web::set_visible(page.page, false); hidden)
      page.shown = false;
    else
      hide_failure = "Hide browser failed: " + hidden.error().message;
  }
  // One failed hide does not stop the others from being tried, but it ends the sync before the
  // selected page is shown, so that page is not put up beside one that would not go away.
  if (hide_failure) return report_failure(std::nullopt, std::move(*hide_failure), cx);
  if (!surface_visible_ || !state_.selected_tab) return {};
  const std::string tab = *state_.selected_tab;
  auto tab_it = state_.tabs.find(tab);
  if (tab_it == state_.tabs.end()) return {};
  auto page_it = native_tabs_.find(tab);
  if (page_it == native_tabs_.end()) {
    std::optional<std::string> address;
    // The last requested address wins over the last committed one, so a navigation asked for while
    // the panel was hidden is the one that opens.
    if (auto reopen = reopen_addresses_.find(tab); reopen != reopen_addresses_.end()) address = reopen->second;
    else if (tab_it->second.committed_url) address = tab_it->second.committed_url;
    // A failed tab is not retried here; that takes a new navigation or a reload. A blank tab has
    // no address and stays without a page.
    if (!address || tab_it->second.load.phase == Phase::failed) return {};
    auto token = next_navigation();
    if (!token) return report_failure(tab, token.error().message, cx);
    HALVO_TRY(ensure_native_tab(tab, *address, *token, cx));
    // The earlier iterator was the end marker, so the page just inserted has to be looked up
    // again.
    page_it = native_tabs_.find(tab);
    if (page_it == native_tabs_.end()) return {};
  }
  if (tab_it->second.load.phase == Phase::failed) return {};
  NativeTab& page = page_it->second;
  if (page.bounds != *content_bounds_) page.bounds = *content_bounds_;
  if (!page.shown) {
    if (auto shown = web::set_visible(page.page, true); shown)
      page.shown = true;
    else
      return report_failure(std::nullopt, "Show browser failed: " + shown.error().message, cx);
  }
  return {};
}

Status BrowserPanel::select_tab(const std::string& tab, Context<BrowserPanel>& cx) {
  auto it = state_.tabs.find(tab);
  if (it == state_.tabs.end()) return report_failure(std::nullopt, std::string(kTabClosed), cx);
  state_.selected_tab = tab;
  // Replaces the previous tab's message with this tab's own failure, or with the profile error if
  // there is one.
  status_ = it->second.load.phase == Phase::failed ? std::optional<std::string>(it->second.load.message) : profile_error_;
  Status synced = sync_native_views(cx);
  publish_change(cx);
  return synced;
}

// Once the tab is known to exist, closing runs to the end: a failed hide is remembered and
// reported after the tab is gone and the next one is in place.
Status BrowserPanel::close_tab(const std::string& tab, Context<BrowserPanel>& cx) {
  if (!state_.tabs.contains(tab)) return report_failure(std::nullopt, std::string(kTabClosed), cx);
  {
    std::lock_guard lock(signal_->mutex);
    signal_->pages.erase(tab);
    std::erase_if(signal_->changes, [&](const auto& entry) { return entry.first.first == tab; });
  }
  signal_->mark();
  std::optional<std::string> hide_failure;
  std::optional<web::WebRenderer> ended;
  if (auto it = native_tabs_.find(tab); it != native_tabs_.end()) {
    if (it->second.shown)
      if (auto hidden = web::set_visible(it->second.page, false); !hidden)
        hide_failure = "Hide closed tab failed: " + hidden.error().message;
    // The handle is copied before the record is erased, because removing the profile needs the
    // renderer's process id.
    ended = it->second.page;
    native_tabs_.erase(it);
  }
  if (auto retired = retired_pages_.find(tab); retired != retired_pages_.end()) {
    // The live page's handle takes precedence; a retired one counts when the tab has no live page.
    if (!ended) ended = retired->second;
    retired_pages_.erase(retired);
  }
  state_.tabs.erase(tab);
  reopen_addresses_.erase(tab);
  remove_profile_later(tab, std::move(ended), cx);
  // Selection falls to the first tab in the map's order, not to a neighbour of the closed one.
  // Closing an unselected tab leaves the selection alone.
  if (state_.selected_tab == tab) {
    if (state_.tabs.empty())
      state_.selected_tab.reset();
    else
      state_.selected_tab = state_.tabs.begin()->first;
  }
  Status synced = sync_native_views(cx);
  publish_change(cx);
  if (hide_failure) return report_failure(std::nullopt, std::move(*hide_failure), cx);
  return synced;
}

// A closed tab's identity is free again in a later run (the process id repeats and the counter
// starts over), and a new tab under it would open with the closed tab's cookies and storage.
void BrowserPanel::remove_profile_later(const std::string& tab, std::optional<web::WebRenderer> page,
                                        Context<BrowserPanel>& cx) {
  // With an empty root the folder would be a path relative to the working directory, and the
  // recursive removal would run there.
  if (profile_error_ || profile_root_.empty()) return;
  std::filesystem::path folder = tab_profile(tab);
  std::optional<pid_t> pid;
  if (page) {
    // Read before release(), after which the handle is given up.
    pid = page->process_id();
    // Our handle goes now; the last one ends the renderer, whose exit frees the folder.
    page->release();
  }
  auto background = cx.app().background_executor();
  auto removal = std::make_shared<const std::filesystem::path>(std::move(folder));
  cx.app()
      .foreground_executor()
      .spawn([removal, pid, background]() -> glaze::Future<void> {
        // The reaper waits for the renderer; a profile removed under a live browser would be
        // written again by it. Give up after a minute rather than remove it from under one.
        bool ended = !pid;
        // 1200 rounds of 50 milliseconds make the minute.
        for (int i = 0; !ended && i < 1200; ++i) {
          // Signal 0 delivers nothing and just tests whether the process can be signalled.
          ended = ::kill(*pid, 0) != 0;
          if (!ended) co_await background.timer(std::chrono::milliseconds(50));
        }
        // If the wait ran out, the folder stays on disk.
        if (ended) {
          // A named job: g++ 12 destroys a lambda that is a temporary of a co_await operand twice.
          auto remove = background.spawn([removal] {
            // The error code overload keeps a file system error from throwing inside the
            // background job, where no caller is left to receive it.
            std::error_code ignored;
            std::filesystem::remove_all(*removal, ignored);
          });
          co_await std::move(remove);
        }
      })
      .detach();
}

// The refusals for missing history return directly and leave status_ unchanged, while later
// failures are reported and shown.
Status BrowserPanel::go_in_history(bool forward, Context<BrowserPanel>& cx) {
  if (!state_.selected_tab) return fail(std::string(kNoHistory));
  const std::string tab = *state_.selected_tab;
  auto it = native_tabs_.find(tab);
  if (it == native_tabs_.end() || !surface_visible_ || !it->second.shown) return fail(std::string(kNoActiveHistory));
  // Asks the renderer for its present state instead of relying on the flags kept in the page
  // record, which can_go_back and can_go_forward read.
  const web::WebRendererState shot = web::snapshot(it->second.page);
  if (!(forward ? shot.can_go_forward : shot.can_go_back)) return fail(std::string(kNoHistoryThatWay));
  auto token = next_navigation();
  if (!token) return report_failure(std::nullopt, token.error().message, cx);
  discard_pending_changes(tab);
  NativeTab& page = it->second;
  // The history entry's address is not known here, so no requested address is kept for it.
  page.requested_url.reset();
  page.navigation = *token;
  page.load_started = now();
  web::WebCommand command;
  command.add("kind", "history").add("forward", forward);
  if (auto sent = web::send_navigation_command(page.page, std::move(command)); !sent)
    return report_failure(std::nullopt, "Website navigation failed: " + sent.error().message, cx);
  // Set after the command was accepted, so a failed send leaves the tab's load state as it was.
  state_.tabs[tab].load = LoadState::loading(*token);
  status_.reset();
  publish_change(cx);
  return {};
}

Status BrowserPanel::reload(Context<BrowserPanel>& cx) {
  if (!state_.selected_tab || !state_.tabs.contains(*state_.selected_tab))
    return report_failure(std::nullopt, std::string(kReloadWithoutAddress), cx);
  const std::string tab = *state_.selected_tab;
  std::optional<std::string> address;
  if (auto reopen = reopen_addresses_.find(tab); reopen != reopen_addresses_.end()) address = reopen->second;
  else address = state_.tabs[tab].committed_url;
  if (!address) return report_failure(std::nullopt, std::string(kReloadWithoutAddress), cx);
  // A failed page is retired first, which sends the reload down the navigate_tab branch and opens
  // a new page.
  if (state_.tabs[tab].load.phase == Phase::failed) discard_failed_page(tab);
  if (auto it = native_tabs_.find(tab); it != native_tabs_.end()) {
    auto token = next_navigation();
    if (!token) return report_failure(tab, token.error().message, cx);
    discard_pending_changes(tab);
    NativeTab& page = it->second;
    page.requested_url = *address;
    page.navigation = *token;
    page.load_started = now();
    // The address the page already shows is sent as it reports it, so the document reloads.
    const std::string committed = page_location(page.page);
    // Both sides are compared in normalized form. If the page reports an address that normalizes
    // to something else, or reports none, the stored address is sent.
    const std::string target = !committed.empty() && normalize_website_address(committed).ok() &&
                                       normalize_website_address(committed).address() == *address
                                   ? committed
                                   : *address;
    if (auto sent = web::navigate(page.page, target); !sent)
      return report_failure(tab, "Reload failed: " + sent.error().message, cx);
    state_.tabs[tab].load = LoadState::loading(*token);
  } else {
    HALVO_TRY(navigate_tab(tab, *address, cx));
  }
  status_.reset();
  Status synced = sync_native_views(cx);
  publish_change(cx);
  return synced;
}

// Looks in the same two places as reload, so it is true exactly when reload would find an address.
bool BrowserPanel::can_reload() const {
  if (!state_.selected_tab) return false;
  const std::string& tab = *state_.selected_tab;
  auto it = state_.tabs.find(tab);
  return it != state_.tabs.end() && (reopen_addresses_.contains(tab) || it->second.committed_url);
}

// Even with history, a page that is not on screen cannot go back; go_in_history refuses under the
// same condition.
bool BrowserPanel::can_go_back() const {
  const NativeTab* page = selected_page();
  return surface_visible_ && page && page->shown && page->can_go_back;
}

bool BrowserPanel::can_go_forward() const {
  const NativeTab* page = selected_page();
  return surface_visible_ && page && page->shown && page->can_go_forward;
}

// Visibility needs usable bounds, so a request to show with bad ones hides the pages and then
// fails.
Status BrowserPanel::set_content_bounds(std::optional<ContentBounds> bounds, bool visible, Context<BrowserPanel>& cx) {
  const bool valid = bounds && valid_bounds(*bounds);
  const bool next_visible = visible && valid;
  if (next_visible != surface_visible_) {
    surface_visible_ = next_visible;
    if (change_counter_ != kLast) ++change_counter_;
    cx.notify();
  }
  if (!surface_visible_) {
    std::optional<std::string> hide_failure;
    for (auto& [id, page] : native_tabs_) {
      if (!page.shown) continue;
      if (auto hidden = web::set_visible(page.page, false); hidden)
        page.shown = false;
      else
        hide_failure = "Hide browser failed: " + hidden.error().message;
    }
    // The hide failure is reported but not returned, so the bounds are still handled below.
    if (hide_failure) (void)report_failure(std::nullopt, std::move(*hide_failure), cx);
  }
  // Good bounds are stored even while hidden. The sync then opens nothing, and a later navigation
  // still waits for the surface to become visible.
  if (valid) {
    content_bounds_ = *bounds;
    HALVO_TRY(sync_native_views(cx));
    return {};
  }
  // This failure keeps the earlier bounds. Hiding without usable bounds forgets them, after which
  // no page is opened until new ones arrive.
  if (visible) return report_failure(std::nullopt, std::string(kBoundsInvalid), cx);
  content_bounds_.reset();
  return {};
}

// Writes to the draft chosen by the destination: the entry field, or the address of the tab named
// by the key. A tab closed in the meantime is refused without changing status_.
Status BrowserPanel::place_address_draft(const DraftDestination& destination, std::string text, std::uint64_t anchor,
                                         std::uint64_t head, Context<BrowserPanel>& cx) {
  Draft* draft = nullptr;
  if (destination.kind == DraftDestination::Kind::browser_entry) {
    draft = &state_.entry_draft;
  } else if (destination.kind == DraftDestination::Kind::browser_tab) {
    auto it = state_.tabs.find(destination.key);
    if (it == state_.tabs.end()) return fail(std::string(kCapturedTabClosed));
    draft = &it->second.address;
  } else {
    return fail(std::string(kNotBrowserAddress));
  }
  // Equal text keeps its revision; the caret moves, clamped to the text, either way.
  draft->replace_text(std::move(text), anchor, head);
  apply_address_draft(cx);
  return {};
}

void BrowserPanel::apply_address_draft(Context<BrowserPanel>& cx) { publish_change(cx); }

void BrowserPanel::set_favorites(std::vector<std::string> favorites, Context<BrowserPanel>& cx) {
  // The comparison includes order, so a reordered list counts as a change.
  if (favorites == favorites_) return;
  favorites_ = std::move(favorites);
  cx.notify();
}

}  // namespace halvo::ui::browser
