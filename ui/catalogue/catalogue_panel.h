#pragma once
// The view model behind the Search mode's result list: the query text, the result rows and a
// status, kept in step with the query and with the catalogue underneath. Each accepted query
// change starts one background search; its result is applied only while it still belongs to
// the current query. While the panel is shown it watches the catalogue and re-runs or re-checks
// its search when the catalogue moves: its watcher sleeps on the catalogue's change signal, so
// a panel over a catalogue at rest wakes for nothing.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "glaze/app/app.h"
#include "glaze/app/context.h"
#include "glaze/elements/uniform_list.h"
#include "glaze/keymap/focus.h"
#include "glaze/window/element.h"
#include "foundation/change_signal.h"
#include "ui/catalogue/panel_search.h"
#include "ui/semantic_scene/semantic_scene.h"

namespace halvo::catalogue {

// A search that met the catalogue locked by one of its own writers runs again this long after.
inline constexpr auto kContendedRetry = std::chrono::milliseconds(250);
inline constexpr float kRowHeight = 48;
inline constexpr std::string_view kQueryChanged = "The catalogue query changed. Select a current result.";

enum class SearchState : std::uint8_t { Idle, Searching, Updating, Ready, Failed };
struct SearchStatus {
  SearchState state = SearchState::Idle;
  std::string message;  // Failed only
  friend bool operator==(const SearchStatus&, const SearchStatus&) = default;
};
std::string_view state_name(SearchState state);

struct SearchTicket {
  std::string query;
  std::uint64_t generation = 0;
};

// Emitted when the selected row is opened (Enter, a click, an "open:" action): its owner opens
// the copy it carries while the query it answered is still the one shown.
struct OpenRowRequested {
  SearchTicket ticket;
  std::size_t row = 0;
  CatalogueRow result;
};
// Emitted instead when the row opened is an indexed snippet: its owner reads the snippet's
// complete body and puts it on the clipboard.
struct InsertSnippetRequested {
  SearchTicket ticket;
  std::size_t row = 0;
  Passage passage;
};
// The query as typed, emitted when it is opened with no row selected (the Symbols row after the
// results, or an empty list): the Symbols panel takes the query.
struct OpenSymbolsRequested {
  std::string query;
};
// Emitted when the selected row's file is to be shown in the file manager: its owner reveals
// the path while the query it answered is still the one shown.
struct RevealRowRequested {
  SearchTicket ticket;
  std::size_t row = 0;
  std::string path;
};
// Emitted by a retry: the panel's owner opens the catalogue it searches again where that can fail.
struct RetryRequested {};

// The refusals of the panel's action texts. The four parse sentences carry no final period.
inline constexpr std::string_view kSymbolsChanged = "The search changed. Select the current Symbols result.";
inline constexpr std::string_view kUnknownAction = "Unknown catalogue action";
inline constexpr std::string_view kBadIdentity = "Invalid catalogue result identity";
inline constexpr std::string_view kBadIndex = "Invalid catalogue result index";
inline constexpr std::string_view kBadPublication = "Invalid catalogue publication";

// What the panel tells its searches beside the query. `frozen_session`: the workspace searches a
// frozen catalogue session, which is the catalogue alone, so the user's saved commands and
// quicklinks are not matched beside it, also while the session is not open or failed to open.
struct SearchOptions {
  bool frozen_session = false;
};

// The watcher's side of the catalogue's change signal: its wake-up, registered with the signal
// for as long as the watcher runs, and the panel's own nudge for a retry.
struct CatalogueWatch {
  std::shared_ptr<ChangeSignal> signal;
  std::shared_ptr<ChangeWaiter> waiter = std::make_shared<ChangeWaiter>();
  bool nudged = false;  // main thread only
};

// Where the results list stood when the interface last ended: its query, the selected row's
// key (`row_key`) and position, and the list's scroll offset.
struct RetainedSelection {
  std::string query;
  std::optional<std::string> key;
  std::uint64_t index = 0;
  glaze::Point<float> scroll;
};

// A row's identity across searches: its kind and the path (or command, or link) it stands for.
std::string row_key(const CatalogueRow& row);

class CataloguePanel {
 public:
  using Cx = glaze::Context<CataloguePanel>;

