/*
 * Runs the searches behind a list of catalogue rows and turns the user's choice of row into events
 * for the panel's owner. A change of query, scope or matcher flags the running search as cancelled
 * and calls start_search, which allows one background search at a time; search_ended then either
 * applies the answer or searches again with the current state. Tickets made of query text and
 * generation keep late answers from reaching a newer query. Beside this, a watcher task waits on
 * the catalogue's change signal, and freshness checks ask in the background whether the shown rows
 * are out of date. Work that arrives while the slot is taken is remembered in refresh_pending_ and
 * picked up when a search or check ends.
 */
#include "ui/catalogue/catalogue_panel.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "domain/validators/unicode_text.h"
#include "glaze/app/future.h"

namespace halvo::catalogue {

namespace {

// Resolves once the watched signal moved past `seen`, closed, or the panel nudged its watcher.
// The wake-up is registered before the second look, so a change in between still wakes it.
class CatalogueMoved : public glaze::LeafAwaiter<CatalogueMoved> {
 public:
  CatalogueMoved(std::shared_ptr<CatalogueWatch> watch, std::uint64_t seen) : watch_(std::move(watch)), seen_(seen) {}
  glaze::Poll poll(const glaze::Waker& waker) {
    if (moved()) return glaze::Poll::Ready;
    // The callback keeps its own copy of the waker, because it can run long after this poll and
    // its argument are gone.
    watch_->waiter->set([kept = glaze::Waker(waker)] { kept.wake(); });
    return moved() ? glaze::Poll::Ready : glaze::Poll::Pending;
  }
  // The wait yields no value; the watcher loop reads the signal again itself.
  void take() {}

