// The browser's tab task: it turns what each tab's renderer reports into the tab records
// (titles, committed addresses, readiness, failures, history flags, recent pages, popups) and
// fails a load that has not finished 30 seconds after it started. One pass runs whenever the
// panel or a page marks the task signal, and when the next watchdog deadline comes.

#include <algorithm>

#include "glaze/app/future.h"
#include "ui/browser/browser_panel.h"
#include "ui/browser/website_address.h"

namespace halvo::ui::browser {

namespace web = halvo::linux_web;
using glaze::Context;
using Phase = LoadState::Phase;

namespace {

// Sleeps until the signal is marked; the waker is stored under the signal's lock, so a mark
// made after the check still wakes the task.
class SignalMarked : public glaze::LeafAwaiter<SignalMarked> {
 public:
  explicit SignalMarked(std::shared_ptr<BrowserTaskSignal> signal) : signal_(std::move(signal)) {}
  glaze::Poll poll(const glaze::Waker& waker) {
    std::lock_guard lock(signal_->mutex);
    if (signal_->changed) {
      signal_->changed = false;
      return glaze::Poll::Ready;
    }
    signal_->waker = [kept = glaze::Waker(waker)] { kept.wake(); };
    return glaze::Poll::Pending;
  }
  void take() {}

 private:
  std::shared_ptr<BrowserTaskSignal> signal_;
};

}  // namespace

void BrowserPanel::start_task(Context<BrowserPanel>& cx) {
  auto background = cx.app().background_executor();
  auto foreground = cx.app().foreground_executor();
  task_ = cx.spawn([signal = signal_, background, foreground](glaze::WeakEntity<BrowserPanel> weak,
                                                              glaze::AsyncApp app) -> glaze::Future<void> {
    // The watchdog's wake: a timer that marks the signal; replacing it cancels the older one.
    glaze::Task<void> timer;
    for (;;) {
      co_await SignalMarked(signal);
      bool alive = false;
      std::optional<std::chrono::steady_clock::duration> deadline;
      (void)app.update([&](glaze::App& a) {
        (void)weak.update(a, [&](BrowserPanel& panel, Context<BrowserPanel>& pcx) {
          alive = true;
          deadline = panel.run_task_pass(pcx);
        });
      });
      if (!alive) co_return;
      timer = {};
      if (deadline) {
        const auto wait = std::chrono::duration_cast<glaze::Duration>(*deadline) + std::chrono::milliseconds(1);
        timer = foreground.spawn([background, wait, signal]() -> glaze::Future<void> {
          co_await background.timer(wait);
          signal->mark();
        });
      }
    }
  });
}

std::optional<std::chrono::steady_clock::duration> BrowserPanel::run_task_pass(Context<BrowserPanel>& cx) {
  bool changed = false;
  // Collect: one change per page whose renderer state moved on.
  for (auto& [id, page] : native_tabs_) {
    web::WebRendererState shot = web::snapshot(page.page);
    if (shot.revision == page.seen_revision) continue;
    const bool requested_ok = is_web_address(shot.requested_url);
    if (requested_ok) reopen_addresses_[id] = shot.requested_url;
    page.seen_revision = shot.revision;
    const BrowserTabState& tab = state_.tabs[id];
    BrowserChange change;
    change.address = shot.url;
    if (requested_ok) change.requested_address = shot.requested_url;
    change.finished = shot.ready && !shot.error;
    bool wanted = false;
    if (shot.title != tab.title) {
      change.title = shot.title;
      wanted = true;
    }
    if (change.finished && (page.load_started || tab.load.phase != Phase::ready || tab.committed_url != shot.url))
      wanted = true;
    if (shot.error) {
      change.error = shot.error;
      change.error_differs = tab.load.phase != Phase::failed || tab.load.message != *shot.error;
      if (change.error_differs) wanted = true;
    }
    if (shot.can_go_back != page.can_go_back || shot.can_go_forward != page.can_go_forward) {
      change.history = true;
      wanted = true;
    }
    if (shot.popup) {
      change.popup = web::take_popup(page.page);
      if (change.popup) wanted = true;
    }
    if (!wanted) continue;
    std::lock_guard lock(signal_->mutex);
    // A change of a page that has since been replaced is dropped.
    if (auto current = signal_->pages.find(id); current != signal_->pages.end() && current->second == page.page_id)
      signal_->changes.insert_or_assign({id, page.page_id}, std::move(change));
  }

  // Apply, in key order.
  std::map<std::pair<std::string, std::uint64_t>, BrowserChange> changes;
  {
    std::lock_guard lock(signal_->mutex);
    changes.swap(signal_->changes);
  }
  std::vector<std::string> popups;
  for (auto& [key, change] : changes) {
    const auto& [id, page_id] = key;
    auto it = native_tabs_.find(id);
    if (it == native_tabs_.end() || it->second.page_id != page_id) continue;
    NativeTab& page = it->second;
    BrowserTabState& tab = state_.tabs[id];
    const std::string current = page_location(page.page);
    // A load the page started by itself (a link, a redirect, a script) is adopted.
    if (change.requested_address && *change.requested_address == current && page.requested_url != current &&
        !tab.load.is_loading()) {
      if (navigation_counter_ != std::numeric_limits<std::uint64_t>::max()) {
        page.requested_url = current;
        page.navigation = ++navigation_counter_;
        if (!page.load_started) page.load_started = now();
        tab.load = LoadState::loading(page.navigation);
        changed = true;
      }
    }
    // The renderer's own latest request, when it ended where the page now is, stands for the
    // address asked for: a redirect commits its target.
    const bool redirected = change.requested_address && *change.requested_address == current;
    const bool commits = is_web_address(change.address) && change.address == current &&
                         (!page.requested_url || *page.requested_url == change.address || redirected);
    if (commits) {
      // The draft follows the page only while it still shows what was asked for, not what the
      // user has typed since.
      auto draft = normalize_website_address(tab.address.text);
      const bool untouched = draft.ok() && ((tab.committed_url && draft.address() == *tab.committed_url) ||
                                            (page.requested_url && draft.address() == *page.requested_url));
      if (untouched && tab.address.text != change.address) tab.address.replace_text_caret_at_end(change.address);
      tab.committed_url = change.address;
      tab.load = change.finished ? LoadState::ready() : LoadState::loading(page.navigation);
      page.requested_url = change.address;
      changed = true;
      if (change.finished) {
        page.load_started.reset();
        auto& recent = state_.recent_destinations;
        std::erase(recent, change.address);
        recent.insert(recent.begin(), change.address);
        if (recent.size() > kRecentLimit) recent.resize(kRecentLimit);
        reopen_addresses_[id] = *tab.committed_url;
        status_.reset();
      }
    }
    if (change.title) {
      tab.title = *change.title;
      changed = true;
    }
    if (change.error) {
      if (change.error_differs) {
        tab.load = LoadState::failed(*change.error);
        page.load_started.reset();
      }
      status_ = *change.error;
      changed = true;
    }
    if (change.popup && surface_visible_ && page.shown && state_.selected_tab == id) popups.push_back(*change.popup);
    if (change.history) {
      const web::WebRendererState shot = web::snapshot(page.page);
      if (shot.can_go_back != page.can_go_back || shot.can_go_forward != page.can_go_forward) changed = true;
      page.can_go_back = shot.can_go_back;
      page.can_go_forward = shot.can_go_forward;
    }
  }

  // The load watchdog.
  const auto at = now();
  for (auto& [id, page] : native_tabs_) {
    if (!page.load_started) continue;
    if (std::chrono::duration_cast<std::chrono::seconds>(at - *page.load_started).count() <= 29) continue;
    state_.tabs[id].load = LoadState::failed(std::string(kWatchdog));
    page.load_started.reset();
    status_ = std::string(kWatchdog);
    changed = true;
  }

  for (const auto& address : popups) (void)open_in_new_tab(address, cx);
  if (changed) {
    (void)sync_native_views(cx);
    publish_change(cx);
  }

  std::optional<std::chrono::steady_clock::duration> deadline;
  for (const auto& [id, page] : native_tabs_) {
    if (!page.load_started) continue;
    auto remaining = kLoadWatchdog - (at - *page.load_started);
    if (remaining < std::chrono::steady_clock::duration::zero()) remaining = std::chrono::steady_clock::duration::zero();
    if (!deadline || remaining < *deadline) deadline = remaining;
  }
  return deadline;
}

}  // namespace halvo::ui::browser
