#pragma once
// The Symbols view of the workspace's symbols mode: a browser of the built-in catalogue of
// symbols and emoji. The first render starts the load (catalogue, saved preferences, their
// writer) on a background thread; every change of the query field, the category, the tone or
// the recent list starts a search there, and only the newest search's results are applied.
// Inserting a symbol records it among the recents, saves the preferences and emits one
// `SymbolInsertionRequest`; the workspace carries it out and answers with `settle_insertion`.
//
//   auto panel = symbols::new_symbols_panel(app, state_root, query_field);
//   cx.subscribe<symbols::SymbolInsertionRequest>(panel, ...);   // insert, then settle
//   panel.update(app, [&](SymbolsPanel& p, auto& pcx) { p.handle_named_action("category:ar", pcx); });

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "glaze/app/context.h"
#include "glaze/app/entity.h"
#include "glaze/app/future.h"
#include "glaze/app/subscription.h"
#include "glaze/app/task.h"
#include "glaze/keymap/focus.h"
#include "glaze/window/window.h"
#include "ui/accessibility/atspi/platform_adapter.h"
#include "ui/input/text_input.h"
#include "ui/semantic_scene/semantic_scene.h"
#include "ui/symbols/symbols_load.h"

namespace halvo::symbols {

inline constexpr std::string_view kClosing = "Symbols is closing.";
// A drawn control's press payload: this prefix and the control's action, which tells the
// window's router the control is the symbols panel's.
inline constexpr std::string_view kControlAction = "symbols-control:";
inline constexpr std::string_view kControlGone = "This Symbols control is no longer shown.";
inline constexpr std::string_view kControlDisabled = "This Symbols control is not available now.";
inline constexpr std::string_view kControlUnsupported = "This Symbols control does not take that action.";
inline constexpr std::string_view kCatalogueUnavailable = "The catalogue is unavailable.";
inline constexpr std::string_view kUnknownCategory = "This category is not in the catalogue.";
inline constexpr std::string_view kInvalidTone = "Invalid skin tone.";
inline constexpr std::string_view kInvalidSymbol = "Invalid symbol identity.";
inline constexpr std::string_view kInvalidRenderedTone = "Invalid rendered skin tone.";

// The ring around the selected tile of the compact list: its fill alone hardly tells it from the
// tiles beside it, so the ring carries the selection, readable as text is on the panel's grounds.
glaze::Hsla selected_tile_ring(bool dark, std::uint8_t palette);
inline constexpr std::string_view kInvalidRevision = "Invalid rendered symbol revision.";
inline constexpr std::string_view kPageChanged =
    "This symbol page or skin tone changed. Choose the current tile; no insertion was started.";
inline constexpr std::string_view kSymbolUnavailable = "This symbol is unavailable.";
inline constexpr std::string_view kNoLongerInResults = "This symbol is no longer in the search results.";
inline constexpr std::string_view kUnknownAction = "This Symbols action is unavailable.";
inline constexpr std::string_view kSearchUpdating = "The Symbols search is still updating.";
inline constexpr std::string_view kInsertionRunning = "The previous cursor insertion is still running.";
inline constexpr std::string_view kNotOnPage = "This symbol is no longer on the page.";
inline constexpr std::string_view kSymbolCatalogueUnavailable = "The symbol catalogue is unavailable.";
inline constexpr std::string_view kInsertionExhausted = "Symbol insertion identity space exhausted.";
inline constexpr std::string_view kNotAdmitted = "This glyph is not in the admitted catalogue.";
inline constexpr std::string_view kPreferencesUnavailable = "Symbols preferences are unavailable.";
inline constexpr std::string_view kInsertionNotSettled =
    "The cursor insertion has not settled. Keep the app open to confirm its outcome before retrying.";
inline constexpr auto kFlushDeadline = std::chrono::seconds(5);
inline constexpr auto kObserveWait = std::chrono::seconds(5);

// The one event of the panel: insert `text` (the toned glyph) at the external caret.
struct SymbolInsertionRequest {
  std::string text;
  std::string glyph;
  std::uint64_t insertion_id = 0;
};

struct InsertionOutcome {
  enum class Kind : std::uint8_t { Inserted, Copied, Failed };
  Kind kind = Kind::Failed;
  std::string text;
  // Inserted: the input events sent. Failed: whether the destination may have changed.
  std::uint64_t events = 0;
  bool uncertain = false;
  friend bool operator==(const InsertionOutcome&, const InsertionOutcome&) = default;
};

class SymbolsPanel {
 public:
  static constexpr std::string_view kTypeName = "halvo::symbols::SymbolsPanel";
  using Cx = glaze::Context<SymbolsPanel>;
  using Error = std::optional<std::string>;