 private:
  bool moved() const { return watch_->nudged || watch_->signal->closed() || watch_->signal->load() != seen_; }
  std::shared_ptr<CatalogueWatch> watch_;
  std::uint64_t seen_;
};

// Order counts: the same rows in another order compare as different, so a changed ranking becomes
// a new publication in apply_results.
bool same_rows(const std::vector<CatalogueRow>& a, const std::vector<CatalogueRow>& b) { return a == b; }

// A plain decimal unsigned 64-bit number, optionally after one "+": no sign, space or empty text.
std::optional<std::uint64_t> action_number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so value never wraps. With value at 1844674407370955161, a next
    // digit of 5 gives exactly the 64-bit maximum and passes, while 6 lowers the bound to
    // 1844674407370955160 and is refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

// There is no default case, so a compiler can warn when a new state is not handled; the return
// after the switch covers values outside the enum.
std::string_view state_name(SearchState state) {
  switch (state) {
    case SearchState::Idle: return "Idle";
    case SearchState::Searching: return "Searching";
    case SearchState::Updating: return "Updating";
    case SearchState::Ready: return "Ready";
    case SearchState::Failed: return "Failed";
  }
  return "Idle";
}

// The kind is part of the key, so two rows of different kinds with the same path stay distinct
// when apply_results looks for a restored selection.
std::string row_key(const CatalogueRow& row) { return fmt::format("{}:{}", row_kind(row), row_path(row)); }

CataloguePanel::CataloguePanel(Cx&) {}

// Only the test ignores surrounding whitespace. query_ keeps it, so "a" and "a " are two different
// queries to set_query, while a query of spaces alone starts no search.
bool CataloguePanel::trimmed_empty() const { return unicode_text::trim(query_).empty(); }

// The text alone is not enough. If a search starts for "ab" at generation 4 and the user types
// "abc" (5) and then goes back to "ab" (6), the text matches again but the old ticket is still
// refused.
bool CataloguePanel::is_current(const SearchTicket& ticket) const {
  return ticket.generation == query_generation_ && ticket.query == query_;
}

// Setting the same text again returns early, so it keeps rows, selection and generation. For new
// text the old rows go at once, before any answer is there.
void CataloguePanel::set_query(std::string_view text, Cx& cx) {
  if (text == query_) return;
  ++query_generation_;
  query_ = std::string(text);
  rows_.clear();
  status_ = {trimmed_empty() ? SearchState::Idle : SearchState::Searching, {}};
  // Cancelling does not free the search slot. While the old search runs, start_search below
  // returns without doing anything, and search_ended starts the search for the newest text.
  if (cancel_) cancel_->store(true);
  // The counter stops at its maximum instead of wrapping to 0, so request numbers never go
  // backwards.
  if (request_counter_ != std::numeric_limits<std::uint64_t>::max()) ++request_counter_;
  retry_due_ = false;
  selected_ = 0;
  row_focus_.clear();
  scroll_.scroll_to_item(0, glaze::RowScrollStrategy::Top);
  start_search(cx);
  cx.notify();
}

// An answer still on its way for the old scope carries the old generation, so search_ended drops
// it and searches the new scope instead. With a blank query only the reset takes place.
void CataloguePanel::set_directory_scope(std::optional<std::string> directory, Cx& cx) {
  if (directory == directory_scope_) return;
  directory_scope_ = std::move(directory);
  // The watcher followed the other scope's catalogue; the next search's end starts this one's.
  stop_watching();
  // Rows of the other scope are not this one's: the query cycle starts over.
  ++query_generation_;
  rows_.clear();
  status_ = {trimmed_empty() ? SearchState::Idle : SearchState::Searching, {}};
  if (cancel_) cancel_->store(true);
  selected_ = 0;
  row_focus_.clear();
  start_search(cx);
  cx.notify();
}

// Can be called at any time: it does nothing when the panel is inactive, a search is running, the
// query is blank or there is no scope. Callers therefore update the state first and need not check
// these conditions themselves.
void CataloguePanel::start_search(Cx& cx) {
  if (!active_ || searching_ || trimmed_empty() || !scope_) return;
  searching_ = true;
  ++searches_started_;
  const SearchTicket ticket{query_, query_generation_};
  // Each search gets its own flag, shared with the background job. Reusing one flag would mean
  // that clearing it for a new search also revives the cancelled one.
  cancel_ = std::make_shared<std::atomic<bool>>(false);
  SearchInput input{.query = query_,
                    .scope = scope_,
                    .cancel = cancel_,
                    // A frozen session or a folder is the catalogue alone.
                    .matcher = search_options_.frozen_session || directory_scope_ ? nullptr : matcher_,
                    .request = request_counter_ == std::numeric_limits<std::uint64_t>::max() ? request_counter_
                                                                                             : request_counter_ + 1,
                    .catalogue_enabled = catalogue_enabled_,
                    .directory = directory_scope_};
  // The job owns its input and touches no panel member. Its answer comes back to the panel only
  // through app.update and the weak handle, so a panel that is gone by then is left alone.
  auto job = cx.app().background_executor().spawn([input = std::move(input)] { return run_panel_search(input); });
  search_task_ = cx.spawn([job = std::move(job), ticket](glaze::WeakEntity<CataloguePanel> weak,
                                                         glaze::AsyncApp app) mutable -> glaze::Future<void> {
    auto result = co_await std::move(job);
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](CataloguePanel& p, Cx& pcx) {
        // This search is ending: its handle lets it finish, and the next search may take the slot.
        if (p.search_task_) std::move(*p.search_task_).detach();
        p.search_task_.reset();
        // Must be cleared before search_ended, which may call start_search; with the slot still
        // marked as taken, that call would return at once.
        p.searching_ = false;
        // The flag is taken out first because search_ended may start another search, which stores
        // its own flag in cancel_.
        CancelFlag flag = std::move(p.cancel_);
        const bool cancelled = flag && flag->load();
        p.search_ended(ticket, cancelled, std::move(result), pcx);
      });
    });
  });
}