  explicit CataloguePanel(Cx& cx);
  CataloguePanel(CataloguePanel&&) = default;
  CataloguePanel& operator=(CataloguePanel&&) = default;
  // A released panel's search in flight is cancelled and its watcher ends.
  ~CataloguePanel() { release(); }

  // The query cycle: a changed text clears the rows and starts one search.
  void set_query(std::string_view text, Cx& cx);
  // Limits the search to the names in one folder (none: the whole catalogue), searched anew.
  void set_directory_scope(std::optional<std::string> directory, Cx& cx);
  const std::optional<std::string>& directory_scope() const { return directory_scope_; }
  void start_search(Cx& cx);
  void watch_catalogue(Cx& cx);
  void check_freshness(Cx& cx);
  // Replaces rows and status when the ticket is current; false when dropped.
  bool apply_results(const SearchTicket& ticket, PanelSearchResult result);
  bool fail_search(const SearchTicket& ticket, std::string message);
  bool is_current(const SearchTicket& ticket) const;

  // Installs or replaces the user's commands and quicklinks matched beside the catalogue.
  void install_matcher(std::shared_ptr<const user_catalogues::UserCatalogueSnapshot> snapshot, Cx& cx);
  // Rebuilds the panel's model from new user catalogues: the previous model's search stops, the
  // model generation advances, the results and the selection in them are cleared, and the panel
  // shows itself searching (`searching`) or browsing until the new model answers.
  void replace_model(std::shared_ptr<const user_catalogues::UserCatalogueSnapshot> snapshot, bool searching, Cx& cx);
  // Installs or replaces the catalogue searched (none: removes it). An opened frozen session
  // sets the frozen-session search option.
  void install_scope(std::shared_ptr<const CatalogueScope> scope, Cx& cx);
  // The frozen session's manifest the workspace was started with (none: the live catalogue); the
  // frozen-session search option follows it, as at each retry.
  void set_session_path(std::optional<std::string> manifest);
  const std::optional<std::string>& session_path() const { return session_path_; }
  // Kept for tests: the options the next search is given.
  const SearchOptions& search_options() const { return search_options_; }
  // The workspace view's per-frame flags; turning active on starts the search and the watcher,
  // turning it off cancels the search in flight and ends the watcher.
  void set_active(bool active, Cx& cx);
  // The window became active again: a freshness check a running search put off runs now.
  void window_activated(Cx& cx);
  void set_compact(bool compact) { compact_ = compact; }
  // Runs when the workspace drops the panel: the search in flight is cancelled.
  void release();

  // The panel's action texts: "symbols:" generation, "retry", and "open:" identity ":" index ":"
  // publication. Each names the query and the results list it was drawn for, and is refused once
  // the panel moved on, so that a stale click never opens another result. A refusal changes nothing.
  Status handle_action(std::string_view action, Cx& cx);
  // Cancels the search in flight, advances the query generation, lets the catalogue and its
  // search go, sets the frozen-session search option from whether a session manifest is given,
  // shows itself pending (or empty for a blank query), asks the owner to open the catalogue again
  // and searches anew once the owner installs it.
  void retry(Cx& cx);
  // The file catalogue has not been handed over yet.
  bool loading() const { return !scope_; }

  // With no row selected and a query that is not blank, hands the query as typed to the owner
  // (OpenSymbolsRequested); false otherwise.
  bool submit_query(Cx& cx);
  // Opens what is selected: the query as `submit_query` does, else the selected row of a
  // published list, a snippet passage as InsertSnippetRequested and every other row as
  // OpenRowRequested. False when nothing was emitted.
  bool open_selected(Cx& cx);
  // Reveals the file of the selected row of a published list (RevealRowRequested); false when
  // no row is selected or the row is a command or quicklink, which have no file.
  bool reveal_selected(Cx& cx);
  // Narrows the search to symbols: with no row selected and a query that is not blank the query
  // goes to the Symbols panel, as `submit_query` does; false otherwise.
  bool filter_symbols(Cx& cx) { return submit_query(cx); }

