/*
 * Holds the Symbols panel's state on the main thread and sends slow work to the background.
 * start_load fetches the catalogue, preferences and writer once, and apply_load installs them and
 * starts the first search. Later changes of query or category go through refresh_results, where
 * generation_ lets only the newest search deliver. Named actions, grid keys and accessibility
 * requests change the same selection and preferences, and insertions from all of them pass through
 * insert_symbol, which stays busy until settle_insertion gets the matching id. begin_shutdown
 * closes the panel to actions and resume opens it again.
 */
#include "ui/symbols/symbols_panel.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "domain/validators/unicode_text.h"
#include "glaze/app/app.h"
#include "ui/symbols/query_input.h"

namespace halvo::symbols {

namespace {

using Cx = SymbolsPanel::Cx;
using Clock = std::chrono::steady_clock;
// Serves as the ceiling of the counters and as the "past the end" value that last_index() later
// cuts down.
constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();

// Stops at the top instead of wrapping to 0, where numbers already handed out would come round
// again.
void advance(std::uint64_t& counter) {
  if (counter != kMax) ++counter;
}

// Accepts a text only if the whole of it is a number that fits T. For std::uint8_t, "5" gives 5,
// while "", "+5", "5x" and "256" give nothing.
template <typename T>
std::optional<T> parse_decimal(std::string_view text) {
  T value{};
  if (text.empty()) return std::nullopt;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Comparing with kMax - b keeps the test itself from overflowing.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > kMax - b ? kMax : a + b; }

// Ends a task from inside its own last step without cancelling the step that runs.
void finish_task(std::optional<glaze::Task<void>>& slot) {
  // Detaching lets the running coroutine finish after the slot is emptied, so the slot can take a
  // new task at once.
  if (slot) std::move(*slot).detach();
  slot.reset();
}

// Runs `f(panel, cx)` on the main thread if the panel still exists.
template <typename F>
void with_panel(glaze::AsyncApp& app, glaze::WeakEntity<SymbolsPanel>& weak, F&& f) {
  (void)app.update([&](glaze::App& a) { (void)weak.update(a, [&](SymbolsPanel& p, Cx& pcx) { f(p, pcx); }); });
}

}  // namespace

SymbolsPanel::SymbolsPanel(std::filesystem::path root, glaze::Entity<input::TextInput> field, glaze::FocusHandle focus,
                           CatalogueSource source)
    : private_root_(std::move(root)), source_(std::move(source)), query_field_(std::move(field)), focus_(std::move(focus)) {}

// The field is copied into the panel, not moved, because the subscription below still needs it.
SymbolsPanel SymbolsPanel::create(std::filesystem::path state_root, glaze::Entity<input::TextInput> query_field, Cx& cx,
                                  CatalogueSource source) {
  SymbolsPanel panel(std::move(state_root), query_field, cx.focus_handle(), std::move(source));
  // The query follows the field, except while the catalogue loads (the field keeps the text).
  panel.subscriptions_.push_back(cx.template subscribe<input::InputChanged>(
      query_field, [](SymbolsPanel& p, const glaze::Entity<input::TextInput>&, const input::InputChanged& changed, Cx& pcx) {
        // take_query_change works on this temporary copy; the panel itself changes only through
        // set_query, which also starts the search.
        SymbolsQueryState state{p.loading(), p.query_, static_cast<std::size_t>(p.selected_)};
        if (!take_query_change(state, changed.text)) return;
        p.set_query(state.query, pcx);
      }));
  return panel;
}

// Answers null when the focus is on neither text field, which is how the key handlers tell a field
// command from one meant for something else.
const glaze::Entity<input::TextInput>* SymbolsPanel::focused_field(std::optional<glaze::FocusId> focus,
                                                                   const glaze::App& app) const {
  if (!focus) return nullptr;
  if (query_field_.read(app).focus_handle().id() == *focus) return &query_field_;
  if (bar_field_ && bar_field_->read(app).focus_handle().id() == *focus) return &*bar_field_;
  return nullptr;
}

glaze::Entity<SymbolsPanel> new_symbols_panel(glaze::App& app, std::filesystem::path state_root,
                                              glaze::Entity<input::TextInput> query_field, CatalogueSource source) {
  return app.new_entity<SymbolsPanel>([&](Cx& cx) {
    return SymbolsPanel::create(std::move(state_root), std::move(query_field), cx, std::move(source));
  });
}

// ---- load and search

void SymbolsPanel::start_load(Cx& cx) {
  // The root is moved out on the first call, so a second call finds none and returns. Setting
  // searching_ here makes insert_symbol refuse while the load runs.
  if (closing_ || !private_root_) return;
  auto root = std::move(*private_root_);
  private_root_.reset();
  searching_ = true;
  auto job = cx.app().background_executor().spawn(
      [root = std::move(root), source = source_] { return load_symbols(root, source); });
  load_task_ = cx.spawn([job = std::move(job)](glaze::WeakEntity<SymbolsPanel> weak, glaze::AsyncApp app) mutable
                            -> glaze::Future<void> {
    auto loaded = co_await std::move(job);
    with_panel(app, weak, [&](SymbolsPanel& p, Cx& pcx) { p.apply_load(std::move(loaded), pcx); });
  });
}

// Runs as the last step of the load task, so that task is detached before anything else. On
// failure the catalogue stays null, which makes refresh_results do nothing and category and insert
// actions refuse, and message_ keeps the reason.
void SymbolsPanel::apply_load(Result<LoadedSymbols> loaded, Cx& cx) {
  finish_task(load_task_);
  if (closing_) return;
  if (loaded) {
    catalogue_ = std::move(loaded->catalogue);
    preferences_ = std::move(loaded->preferences);
    writer_ = std::move(loaded->writer);
    // Typing during the load was kept by the field only; the first search takes it.
    query_ = std::string(query_field_.read(cx.app()).text());
    refresh_results(cx);
  } else {
    searching_ = false;
    message_ = loaded.error().message;
  }
  cx.notify();
}

void SymbolsPanel::set_query(std::string_view text, Cx& cx) {
  if (closing_) return;
  query_ = std::string(text);
  selected_ = 0;
  refresh_results(cx);
  cx.notify();
}

// Searches on copies of the preferences and query, with the catalogue shared, so the main thread
// may change its own state meanwhile. The old results stay in place until the new ones arrive, but
// searching_ blocks insertions from them. Advancing revision_ makes insert actions painted before
// this point stale.
void SymbolsPanel::refresh_results(Cx& cx) {
  if (!catalogue_) return;
  advance(generation_);
  advance(request_counter_);
  advance(revision_);
  const std::uint64_t generation = generation_;
  searching_ = true;
  auto job = cx.app().background_executor().spawn(
      [preferences = preferences_, query = query_, catalogue = catalogue_] {
        return std::make_shared<const std::vector<SymbolEntry>>(search_symbols(preferences, query, *catalogue));
      });
  search_task_ = cx.spawn([job = std::move(job), generation](glaze::WeakEntity<SymbolsPanel> weak,
                                                             glaze::AsyncApp app) mutable -> glaze::Future<void> {
    auto found = co_await std::move(job);
    with_panel(app, weak, [&](SymbolsPanel& p, Cx& pcx) {
      // A newer search, or a closing panel, drops these results.
      if (p.generation_ != generation || p.closing_) return;
      p.results_ = std::move(found);
      // The new list may be shorter: with selection 30 and 12 matches, the selection becomes 11.
      p.selected_ = std::min(p.selected_, p.last_index());
      p.searching_ = false;
      finish_task(p.search_task_);
      pcx.notify();
    });
  });
  cx.notify();
}

// ---- actions

SymbolsPanel::Error SymbolsPanel::handle_named_action(std::string_view action, Cx& cx) {
  // An action answers with the sentence to show when it is refused and with nothing when it was
  // accepted.
  const auto refuse = [](std::string_view text) { return Error(std::string(text)); };
  if (closing_) return refuse(kClosing);
  if (action.starts_with("category:")) {
    if (!catalogue_) return refuse(kCatalogueUnavailable);
    const std::string key(action.substr(9));
    if (!is_known_category(*catalogue_, key)) return refuse(kUnknownCategory);
    preferences_.category = key;
    selected_ = 0;
    category_menu_open_ = false;
    // Saving comes before the search, so a refused save is reported without starting one.
    if (auto failed = save_preferences(cx)) return failed;
    refresh_results(cx);
    return std::nullopt;
  }
  if (action.starts_with("tone:")) {
    auto tone = parse_decimal<std::uint8_t>(action.substr(5));
    // Tones run from 0 to 5, the same range normalise_preferences enforces on a saved file.
    if (!tone || *tone >= 6) return refuse(kInvalidTone);
    preferences_.tone = *tone;
    tone_menu_open_ = false;
    // The matches do not depend on the tone, so no search is needed; the new revision alone
    // retires insert actions painted with the old tone.
    advance(revision_);
    cx.notify();
    return save_preferences(cx);
  }
  // The form is insert:symbol:tone:revision, where symbol is an index into the whole catalogue.
  // For "insert:12:0:7" the parts are 12, 0 and 7, and the action goes ahead only if the current
  // tone is 0 and revision_ is still 7. A click on a page drawn before a change is therefore
  // refused instead of inserting something else.
  if (action.starts_with("insert:")) {
    if (!catalogue_) return refuse(kCatalogueUnavailable);
    std::string_view rest = action.substr(7);
    std::vector<std::string_view> parts;
    for (;;) {
      auto colon = rest.find(':');
      parts.push_back(rest.substr(0, colon));
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
    // A missing part reads as empty text, which parse_decimal rejects, so "insert:12" is refused
    // for its tone.
    const auto part = [&](std::size_t n) { return n < parts.size() ? parts[n] : std::string_view(); };
    auto symbol = parse_decimal<std::uint64_t>(part(0));
    if (!symbol) return refuse(kInvalidSymbol);
    auto tone = parse_decimal<std::uint8_t>(part(1));
    if (parts.size() < 2 || !tone) return refuse(kInvalidRenderedTone);
    auto revision = parse_decimal<std::uint64_t>(part(2));
    if (parts.size() < 3 || !revision) return refuse(kInvalidRevision);
    // Surplus parts are refused here as well, so "insert:12:0:7:" does not pass as its shorter
    // form.
    if (parts.size() > 3 || *tone != preferences_.tone || *revision != revision_) return refuse(kPageChanged);
    if (*symbol >= catalogue_->entries.size()) return refuse(kSymbolUnavailable);
    const std::string& glyph = catalogue_->entries[*symbol].glyph;
    // insert_symbol wants a position in the results, not in the catalogue, so the glyph is
    // searched for there; a symbol the current results lack is refused.
    for (std::size_t i = 0; i < result_count(); ++i)
      if ((*results_)[i].glyph == glyph) return insert_symbol(i, cx);
    return refuse(kNoLongerInResults);
  }
  // Turning a page selects its first symbol. With 40 symbols to a page and 90 results, going from
  // page 0 to page 1 selects index 40. Both actions stay put at their end of the list.
  if (action == "page.previous" || action == "page.next") {
    const auto [columns, rows] = page_layout();
    const auto window = page_window(selected_, result_count(), columns, rows);
    std::size_t target = action == "page.next" ? std::min(window.page + 1, window.page_count - 1)
                                               : (window.page == 0 ? 0 : window.page - 1);
    std::uint64_t first = 0;
    // A product too large for 64 bits becomes kMax, which the next step cuts to the last result.
    if (__builtin_mul_overflow(static_cast<std::uint64_t>(target), static_cast<std::uint64_t>(window.page_size), &first))
      first = kMax;
    selected_ = std::min(first, last_index());
    cx.notify();
    return std::nullopt;
  }
  if (action == "category.menu") {
    // Opening one menu closes the other, so these two actions never leave both open.
    category_menu_open_ = !category_menu_open_;
    tone_menu_open_ = false;
    cx.notify();
    return std::nullopt;
  }
  if (action == "tone.menu") {
    tone_menu_open_ = !tone_menu_open_;
    category_menu_open_ = false;
    cx.notify();
    return std::nullopt;
  }
  return refuse(kUnknownAction);
}

// Checks everything that can refuse first, then records the glyph as recent, saves, and only then
// marks the insertion as running and emits the request. The id is taken after the save, so a
// failed attempt uses none up. The caller of the request must answer through settle_insertion with
// that id; until then further insertions are refused.
SymbolsPanel::Error SymbolsPanel::insert_symbol(std::uint64_t position, Cx& cx) {
  const auto refuse = [](std::string_view text) { return Error(std::string(text)); };
  if (searching_) return refuse(kSearchUpdating);
  if (insertion_in_flight_) return refuse(kInsertionRunning);
  if (position >= result_count()) return refuse(kNotOnPage);
  if (!catalogue_) return refuse(kSymbolCatalogueUnavailable);
  if (last_insertion_id_ == kMax) return refuse(kInsertionExhausted);
  const std::uint64_t identity = last_insertion_id_ + 1;
  selected_ = position;
  // A copy, because the steps below still need the entry if the results are replaced.
  const SymbolEntry entry = (*results_)[position];
  auto admitted = catalogue_->glyph_index.find(entry.glyph);
  if (admitted == catalogue_->glyph_index.end()) return refuse(kNotAdmitted);
  // The recent list stores the plain glyph, while the request carries the toned text beside it.
  // That way a later change of tone applies to recent symbols too, and they are still found in the
  // catalogue.
  preferences_.recent = recent_after_insert(*catalogue_, preferences_.recent, entry.glyph);
  // A failed save keeps the new recent list in memory and starts nothing.
  if (auto failed = save_preferences(cx)) return failed;
  last_insertion_id_ = identity;
  insertion_in_flight_ = identity;
  outcome_.reset();
  pending_glyph_ = entry.glyph;
  cx.emit(SymbolInsertionRequest{with_tone(entry, preferences_.tone), entry.glyph, identity});
  // The inserted glyph has just moved to the front of the list on display, so that list has to be
  // searched again.
  if (preferences_.category == kRecentCategory) refresh_results(cx);
  cx.notify();
  return std::nullopt;
}

// Ends the insertion whose id matches and moves its glyph to the outcome, which lets the next one
// start.
void SymbolsPanel::settle_insertion(std::uint64_t insertion_id, InsertionOutcome outcome, Cx& cx) {
  // A late or repeated outcome never clears a newer insertion.
  if (insertion_in_flight_ != insertion_id) return;
  insertion_in_flight_.reset();
  outcome_ = std::move(outcome);
  outcome_glyph_ = std::move(pending_glyph_);
  cx.notify();
}

// Finds how many tiles fit the dropdown, at least 1 and at most 120 each way. A row of n tiles has
// only n - 1 gaps, so one gap is added to the room before dividing: if a tile were 36 wide and the
// gap 4, a room of 116 would give 120 / 40 = 3 columns.
std::pair<std::uint32_t, std::uint32_t> compact_layout(double width, double height) {
  const double pitch = kCompactTile + kCompactGap;
  const auto fit = [&](double room) {
    return static_cast<std::uint32_t>(std::clamp(std::floor((room + kCompactGap) / pitch), 1.0, 120.0));
  };
  const std::uint32_t columns = fit(width - 32);
  // The row count is also held down so that the page stays within kCompactMaxTiles, but never
  // below one row.
  const std::uint32_t rows = std::min(fit(height - 24 - 24 - 8), std::max<std::uint32_t>(1, kCompactMaxTiles / columns));
  return {columns, rows};
}

std::pair<std::uint32_t, std::uint32_t> SymbolsPanel::page_layout() const {
  if (dropdown_) return compact_layout(viewport_.first, viewport_.second);
  const auto geometry = grid_geometry(viewport_.first, viewport_.second);
  return {geometry.columns, geometry.rows};
}

// Changes the tone in memory without submitting a save, unlike the "tone:" action. The refresh
// advances the revision, so insert actions drawn with the former tone no longer match.
void SymbolsPanel::preview_tone(std::uint8_t tone, Cx& cx) {
  if (closing_ || tone > 5) return;
  preferences_.tone = tone;
  refresh_results(cx);
}

// Returns true when the key was used, which makes the key handlers stop it; with no results or an
// unknown key it passes on. Moves clamp at both ends. With 10 columns and 25 results, "down" from
// 18 aims at 28 and lands on 24, and "up" from 3 lands on 0.
bool SymbolsPanel::navigate(std::string_view key, Cx& cx) {
  if (closing_ || result_count() == 0) return false;
  const auto [columns, rows] = page_layout();
  const std::uint64_t page = static_cast<std::uint64_t>(columns) * rows;
  const std::uint64_t at = std::min(selected_, last_index());
  const auto back = [&](std::uint64_t step) { return at > step ? at - step : 0; };
  std::uint64_t next = at;
  if (key == "left") next = back(1);
  else if (key == "right") next = saturating_add(at, 1);
  else if (key == "up") next = back(columns);
  else if (key == "down") next = saturating_add(at, columns);
  else if (key == "pageup") next = back(page);
  else if (key == "pagedown") next = saturating_add(at, page);
  else if (key == "home") next = 0;
  else if (key == "end") next = last_index();
  else if (key == "enter") {
    // A refused insertion still counts as a used key; its reason goes to action_error_, and a
    // successful one clears the former error.
    action_error_ = insert_symbol(at, cx);
    cx.notify();
    return true;
  } else
    return false;
  selected_ = std::min(next, last_index());
  cx.notify();
  return true;
}

// Performs a click on the control as it was last painted. The action text comes from the painted
// entry, not from the request, and runs through handle_named_action, so an insert action still
// carries the revision it was drawn with and is refused once the page has changed.
SymbolsPanel::Error SymbolsPanel::perform_control_accessibility_action(std::string_view id,
                                                                       const accessibility::ActionRequest& request,
                                                                       Cx& cx) {
  if (closing_) return std::string(kClosing);
  const semantic::PaintedSemantics* painted = nullptr;
  if (semantic_scene_)
    for (const auto& entry : semantic_scene_->entries())
      if (entry.author_key == id && entry.painted) painted = &*entry.painted;
  if (!painted) return std::string(kControlGone);
  if (painted->disabled) return std::string(kControlDisabled);
  // Only a bare click is accepted; a request carrying text, a number or a selection is refused.
  if (request.action != semantic::ActionKind::Click || request.text || request.number || request.selection)
    return std::string(kControlUnsupported);
  std::optional<std::string> action;
  for (const auto& a : painted->actions)
    if (const auto* text = std::get_if<std::string>(&a.payload);
        a.kind == semantic::ActionKind::Click && text && text->starts_with(kControlAction))
      action = text->substr(kControlAction.size());
  if (!action || action->empty()) return std::string(kControlUnsupported);
  Error refused = handle_named_action(*action, cx);
  // Stored on success too, so an accepted action clears the previous error.
  set_action_error(refused, cx);
  return refused;
}

void SymbolsPanel::set_action_error(Error error, Cx& cx) {
  action_error_ = std::move(error);
  cx.notify();
}

// The result tells the Escape handler whether there was anything to close.
bool SymbolsPanel::close_menus(Cx& cx) {
  if (!category_menu_open_ && !tone_menu_open_) return false;
  category_menu_open_ = tone_menu_open_ = false;
  cx.notify();
  return true;
}

void SymbolsPanel::set_presentation(bool dropdown, Cx& cx) {
  if (dropdown_ == dropdown) return;
  dropdown_ = dropdown;
  cx.notify();
}

void SymbolsPanel::set_viewport(double width, double height, Cx& cx) {
  // Sizes that are not finite or are negative become 0, so the layout never computes with them. A
  // NaN would also differ from itself in the comparison below and make each call look like a
  // change.
  const auto clean = [](double v) { return std::isfinite(v) && v >= 0 ? v : 0.0; };
  std::pair<double, double> next{clean(width), clean(height)};
  if (next == viewport_) return;
  viewport_ = next;
  selected_ = std::min(selected_, last_index());
  cx.notify();
}

std::optional<std::size_t> SymbolsPanel::selected_index() const {
  // Covers the empty list as well, where even index 0 names no symbol.
  if (selected_ >= result_count()) return std::nullopt;
  return static_cast<std::size_t>(selected_);
}

std::optional<std::string> SymbolsPanel::status_message() const {
  // A refused action hides a storage error until the action error is cleared.
  if (action_error_) return action_error_;
  return persistence_error_;
}

// ---- the preferences writer

SymbolsPanel::Error SymbolsPanel::save_preferences(Cx& cx) {
  // Success means the writer accepted the snapshot, not that it is on disk. observe_writer follows
  // the write from here and reports a later failure through persistence_error_.
  if (!writer_) return std::string(kPreferencesUnavailable);
  persistence::SavedPreferences saved;
  saved.preferences = preferences_;
  auto submitted = writer_.submit(std::move(saved));
  if (!submitted) return submitted.error().message;
  observe_writer(cx);
  cx.notify();
  return std::nullopt;
}

// Follows the writer until its last assigned revision is committed or it has exited. Each round
// copies changes into the panel, then waits in the background for the next change or the end of
// kObserveWait and calls itself again. observer_task_ keeps this to one wait at a time, so a save
// made meanwhile joins the running one.
void SymbolsPanel::observe_writer(Cx& cx) {
  if (observer_task_ || !writer_) return;
  auto status = writer_.status();
  const bool changed = !writer_status_ || writer_status_->last_assigned != status.last_assigned ||
                       writer_status_->finished != status.finished || writer_status_->committed != status.committed ||
                       writer_status_->exited != status.exited;
  if (changed) {
    // A failure counts only while no later write has succeeded.
    persistence_error_.reset();
    // A failure at revision 3 with 2 committed is shown; once revision 4 is committed it is gone.
    if (status.last_failure && status.last_failure->revision > status.committed)
      persistence_error_ = status.last_failure->message;
    writer_status_ = status;
    cx.notify();
  }
  if (status.committed >= status.last_assigned || status.exited) return;
  auto wait = cx.app().background_executor().spawn([writer = writer_.clone(), seen = std::move(status)] {
    return writer.worker().wait_for_change(seen, Clock::now() + kObserveWait);
  });
  observer_task_ = cx.spawn([wait = std::move(wait)](glaze::WeakEntity<SymbolsPanel> weak, glaze::AsyncApp app) mutable
                                -> glaze::Future<void> {
    (void)co_await std::move(wait);
    with_panel(app, weak, [&](SymbolsPanel& p, Cx& pcx) {
      // The slot must be empty before the next call, which returns at once while it holds a task.
      finish_task(p.observer_task_);
      p.observe_writer(pcx);
    });
  });
}

bool SymbolsPanel::preferences_need_flush() const {
  if (!writer_) return false;
  auto status = writer_.status();
  return status.committed < status.last_assigned;
}

bool SymbolsPanel::preferences_write_refused() const {
  if (!writer_) return false;
  auto status = writer_.status();
  // Any failure counts once the writer is idle: a full disk or a folder without permission is
  // tried again by each quit, and a snapshot that cannot be encoded or a stopped writer never
  // takes the preferences at all; neither is work still under way.
  return status.committed < status.last_assigned && !status.queued && !status.in_flight && status.last_failure;
}

std::uint64_t SymbolsPanel::preferences_committed() const { return writer_ ? writer_.status().committed : 0; }

// ---- quit

std::function<Status()> SymbolsPanel::begin_shutdown(Cx& cx) {
  // A write the folder refused is not retried by the writer on its own: the quit writes the
  // preferences again, so one made after storage came back stores them and goes on.
  if (writer_) {
    // Done only when the writer is idle with uncommitted preferences; a queued or running write is
    // left to the flush below.
    const auto status = writer_.status();
    if (status.committed < status.last_assigned && !status.queued && !status.in_flight) (void)save_preferences(cx);
  }
  closing_ = true;
  // A search still running now belongs to an old generation, so its results are dropped when they
  // arrive.
  advance(generation_);
  cx.notify();
  const bool unsettled = insertion_in_flight_.has_value();
  quit_answered_unsettled_ = unsettled;
  // The returned function owns a clone of the writer and a copy of the flag, so it can run without
  // the panel. It fails at once if an insertion was unsettled at this moment, succeeds if there is
  // no writer, and otherwise waits for the flush up to kFlushDeadline.
  return [writer = writer_ ? writer_.clone() : PreferencesWriter(), unsettled]() -> Status {
    if (unsettled) return fail(std::string(kInsertionNotSettled));
    if (!writer) return {};
    auto flushed = writer.flush(Clock::now() + kFlushDeadline);
    if (!flushed) return fail(flushed.error().message);
    return {};
  };
}

void SymbolsPanel::resume(Cx& cx) {
  if (!closing_) return;
  closing_ = false;
  // Closing dropped any running search without clearing searching_, so a new search is needed
  // before insertions are accepted again.
  refresh_results(cx);
  cx.notify();
}

bool SymbolsPanel::control_has_focus(std::optional<glaze::FocusId> focus) const {
  if (!focus) return false;
  for (const auto& [id, handle] : control_focus_)
    if (handle.id() == *focus) return true;
  return false;
}

// Gives each control id one focus handle. A handle already in drawn_focus_ is returned as it is;
// one in control_focus_ is moved over, keeping its identity and so any focus on it; only an id in
// neither gets a new handle.
glaze::FocusHandle SymbolsPanel::control_focus(const std::string& id, Cx& cx) {
  if (auto drawn = drawn_focus_.find(id); drawn != drawn_focus_.end()) return drawn->second;
  auto kept = control_focus_.extract(id);
  glaze::FocusHandle handle = kept ? std::move(kept.mapped()) : cx.focus_handle();
  handle.set_tab_stop(true);
  drawn_focus_.emplace(id, handle);
  return handle;
}

}  // namespace halvo::symbols