// An answer that is current and not cancelled is applied. In an active panel any other answer is
// thrown away and a search for the present state starts; in an inactive panel nothing follows.
void CataloguePanel::search_ended(const SearchTicket& ticket, bool cancelled, PanelSearchResult result, Cx& cx) {
  if (!cancelled && is_current(ticket) && active_) {
    const bool provisional = result.indexing || result.settling;
    // Has to be worked out before apply_results, which moves the result away and overwrites the
    // rows, version and status compared here. A repeated search that finds the same settled rows
    // under Ready then causes no redraw.
    const bool unchanged = same_rows(result.rows, rows_) && result.data_version == data_version_ &&
                           status_.state != SearchState::Searching && status_.state != SearchState::Failed &&
                           provisional == (status_.state == SearchState::Updating);
    const bool message = result.message.has_value();
    (void)apply_results(ticket, std::move(result));
    if (!unchanged || message) refresh(cx);
  } else if (active_) {
    start_search(cx);
  }
  // If the branch above started a new search, the pending flag stays set and is handled when that
  // search ends.
  if (active_ && refresh_pending_ && !searching_) {
    refresh_pending_ = false;
    check_freshness(cx);
  }
  // Tried after each search because a folder's catalogue may only have a signal to follow once a
  // search has built it. With a live watcher already in place this changes nothing.
  watch_catalogue(cx);
}

// Runs a check that was put off earlier. While a search or check is busy the flag is left set, so
// that the end of that work can pick it up.
void CataloguePanel::window_activated(Cx& cx) {
  if (!active_ || !refresh_pending_ || searching_ || checking_) return;
  refresh_pending_ = false;
  check_freshness(cx);
}

// Brings selection and focus handles back in line with rows_: a selection of 7 in a list of 5 rows
// becomes 4. Handles are added or removed only at the end, so the remaining positions keep theirs.
void CataloguePanel::refresh(Cx& cx) {
  if (rows_.empty()) selected_ = 0;
  else selected_ = std::min(selected_, rows_.size() - 1);
  while (row_focus_.size() > rows_.size()) row_focus_.pop_back();
  while (row_focus_.size() < rows_.size()) row_focus_.push_back(cx.focus_handle());
  cx.notify();
}

// Returns false and changes nothing for an outdated ticket or a blank query. It does not redraw;
// search_ended does that through refresh.
bool CataloguePanel::apply_results(const SearchTicket& ticket, PanelSearchResult result) {
  if (!is_current(ticket) || trimmed_empty()) return false;
  // Compared before rows_ is replaced. The publication moves only when the rows differ, so an
  // "open" action drawn for the same list stays valid after a repeated search.
  if (!same_rows(result.rows, rows_) && publication_ != std::numeric_limits<std::uint64_t>::max()) ++publication_;
  rows_ = std::move(result.rows);
  if (restored_) {
    // The saved position is used up by the first applied answer, even if that answer is for
    // another query or has no rows.
    auto restored = std::exchange(restored_, std::nullopt);
    if (restored->query == query_ && !rows_.empty()) {
      auto listed = restored->key ? std::find_if(rows_.begin(), rows_.end(),
                                                 [&](const CatalogueRow& row) { return row_key(row) == *restored->key; })
                                  : rows_.end();
      // The saved row is found by its key wherever it now stands. If it is no longer listed, the
      // saved index is used, limited to the last row: index 9 in a list of 4 rows selects 3.
      selected_ = listed != rows_.end() ? static_cast<std::size_t>(listed - rows_.begin())
                                        : static_cast<std::size_t>(std::min<std::uint64_t>(restored->index, rows_.size() - 1));
      // A scroll that is still pending is dropped first, so that it cannot move the list away from
      // the restored offset.
      scroll_.state().pending_scroll.reset();
      scroll_.state().offset_handle.set_offset(restored->scroll);
    }
  }
  data_version_ = result.data_version;
  data_marker_ = result.data_marker;
  // A catalogue locked by one of its own writers is busy, not broken: the watcher runs the search
  // again shortly, whether or not anything else moved by then.
  retry_due_ = result.contended;
  if (result.contended) nudge_watcher();
  // Contention is tested first, so a busy catalogue shows as Updating even if the result also has
  // a message. A message leads to Failed only when no rows came with it; otherwise the rows stay
  // up and the status does not carry the message.
  if (result.contended) status_ = {SearchState::Updating, {}};
  else if (result.message && rows_.empty()) status_ = {SearchState::Failed, std::move(*result.message)};
  else status_ = {result.indexing || result.settling ? SearchState::Updating : SearchState::Ready, {}};
  return true;
}