  // `query_field` is the panel's own search field, whose text is the query.
  static SymbolsPanel create(std::filesystem::path state_root, glaze::Entity<input::TextInput> query_field, Cx& cx,
                             CatalogueSource source = {});

  // ---- load and search
  void start_load(Cx& cx);
  void set_query(std::string_view text, Cx& cx);
  void refresh_results(Cx& cx);

  // ---- actions
  Error handle_named_action(std::string_view action, Cx& cx);
  Error insert_symbol(std::uint64_t position, Cx& cx);
  void settle_insertion(std::uint64_t insertion_id, InsertionOutcome outcome, Cx& cx);
  // A key of the grid ("left", "right", "up", "down", "home", "end", "pageup", "pagedown",
  // "enter"); true when it was used.
  bool navigate(std::string_view key, Cx& cx);
  // Escape: closes an open menu; false when none was open.
  bool close_menus(Cx& cx);
  void set_presentation(bool dropdown, Cx& cx);
  void set_viewport(double width, double height, Cx& cx);
  std::optional<std::string> status_message() const;
  // The quit step: refuses while an insertion is unsettled, else flushes the writer.
  std::function<Status()> begin_shutdown(Cx& cx);
  // A refused quit makes the panel usable again.
  void resume(Cx& cx);

  // A tone sample of the compact presentation: shown at once, not saved.
  void preview_tone(std::uint8_t tone, Cx& cx);
  // The columns and rows of the page the keys and the paging move over.
  std::pair<std::uint32_t, std::uint32_t> page_layout() const;

  // Starts the load on its first call. `field` is drawn in the header of the full presentation.
  glaze::AnyElement render(glaze::Window& window, std::optional<glaze::AnyElement> field, Cx& cx);
  glaze::AnyElement render(glaze::Window& window, Cx& cx) { return render(window, std::nullopt, cx); }

  // ---- state read by the view, the workspace and the state receipt
  const SymbolsPreferences& preferences() const { return preferences_; }
  const std::string& query() const { return query_; }
  const SharedResults& results() const { return results_; }
  const SharedCatalogue& catalogue() const { return catalogue_; }
  std::uint64_t selected() const { return selected_; }
  std::optional<std::size_t> selected_index() const;
  bool loading() const { return load_task_.has_value(); }
  bool searching() const { return searching_; }
  bool closing() const { return closing_; }
  bool dropdown() const { return dropdown_; }
  std::uint64_t revision() const { return revision_; }
  std::uint64_t search_generation() const { return generation_; }  // kept for tests: the owner reads the member itself
  const std::optional<std::string>& message() const { return message_; }
  // Kept for tests: the owner reads the member itself.
  const std::optional<std::string>& action_error() const { return action_error_; }
  const std::optional<InsertionOutcome>& outcome() const { return outcome_; }
  const std::string& outcome_glyph() const { return outcome_glyph_; }
  std::optional<std::uint64_t> insertion_in_flight() const { return insertion_in_flight_; }
  bool category_menu_open() const { return category_menu_open_; }
  bool tone_menu_open() const { return tone_menu_open_; }
  // Preference changes not yet written, and the last revision the writer confirmed.
  bool preferences_need_flush() const;
  // The last preferences write failed and nothing newer is on its way, rather than a write still
  // queued or running.
  bool preferences_write_refused() const;
  // The last quit was held only by that refused write: when its answer was an insertion not yet
  // settled (answered before the flush), it was not, even if the insertion has settled since.
  bool quit_refused_by_write() const { return !quit_answered_unsettled_ && preferences_write_refused(); }
  std::uint64_t preferences_committed() const;
  std::pair<double, double> viewport() const { return viewport_; }
  const glaze::Entity<input::TextInput>& query_field() const { return query_field_; }
  // The compact bar's field, which stands for the search field while the panel shows as the
  // picker below it: the grid keys are taken in either.
  void set_bar_field(glaze::Entity<input::TextInput> field) { bar_field_ = std::move(field); }
  // The field of the two that holds `focus`, if either does.
  const glaze::Entity<input::TextInput>* focused_field(std::optional<glaze::FocusId> focus, const glaze::App& app) const;
  const glaze::FocusHandle& focus_handle() const { return focus_; }
  // The focus handle of the control drawn under `id`; a handle lives while its control is
  // drawn, so only the controls of the last frame keep one.
  glaze::FocusHandle control_focus(const std::string& id, Cx& cx);
  void end_control_frame() { control_focus_ = std::exchange(drawn_focus_, {}); }
  // Whether `focus` is one of the drawn controls: Enter there is the control's, not the grid's.
  bool control_has_focus(std::optional<glaze::FocusId> focus) const;
  void set_action_error(Error error, Cx& cx);
  // The window's semantic capture: the panel's buttons, categories, tones and tiles are
  // published into it from the next frame.
  void set_semantic_scene(semantic::SemanticSceneHandle scene) { semantic_scene_ = std::move(scene); }
  const semantic::SemanticSceneHandle& semantic_scene() const { return semantic_scene_; }
  // A press from assistive technology on the control drawn under `id` in the last captured
  // frame runs that control's action, as a click does; one no longer drawn, or drawn disabled,
  // is refused.
  Error perform_control_accessibility_action(std::string_view id, const accessibility::ActionRequest& request, Cx& cx);

