#pragma once
// The Calculator viewer's panel: what the user types is evaluated off the interface thread
// (only the latest evaluation survives), a currency expression may start one refresh of the
// euro reference rates, copied results are remembered in a short history saved one entry at a
// time, and every control is a named action carrying the identity of what it was drawn for, so
// a button drawn for an older result or history never acts on newer data.
//
//   auto panel = app.new_entity<CalculatorPanel>([](auto& cx) { return CalculatorPanel::create({}, cx); });
//   // in an update of the panel:
//   panel.apply_load(calculator::load_calculator(root), cx);     // the start-up load's result
//   panel.set_expression("10 usd to eur", cx);
//   auto refused = panel.handle_named_action("copy:3", cx);

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/calculator/calculator.h"
#include "domain/calculator/history_entry.h"
#include "foundation/result.h"
#include "glaze/app/context.h"
#include "glaze/app/task.h"
#include "glaze/keymap/focus.h"
#include "glaze/window/element.h"
#include "glaze/window/window.h"
#include "platform/calculator_rates/calculator_store.h"
#include "platform/calculator_rates/rate_snapshot.h"
#include "ui/input/text_input.h"
#include "ui/semantic_scene/semantic_scene.h"

namespace halvo::calculator {

inline constexpr std::string_view kNoResultReady = "No calculated result is ready.";
inline constexpr std::string_view kActionUnavailable = "This calculation action is unavailable.";
inline constexpr std::string_view kHistoryChanged = "Calculation history has changed.";
inline constexpr std::string_view kCalculationUnavailable = "This calculation is unavailable.";
inline constexpr std::string_view kCopyFailed = "Could not copy result.";
inline constexpr std::string_view kCopiedWithoutHistory = "Result copied. Calculation history is unavailable.";
inline constexpr std::string_view kHistoryStillSaving = "History is still saving. This result was copied.";
inline constexpr std::string_view kCalculating = "Calculating\u2026";
inline constexpr std::string_view kUpdatingRates = "Updating rates\u2026";

inline constexpr std::size_t kMaxPendingHistorySaves = 200;
inline constexpr std::chrono::seconds kRefreshThrottle{60};
inline constexpr float kEmptyPanelHeight = 64;
inline constexpr float kOpenPanelHeight = 384;

// True when the expression holds nothing but white space: there is nothing to evaluate.
bool blank_expression(std::string_view text);

// The "Copy" hint beside a result: read on the result's terracotta tint and, once a history
// entry is chosen, on the plain surface.
glaze::Hsla copy_hint_colour(bool dark, std::uint8_t palette);

// Emitted when the height the panel asks for changes, so its host can resize.
struct CalculatorHeightChanged {
  float height = 0;
};

// One control as the view draws it; `action` is the named action without the "calculator:" prefix.
struct CalculatorControl {
  std::string element_id;
  std::string label;
  std::string action;
  bool disabled = false;
  friend bool operator==(const CalculatorControl&, const CalculatorControl&) = default;
};

struct CalculatorOptions {
  // One evaluation (blocking, on a worker): the domain's query rules by default, at the current UTC time.
  std::function<std::optional<CalculatorAnswer>(const std::string&, const ExchangeRateTable&)> evaluate;
  // One refresh (blocking, on a worker): the bank's feed, stored in the calculator's store by default.
  std::function<Result<RateSnapshot>(const CalculatorStore&)> refresh;
  std::function<std::int64_t()> unix_now;                                 // for the rates' freshness
  std::function<std::chrono::steady_clock::time_point()> monotonic_now;  // for the refresh throttle
};

class CalculatorPanel {
 public:
  static CalculatorPanel create(CalculatorOptions options, glaze::Context<CalculatorPanel>& cx);

  glaze::AnyElement render(glaze::Window& window, glaze::Context<CalculatorPanel>& cx);

  // The start-up load's result, delivered once.
  void apply_load(Result<CalculatorLoad> load, glaze::Context<CalculatorPanel>& cx);

  // Replaces the field's text and updates the panel as for any new expression (also when the
  // text is unchanged).
  void set_expression(std::string_view text, glaze::Context<CalculatorPanel>& cx);
  // Empties the field through the same path, so the panel updates as for a new expression.
  void clear_calculator_input(glaze::Context<CalculatorPanel>& cx) { set_expression("", cx); }
  // Every change of the field's text.
  void expression_changed(std::string text, glaze::Context<CalculatorPanel>& cx);
  // Enter in the field: copies the selected history entry's result, or the current result
  // (recording it in the history).
  void on_expression_submitted(glaze::Context<CalculatorPanel>& cx);
  // "copy:<result>", "history:<revision>:<position>" or "reuse:<revision>:<position>"; the
  // refusal's sentence.
  std::optional<std::string> handle_named_action(std::string_view action, glaze::Context<CalculatorPanel>& cx);
  // Up (false) or Down (true) through the history rows shown.
  void move_selection(bool down, glaze::Context<CalculatorPanel>& cx);
  void focus_input(glaze::Window& window, glaze::Context<CalculatorPanel>& cx);