// A failure reported for an older query must not wipe the rows of a newer one, hence the ticket.
// The return value tells the caller whether there is something to redraw.
bool CataloguePanel::fail_search(const SearchTicket& ticket, std::string message) {
  if (!is_current(ticket)) return false;
  rows_.clear();
  status_ = {SearchState::Failed, std::move(message)};
  return true;
}

// Both members are cleared together: watch_catalogue will not start another watcher while
// watch_task_ is set.
void CataloguePanel::stop_watching() {
  watch_task_.reset();
  watch_.reset();
}

void CataloguePanel::watch_catalogue(Cx& cx) {
  // A watcher whose catalogue went away (a folder's index rebuilt) gives way to the next one.
  if (watch_ && watch_->signal->closed()) {
    stop_watching();
  }
  if (watch_task_ || !active_ || !scope_) return;
  // A frozen or unavailable catalogue never changes. A folder search follows the folder's own
  // temporary catalogue, once a search built it for that folder.
  auto* live = scope_->live();
  if (!live) return;
  auto watch = std::make_shared<CatalogueWatch>();
  watch->signal = directory_scope_ ? scope_->directory->change_signal(*directory_scope_) : live->change_signal();
  if (!watch->signal) return;
  // Past the bound on waiters the panel still follows the catalogue at each search and check.
  if (!watch->signal->add_waiter(watch->waiter)) return;
  // Stored before watched_now is called, which reads a folder's counter through watch_.
  watch_ = watch;
  watched_version_ = watched_now();
  // From the value the panel last looked at: a change before the task first runs still wakes it.
  watch_task_ = cx.spawn([watch, from = watched_version_](glaze::WeakEntity<CataloguePanel> weak,
                                                          glaze::AsyncApp app) -> glaze::Future<void> {
    std::uint64_t seen = from;
    for (;;) {
      // Named, not a temporary operand: g++ 12 destroys a co_await operand's temporaries twice.
      CatalogueMoved moved(watch, seen);
      co_await moved;
      if (watch->signal->closed()) co_return;
      // A retry of a search that met a locked catalogue gives its writer a moment first.
      if (std::exchange(watch->nudged, false) && watch->signal->load() == seen) {
        auto pause = app.background_executor().timer(kContendedRetry);
        co_await std::move(pause);
      }
      // Read before the panel looks at the catalogue, so a change that comes during watch_tick
      // differs from seen and ends the next wait at once.
      seen = watch->signal->load();
      bool go = false;
      (void)app.update([&](glaze::App& a) {
        (void)weak.update(a, [&](CataloguePanel& p, Cx& pcx) {
          p.watch_tick(pcx);
          go = p.active_;
        });
      });
      // go stays false when the panel no longer exists, which ends the loop just as an inactive
      // panel does.
      if (!go) co_return;
    }
  });
  // Covers changes made after the shown rows were read but before this watcher took its starting
  // value; the signal would not report those.
  check_freshness(cx);
}

// The flag is set before the wake-up, so the woken task finds a reason to be ready. The callback
// is copied under the lock and called after it is released, so whatever it runs can take the mutex
// again without deadlock.
void CataloguePanel::nudge_watcher() {
  if (!watch_) return;
  watch_->nudged = true;
  std::function<void()> wake;
  {
    std::lock_guard lock(watch_->waiter->mutex);
    wake = watch_->waiter->wake;
  }
  if (wake) wake();
}