  bool dark = true;
  std::uint8_t palette = 1;

 private:
  SymbolsPanel(std::filesystem::path root, glaze::Entity<input::TextInput> field, glaze::FocusHandle focus,
               CatalogueSource source);
  Error save_preferences(Cx& cx);
  void observe_writer(Cx& cx);
  void apply_load(Result<LoadedSymbols> loaded, Cx& cx);
  std::size_t result_count() const { return results_ ? results_->size() : 0; }
  std::uint64_t last_index() const { return result_count() == 0 ? 0 : result_count() - 1; }

  SymbolsPreferences preferences_;
  std::string query_;
  std::optional<std::filesystem::path> private_root_;
  CatalogueSource source_;
  std::optional<std::string> message_;
  std::optional<glaze::Task<void>> search_task_;
  std::optional<glaze::Task<void>> load_task_;
  SharedResults results_ = std::make_shared<const std::vector<SymbolEntry>>();
  SharedCatalogue catalogue_;
  PreferencesWriter writer_;
  std::optional<PreferencesWriter::Worker::Status> writer_status_;
  std::optional<glaze::Task<void>> observer_task_;
  std::uint64_t selected_ = 0;
  std::uint64_t generation_ = 0;
  std::uint64_t request_counter_ = 0;
  std::uint64_t revision_ = 0;
  bool searching_ = false;
  bool closing_ = false;
  bool dropdown_ = false;
  bool category_menu_open_ = false;
  bool tone_menu_open_ = false;
  std::pair<double, double> viewport_{0, 0};
  std::uint64_t last_insertion_id_ = 0;
  std::optional<std::uint64_t> insertion_in_flight_;
  bool quit_answered_unsettled_ = false;
  std::optional<InsertionOutcome> outcome_;
  std::string outcome_glyph_;
  std::string pending_glyph_;
  std::optional<std::string> action_error_;
  std::optional<std::string> persistence_error_;
  glaze::Entity<input::TextInput> query_field_;
  std::optional<glaze::Entity<input::TextInput>> bar_field_;
  glaze::FocusHandle focus_;
  std::map<std::string, glaze::FocusHandle> control_focus_, drawn_focus_;
  std::vector<glaze::Subscription> subscriptions_;
  semantic::SemanticSceneHandle semantic_scene_;
};

inline constexpr double kCompactTile = 38;
inline constexpr double kCompactGap = 4;
inline constexpr std::size_t kCompactMaxTiles = 120;
// The compact picker's rows of 38-pixel tiles inside its padding and tone row (at most 120).
std::pair<std::uint32_t, std::uint32_t> compact_layout(double width, double height);

glaze::Entity<SymbolsPanel> new_symbols_panel(glaze::App& app, std::filesystem::path state_root,
                                              glaze::Entity<input::TextInput> query_field, CatalogueSource source = {});

}  // namespace halvo::symbols