  void set_display(bool dark, std::uint8_t palette, glaze::Context<CalculatorPanel>& cx);
  void set_semantic_scene(semantic::SemanticSceneHandle scene) { scene_ = std::move(scene); }

  // The controls as drawn now, in order: the result, then each shown entry and its reuse button.
  std::vector<CalculatorControl> controls() const;
  // The positions of the history entries the expression's filter shows, in history order.
  std::vector<std::size_t> shown_history() const;
  // The rates line under a currency expression ("ECB reference rates · <date>[ · saved]").
  std::optional<std::string> rates_line() const;
  bool copyable() const;
  float preferred_height() const;

  bool loaded() const { return loaded_; }
  const glaze::Entity<input::TextInput>& input() const { return input_; }
  const std::string& expression() const { return expression_; }
  const std::optional<CalculatorAnswer>& outcome() const { return outcome_; }
  // Kept for tests: the owner reads the member itself.
  std::uint64_t result_identity() const { return result_identity_; }
  std::uint64_t revision() const { return revision_; }
  bool evaluating() const { return evaluating_; }  // kept for tests: the owner reads the member itself
  const std::optional<RateSnapshot>& rates() const { return rates_; }
  // Kept for tests: the owner reads the member itself.
  const std::optional<std::string>& rate_error() const { return rate_error_; }
  bool refreshing() const { return refresh_task_.has_value(); }
  const std::vector<HistoryEntry>& history() const { return history_; }
  std::optional<std::size_t> selected() const { return selected_; }
  const std::optional<std::string>& status() const { return status_; }
  // Kept for tests: the owner reads the member itself.
  const std::optional<std::string>& copy_status() const { return copy_status_; }
  bool history_store_open() const { return store_ != nullptr; }
  // Kept for tests: the owner reads the member itself.
  std::size_t pending_history_saves() const { return pending_saves_.size(); }
  // A history save runs or waits: quitting now would cut it off.
  bool history_saving() const { return save_task_.has_value() || (store_ && !pending_saves_.empty()); }

  // An input method is composing in one of its fields.
  bool composing(const glaze::App& app) const;

 private:
  CalculatorPanel() = default;
  void schedule_evaluation(glaze::Context<CalculatorPanel>& cx);
  void consider_refresh(glaze::Context<CalculatorPanel>& cx);
  bool copy_current_result(glaze::Context<CalculatorPanel>& cx);
  bool copy_to_clipboard(const std::string& text, std::string_view label, glaze::Context<CalculatorPanel>& cx);
  void pump_history_saves(glaze::Context<CalculatorPanel>& cx);
  void advance_revision();
  glaze::FocusHandle focus_handle(const std::string& element_id, glaze::Context<CalculatorPanel>& cx);
  glaze::AnyElement control(const CalculatorControl& control, glaze::AnyElement body, bool highlighted,
                            glaze::Context<CalculatorPanel>& cx);

  CalculatorOptions options_;
  glaze::Entity<input::TextInput> input_;
  bool loaded_ = false;
  std::string expression_;
  std::optional<CalculatorAnswer> outcome_;
  std::uint64_t result_identity_ = 0;
  std::uint64_t evaluation_generation_ = 0;
  std::uint64_t revision_ = 0;
  bool evaluating_ = false;
  std::optional<glaze::Task<void>> evaluation_task_;
  std::optional<RateSnapshot> rates_;
  std::optional<std::string> rate_error_;
  std::optional<std::chrono::steady_clock::time_point> last_refresh_attempt_;
  std::optional<glaze::Task<void>> refresh_task_;
  std::shared_ptr<CalculatorStore> store_;
  bool history_unavailable_ = false;
  std::vector<HistoryEntry> history_;
  std::optional<std::size_t> selected_;
  std::deque<SaveRequest> pending_saves_;
  std::optional<glaze::Task<void>> save_task_;
  std::optional<std::string> status_;       // the history's state, or what a copy could not record
  std::optional<std::string> copy_status_;  // the last copy
  bool focus_wanted_ = false;
  bool dark_ = true;
  std::uint8_t palette_ = 1;
  std::map<std::string, glaze::FocusHandle> focus_map_;
  semantic::SemanticSceneHandle scene_;
};

}  // namespace halvo::calculator