std::uint64_t CataloguePanel::watched_now() {
  // The live catalogue's counter moves with its writer's passes once they are looked at; the
  // folder's counter is looked at by its own searches and checks.
  auto* live = scope_ ? scope_->live() : nullptr;
  if (live && !directory_scope_) return live->sync_changes();
  return watch_ ? watch_->signal->load() : 0;
}

// A wake-up alone is no reason to search: the counter must differ from the last one seen, or a
// retry must be due. The new value is stored even for a blank query, so that change is not acted
// on later.
void CataloguePanel::watch_tick(Cx& cx) {
  if (!active_ || !scope_ || !watch_) return;
  const std::uint64_t now = watched_now();
  const bool retry = std::exchange(retry_due_, false);
  if (now == watched_version_ && !retry) return;
  watched_version_ = now;
  if (trimmed_empty()) return;
  if (searching_) refresh_pending_ = true;
  else start_search(cx);
}

// One check runs at a time and none starts beside a search; a request that comes too early only
// sets refresh_pending_. The job works on copies of the scope, version and folder, so the panel
// may change meanwhile.
void CataloguePanel::check_freshness(Cx& cx) {
  if (!active_) return;
  if (searching_ || checking_) {
    refresh_pending_ = true;
    return;
  }
  if (!scope_ || scope_->frozen()) return;
  checking_ = true;
  ++checks_started_;
  const SearchTicket ticket{query_, query_generation_};
  auto job = cx.app().background_executor().spawn(
      [scope = scope_, shown = data_version_, directory = directory_scope_] {
        return panel_results_stale(*scope, shown, directory);
      });
  cx.spawn([job = std::move(job), ticket](glaze::WeakEntity<CataloguePanel> weak,
                                          glaze::AsyncApp app) mutable -> glaze::Future<void> {
      auto stale = co_await std::move(job);
      (void)app.update([&](glaze::App& a) {
        (void)weak.update(a, [&](CataloguePanel& p, Cx& pcx) { p.check_ended(ticket, std::move(stale), pcx); });
      });
    })
      .detach();
}

void CataloguePanel::check_ended(const SearchTicket& ticket, Result<bool> stale, Cx& cx) {
  // Cleared before any return, since a flag left set would keep every later check from starting.
  checking_ = false;
  if (!active_) return;
  if (searching_) {
    refresh_pending_ = true;
  } else if (!is_current(ticket)) {
    start_search(cx);
  } else if (!stale) {
    if (fail_search(ticket, "File catalogue unavailable: " + stale.error().message)) cx.notify();
  } else if (*stale) {
    start_search(cx);
  } else if (refresh_pending_) {
    // Something asked for a check while this one ran, so its "not stale" may already be too old.
    // The flag is cleared first, and one more check follows.
    refresh_pending_ = false;
    check_freshness(cx);
  }
}

// Keeps the present rows on screen until the new matcher answers, unlike replace_model. The query
// generation does not change either, so the cancel flag is what keeps a running search's answer
// from being applied.
void CataloguePanel::install_matcher(std::shared_ptr<const user_catalogues::UserCatalogueSnapshot> snapshot, Cx& cx) {
  // A new object is made instead of changing the old one, because a running search may still share
  // it.
  auto matcher = std::make_shared<UserSearchMatcher>();
  matcher->snapshot = std::move(snapshot);
  matcher_ = std::move(matcher);
  if (request_counter_ != std::numeric_limits<std::uint64_t>::max()) ++request_counter_;
  if (cancel_) cancel_->store(true);
  start_search(cx);
}

// The searching argument only sets the status shown for now; whether a search really starts is
// decided by start_search.
void CataloguePanel::replace_model(std::shared_ptr<const user_catalogues::UserCatalogueSnapshot> snapshot,
                                   bool searching, Cx& cx) {
  auto matcher = std::make_shared<UserSearchMatcher>();
  matcher->snapshot = std::move(snapshot);
  matcher_ = std::move(matcher);
  if (cancel_) cancel_->store(true);
  if (request_counter_ != std::numeric_limits<std::uint64_t>::max()) ++request_counter_;
  // Rows of the old model are not this one's answer: nothing is shown until it answers.
  rows_.clear();
  selected_ = 0;
  retry_due_ = false;
  status_ = {searching ? SearchState::Searching : SearchState::Idle, {}};
  scroll_.scroll_to_item(0, glaze::RowScrollStrategy::Top);
  refresh(cx);
  start_search(cx);
}