  // Moves the selection by `step` rows (clamped); false when there are no rows.
  bool move_selection(int step, Cx& cx);
  // The selected row, or the refusal when there is none or it no longer answers the query.
  Result<CatalogueRow> selected_row(const SearchTicket& shown) const;
  SearchTicket ticket() const { return {query_, query_generation_}; }

  // The first results of `selection.query` take the restored selection: the row with its key
  // where the search lists it again, else the same position within the rows (clamped), and the
  // list's scroll offset. Another query's results drop it.
  void restore_selection(RetainedSelection selection) { restored_ = std::move(selection); }
  glaze::Point<float> scroll_offset() const { return scroll_.offset(); }

  const std::string& query() const { return query_; }
  const std::vector<CatalogueRow>& rows() const { return rows_; }
  const SearchStatus& status() const { return status_; }
  std::size_t selected() const { return selected_; }
  std::uint64_t data_version() const { return data_version_; }
  // The catalogue objects the shown results were drawn from: the row count of the names
  // snapshot that answered (0 before a name listing ran).
  std::uint64_t indexed_objects() const { return data_marker_; }
  std::uint64_t query_generation() const { return query_generation_; }
  // Advanced each time a changed results list is published.
  std::uint64_t publication() const { return publication_; }
  bool searching() const { return searching_; }
  // The status line as the list would show it for the rows it holds ("3 results", "Searching…").
  std::string status_line() const;
  bool active() const { return active_; }
  const std::shared_ptr<const CatalogueScope>& scope() const { return scope_; }
  // Kept for tests of the query cycle: the searches and checks started.
  std::uint64_t searches_started() const { return searches_started_; }
  std::uint64_t checks_started() const { return checks_started_; }

  void set_appearance(bool dark, std::uint8_t palette) { dark_ = dark, palette_ = palette; }
  // Where the render publishes the results, the status and the retry control to assistive
  // technology; none publishes nothing.
  void set_semantic_scene(semantic::SemanticSceneHandle scene) { scene_ = std::move(scene); }
  glaze::AnyElement render(glaze::Window& window, Cx& cx);

 private:
  // The catalogue's change watcher and its task go; the next search's end starts another.
  void stop_watching();
  void refresh(Cx& cx);
  void search_ended(const SearchTicket& ticket, bool cancelled, PanelSearchResult result, Cx& cx);
  void check_ended(const SearchTicket& ticket, Result<bool> stale, Cx& cx);
  void watch_tick(Cx& cx);
  // The watched catalogue's change counter as the watcher compares it.
  std::uint64_t watched_now();
  // Wakes the watcher for a retry of a search that met a locked catalogue.
  void nudge_watcher();
  bool trimmed_empty() const;

  std::string query_;
  std::vector<CatalogueRow> rows_;
  SearchStatus status_;
  std::uint64_t data_version_ = 0;
  std::uint64_t data_marker_ = 0;
  std::uint64_t query_generation_ = 0;
  std::uint64_t publication_ = 0;
  std::vector<glaze::FocusHandle> row_focus_;
  std::optional<glaze::Task<void>> watch_task_;
  // The running search; dropped by a retry, so that its outcome never lands.
  std::optional<glaze::Task<void>> search_task_;
  std::shared_ptr<CatalogueWatch> watch_;
  glaze::UniformListScrollHandle scroll_;
  std::shared_ptr<const CatalogueScope> scope_;
  std::optional<std::string> directory_scope_;
  std::shared_ptr<UserSearchMatcher> matcher_;
  std::optional<std::string> session_path_;
  SearchOptions search_options_;
  std::uint64_t request_counter_ = 0;
  CancelFlag cancel_;
  std::size_t selected_ = 0;
  std::optional<RetainedSelection> restored_;
  bool catalogue_enabled_ = true;
  bool active_ = false;
  bool compact_ = false;
  bool searching_ = false;
  bool checking_ = false;
  bool refresh_pending_ = false;
  bool retry_due_ = false;  // the rows shown came from a search that met a locked catalogue
  std::uint64_t watched_version_ = 0;
  std::uint64_t searches_started_ = 0;
  std::uint64_t checks_started_ = 0;
  bool dark_ = false;
  std::uint8_t palette_ = 0;
  semantic::SemanticSceneHandle scene_;
};

}  // namespace halvo::catalogue