// Passing null turns the catalogue off. The old watcher has to go first, or watch_catalogue would
// keep it and never follow the new scope.
void CataloguePanel::install_scope(std::shared_ptr<const CatalogueScope> scope, Cx& cx) {
  stop_watching();
  scope_ = std::move(scope);
  catalogue_enabled_ = scope_ != nullptr;
  // Only ever switched on here; set_session_path and retry work the option out again from the
  // session path.
  if (scope_ && scope_->frozen()) search_options_.frozen_session = true;
  if (scope_) watch_catalogue(cx);
  start_search(cx);
  cx.notify();
}

void CataloguePanel::set_session_path(std::optional<std::string> manifest) {
  session_path_ = std::move(manifest);
  search_options_.frozen_session = session_path_.has_value();
}

// A search cancelled by hiding the panel keeps its slot until it ends. If the panel is shown again
// before that, start_search returns and search_ended starts the new search, because the old one is
// flagged.
void CataloguePanel::set_active(bool active, Cx& cx) {
  if (active == active_) return;
  active_ = active;
  if (active_) {
    start_search(cx);
    watch_catalogue(cx);
  } else {
    if (cancel_) cancel_->store(true);
    stop_watching();
  }
}

void CataloguePanel::release() {
  if (cancel_) cancel_->store(true);
  stop_watching();
  // With active_ false, a search or check that ends later starts no new work.
  active_ = false;
}

// Actions are text that may have been drawn for an older list, so the numbers inside are compared
// with the present state before anything is selected or opened.
Status CataloguePanel::handle_action(std::string_view action, Cx& cx) {
  if (action.starts_with("symbols:")) {
    const auto generation = action_number(action.substr(8));
    if (!generation || *generation != query_generation_ || trimmed_empty()) return fail(std::string(kSymbolsChanged));
    // One past the last result stands for the Symbols row, which submit_query recognises by the
    // same value.
    selected_ = rows_.size();
    cx.emit(OpenSymbolsRequested{query_});
    cx.notify();
    return {};
  }
  if (action == "retry") {
    retry(cx);
    return {};
  }
  std::vector<std::string_view> parts;
  for (std::size_t from = 0;;) {
    const auto colon = action.find(':', from);
    parts.push_back(action.substr(from, colon == std::string_view::npos ? std::string_view::npos : colon - from));
    // Stops at the fifth part, which is enough to refuse a longer action without splitting the
    // rest.
    if (colon == std::string_view::npos || parts.size() > 4) break;
    from = colon + 1;
  }
  // The form is "open:generation:index:publication". For example, "open:6:2:3" opens the third
  // row, provided that the query generation is still 6 and the rows are still publication 3.
  if (parts.size() != 4 || parts[0] != "open") return fail(std::string(kUnknownAction));
  const auto identity = action_number(parts[1]);
  if (!identity) return fail(std::string(kBadIdentity));
  const auto index = action_number(parts[2]);
  if (!index) return fail(std::string(kBadIndex));
  const auto publication = action_number(parts[3]);
  if (!publication) return fail(std::string(kBadPublication));
  // The Symbols row after the last result is reached only through "symbols:".
  if (*identity != query_generation_ || *publication != publication_ || *index >= rows_.size())
    return fail(std::string(kQueryChanged));
  selected_ = static_cast<std::size_t>(*index);
  scroll_.scroll_to_item(selected_, glaze::RowScrollStrategy::Center);
  (void)open_selected(cx);
  cx.notify();
  return {};
}

// With no rows, selected_ is 0 and equals the size, so a non-blank query without results goes
// straight to the symbols request.
bool CataloguePanel::submit_query(Cx& cx) {
  if (selected_ != rows_.size() || trimmed_empty()) return false;
  cx.emit(OpenSymbolsRequested{query_});
  return true;
}

// The Symbols position is handled first because it lies outside rows_. Rows open only under Ready
// or Updating, the states in which an answer is on show.
bool CataloguePanel::open_selected(Cx& cx) {
  if (submit_query(cx)) return true;
  const bool published = status_.state == SearchState::Ready || status_.state == SearchState::Updating;
  if (!published || selected_ >= rows_.size()) return false;
  const CatalogueRow& row = rows_[selected_];
  // A content hit of kind "snippet" asks for insertion of its passage; all other rows ask to be
  // opened.
  if (const auto* content = std::get_if<ContentHit>(&row); content && content->passage.object_kind == "snippet")
    cx.emit(InsertSnippetRequested{ticket(), selected_, content->passage});
  else
    cx.emit(OpenRowRequested{ticket(), selected_, row});
  return true;
}

bool CataloguePanel::reveal_selected(Cx& cx) {
  const bool published = status_.state == SearchState::Ready || status_.state == SearchState::Updating;
  if (!published || selected_ >= rows_.size()) return false;
  const CatalogueRow& row = rows_[selected_];
  // Commands and quicklinks are refused before their path is looked at.
  if (std::holds_alternative<CommandRow>(row) || std::holds_alternative<QuicklinkRow>(row)) return false;
  const std::string& path = row_path(row);
  if (path.empty()) return false;
  cx.emit(RevealRowRequested{ticket(), selected_, path});
  return true;
}

void CataloguePanel::retry(Cx& cx) {
  if (cancel_) cancel_->store(true);
  ++query_generation_;
  // The catalogue searched so far, and the search running over it, go before anything searches
  // again: what the old catalogue answers, rows or its failure, is never shown for this retry,
  // and the next search waits for the catalogue the owner opens again.
  search_task_.reset();
  // The dropped task can no longer clear this through its own ending, so it is done by hand;
  // otherwise no search could start again. The background job shares the flag set above and still
  // sees the cancellation after cancel_ is reset.
  searching_ = false;
  cancel_.reset();
  stop_watching();
  // Without a scope start_search returns at once, so searching resumes when install_scope brings
  // the next one.
  scope_.reset();
  catalogue_enabled_ = false;
  rows_.clear();
  selected_ = 0;
  row_focus_.clear();
  retry_due_ = false;
  search_options_.frozen_session = session_path_.has_value();
  status_ = {trimmed_empty() ? SearchState::Idle : SearchState::Searching, {}};
  if (request_counter_ != std::numeric_limits<std::uint64_t>::max()) ++request_counter_;
  cx.emit(RetryRequested{});
  start_search(cx);
  cx.notify();
}

bool CataloguePanel::move_selection(int step, Cx& cx) {
  if (rows_.empty()) return false;
  const auto last = static_cast<long long>(rows_.size()) - 1;
  // Signed arithmetic keeps a step of -1 from row 0 at -1, which is clamped to 0 instead of
  // wrapping to a huge index. Steps stop at the last result and do not reach the Symbols row.
  const auto next = std::clamp(static_cast<long long>(selected_) + step, 0LL, last);
  selected_ = static_cast<std::size_t>(next);
  scroll_.scroll_to_item(selected_, glaze::RowScrollStrategy::Center);
  cx.notify();
  return true;
}

// Returns a copy, which stays valid when rows_ is later cleared or replaced. The Symbols position
// and a ticket from an earlier query both give an error.
Result<CatalogueRow> CataloguePanel::selected_row(const SearchTicket& shown) const {
  if (!is_current(shown) || selected_ >= rows_.size()) return fail(std::string(kQueryChanged));
  return rows_[selected_];
}

}  // namespace halvo::catalogue
