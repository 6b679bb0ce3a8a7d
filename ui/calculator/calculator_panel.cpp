/*
 * Runs the calculator's state: each change of the expression starts a background evaluation and,
 * for a currency expression, perhaps a rate refresh; copying a result queues it for the history.
 * Workers receive copies or a shared store, and their answers return through a weak handle to the
 * panel, where the members are changed. Three counters guard against stale data:
 * evaluation_generation_ drops superseded answers, while result_identity_ and revision_ are
 * written into the action strings by controls() and checked again by handle_named_action.
 * Refreshes and history saves need the store that apply_load delivers; evaluation works without
 * it.
 */
#include "ui/calculator/calculator_panel.h"

#include <charconv>
#include <limits>

#include <fmt/format.h>

#include "foundation/utf8.h"
#include "domain/calculator/date_arithmetic.h"
#include "platform/calculator_rates/rate_feed.h"
#include "platform/multi_tool/multi_tool.h"
#include "ui/calculator/declined_expression.h"
#include "ui/clipboard/copy_verified.h"

namespace halvo::calculator {

using glaze::Context;
using Cx = Context<CalculatorPanel>;
using Field = input::TextInput;

namespace {


std::string ascii_lower(std::string_view text) { return ascii_lowercase(text); }

std::optional<std::uint64_t> unsigned_decimal(std::string_view text) {
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be a number: "12x" stops early, "+1" and an empty text do not parse, and a
  // value beyond 64 bits reports an error. All of them give nullopt.
  if (text.empty() || error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

void advance(std::uint64_t& counter) {
  // Stops at the maximum instead of wrapping to 0, so a counter never falls back to a smaller
  // value that an old action or task may still carry.
  if (counter != std::numeric_limits<std::uint64_t>::max()) ++counter;
}

// The evaluation's "now": the current UTC date and time.
LocalDateTime utc_now() {
  // The clock is read once, so that the date and the time of day belong to the same moment even
  // around midnight.
  const auto now = std::chrono::system_clock::now();
  const auto day = std::chrono::floor<std::chrono::days>(now);
  return {std::chrono::year_month_day(day), std::chrono::duration_cast<std::chrono::nanoseconds>(now - day),
          std::chrono::seconds(0)};
}

std::int64_t system_unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

CalculatorPanel CalculatorPanel::create(CalculatorOptions options, Cx& cx) {
  CalculatorPanel panel;
  // Only functions the caller left empty are filled in, so a caller can replace one, such as the
  // clock, and keep the other defaults.
  if (!options.evaluate)
    options.evaluate = [](const std::string& expression, const ExchangeRateTable& table) {
      return std::optional<CalculatorAnswer>(evaluate_or_explain(expression, table, utc_now()));
    };
  if (!options.refresh) {
    // The feed is looked up once, when the panel is created, and every default refresh reuses it.
    options.refresh = [feed = configured_rate_feed()](const CalculatorStore& store) { return refresh_rates(store, feed); };
  }
  if (!options.unix_now) options.unix_now = system_unix_now;
  if (!options.monotonic_now) options.monotonic_now = [] { return std::chrono::steady_clock::now(); };
  panel.options_ = std::move(options);
  panel.input_ = cx.app().new_entity<Field>([&](Context<Field>& fcx) {
    auto field = Field::create("Calculator", fcx);
    field.make_tab_stop(fcx);
    return field;
  });
  cx.subscribe<input::InputChanged>(panel.input_, [](CalculatorPanel& p, const auto&, const input::InputChanged& changed,
                                                     Cx& pcx) { p.expression_changed(changed.text, pcx); })
      .detach();
  cx.subscribe<input::InputSubmitted>(panel.input_, [](CalculatorPanel& p, const auto&, const input::InputSubmitted&,
                                                       Cx& pcx) { p.on_expression_submitted(pcx); })
      .detach();
  return panel;
}

bool CalculatorPanel::composing(const glaze::App& app) const { return input_.read(app).is_composing(); }

void CalculatorPanel::advance_revision() { advance(revision_); }

// Depends on nothing but whether the expression is blank, so the height takes one of two values,
// 64 or 384.
float CalculatorPanel::preferred_height() const { return blank_expression(expression_) ? kEmptyPanelHeight : kOpenPanelHeight; }

void CalculatorPanel::set_display(bool dark, std::uint8_t palette, Cx& cx) {
  if (dark == dark_ && palette == palette_) return;
  dark_ = dark;
  palette_ = palette;
  input_.update(cx.app(), [&](Field& f, Context<Field>& fcx) { f.set_display_flags(dark, palette, fcx); });
}

void CalculatorPanel::apply_load(Result<CalculatorLoad> load, Cx& cx) {
  loaded_ = true;
  if (!load) {
    // With no store, refreshes and saves return early, and history_unavailable_ lets a later copy
    // say that it was not recorded.
    history_.clear();
    store_.reset();
    history_unavailable_ = true;
    status_ = load.error().message;
    cx.notify();
    return;
  }
  history_ = std::move(load->history);
  store_ = std::move(load->store);
  history_unavailable_ = false;
  if (auto* snapshot = std::get_if<RateSnapshot>(&load->rates)) rates_ = std::move(*snapshot);
  else if (auto* message = std::get_if<std::string>(&load->rates)) rate_error_ = std::move(*message);
  // The history was replaced, so positions in actions drawn before the load must no longer be
  // accepted.
  advance_revision();
  // The user may have typed before the load finished. The expression is evaluated again with the
  // loaded rates, a refresh that lacked a store can start, and copies queued in the meantime are
  // saved.
  schedule_evaluation(cx);
  consider_refresh(cx);
  pump_history_saves(cx);
  cx.notify();
}

void CalculatorPanel::set_expression(std::string_view text, Cx& cx) {
  input_.update(cx.app(), [&](Field& f, Context<Field>& fcx) { f.set_text(text, fcx); });
  // Reads the text back from the field, so that expression_ holds what the field kept rather than
  // what was passed in.
  expression_changed(std::string(input_.read(cx.app()).text()), cx);
}

void CalculatorPanel::expression_changed(std::string text, Cx& cx) {
  // Must be taken before expression_ changes. The event goes out only between blank and not blank:
  // from "1" to "12" the height stays 384 and nothing is emitted.
  const float before = preferred_height();
  expression_ = std::move(text);
  copy_status_.reset();
  // selected_ is a position in history_, and the new text filters the rows, so the chosen entry
  // might no longer be shown.
  selected_.reset();
  advance_revision();
  schedule_evaluation(cx);
  consider_refresh(cx);
  if (preferred_height() != before) cx.emit(CalculatorHeightChanged{preferred_height()});
  cx.notify();
}

void CalculatorPanel::schedule_evaluation(Cx& cx) {
  // Comes before the blank check, so that clearing the field also makes an answer still on its way
  // too old to be accepted.
  advance(evaluation_generation_);
  const std::uint64_t generation = evaluation_generation_;
  outcome_.reset();
  evaluation_task_.reset();
  if (blank_expression(expression_)) {
    evaluating_ = false;
    return;
  }
  evaluating_ = true;
  // The table is built here and moved into the job with a copy of the expression, so the worker
  // does not read the panel while the user goes on typing.
  ExchangeRateTable table = rates_ ? currency_table(*rates_) : ExchangeRateTable{};
  auto job = cx.app().background_executor().spawn(
      [evaluate = options_.evaluate, expression = expression_, table = std::move(table)] { return evaluate(expression, table); });
  auto finish = [job = std::move(job), generation](glaze::WeakEntity<CalculatorPanel> weak,
                                                   glaze::AsyncApp app) mutable -> glaze::Future<void> {
    auto answer = co_await std::move(job);
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](CalculatorPanel& p, Cx& pcx) {
        if (p.evaluation_generation_ != generation) return;  // a newer expression superseded it
        p.outcome_ = std::move(answer);
        // A new identity makes a "copy:<n>" action drawn for the previous result stop matching.
        advance(p.result_identity_);
        p.evaluating_ = false;
        p.evaluation_task_.reset();
        pcx.notify();
      });
    });
  };
  evaluation_task_ = cx.spawn(std::move(finish));
}

// Starts a refresh only if the expression mentions a currency, none is running, the rates are
// missing or stale, the last attempt is old enough and there is a store. Called on each change of
// the expression and after the load, so most of the work is in returning early.
void CalculatorPanel::consider_refresh(Cx& cx) {
  if (!multi_tool::mentions_currency(expression_)) return;
  if (refresh_task_) return;
  if (rates_ && rates_fresh(*rates_, options_.unix_now())) return;
  const auto now = options_.monotonic_now();
  // A failed attempt counts too: after one at 0 s, a change at 30 s starts nothing, and one at 60
  // s may try again.
  if (last_refresh_attempt_ && now - *last_refresh_attempt_ < kRefreshThrottle) return;
  // Tested before the attempt is recorded, so that a call made before the load does not use up the
  // 60 seconds.
  if (!store_) return;
  last_refresh_attempt_ = now;
  rate_error_.reset();
  // The job holds its own shared pointer, which keeps the store alive even if the panel lets go of
  // it meanwhile.
  auto job = cx.app().background_executor().spawn([refresh = options_.refresh, store = store_] { return refresh(*store); });
  auto finish = [job = std::move(job)](glaze::WeakEntity<CalculatorPanel> weak, glaze::AsyncApp app) mutable -> glaze::Future<void> {
    auto refreshed = co_await std::move(job);
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](CalculatorPanel& p, Cx& pcx) {
        p.refresh_task_.reset();
        if (refreshed) {
          p.rates_ = std::move(*refreshed);
          p.rate_error_.reset();
          // The answer on show was worked out with the old rates, or with none, so it is evaluated
          // again.
          p.schedule_evaluation(pcx);
        } else {
          // Earlier rates stay in place after a failure, and the panel goes on calculating with
          // them.
          p.rate_error_ = refreshed.error().message;
        }
        pcx.notify();
      });
    });
  };
  refresh_task_ = cx.spawn(std::move(finish));
}

bool CalculatorPanel::copyable() const {
  // An outcome can be present and still not be copyable: one that carries an error text or has
  // nothing to copy is shown but disabled.
  return outcome_ && !outcome_->error_text && !outcome_->copy_text.empty();
}

bool CalculatorPanel::copy_to_clipboard(const std::string& text, std::string_view label, Cx& cx) {
  const bool copied = clipboard::copy_verified(cx.app().platform(), text);
  copy_status_ = copied ? fmt::format("Copied {}", label) : std::string(kCopyFailed);
  cx.notify();
  return copied;
}

// Returns whether the clipboard got the text. Trouble with the history only changes status_,
// because the copy itself has already succeeded by then.
bool CalculatorPanel::copy_current_result(Cx& cx) {
  if (evaluating_ || composing(cx.app()) || !copyable()) return false;
  const std::string text = outcome_->copy_text;
  if (!copy_to_clipboard(text, text, cx)) return false;
  // Both conditions matter: before the load there is no store but history is not yet known to be
  // unavailable, so the copy is queued and apply_load saves it later.
  if (!store_ && history_unavailable_) {
    status_ = std::string(kCopiedWithoutHistory);
  } else if (pending_saves_.size() >= kMaxPendingHistorySaves) {
    status_ = std::string(kHistoryStillSaving);
  } else {
    // Pairs the result with the expression it was evaluated from, taken from the outcome and not
    // from the field.
    pending_saves_.push_back(SaveRequest{outcome_->expression, text});
    pump_history_saves(cx);
  }
  return true;
}

void CalculatorPanel::pump_history_saves(Cx& cx) {
  // One save runs at a time and in the order of copying, since each successful one replaces the
  // whole of history_ with the list it returns.
  if (save_task_ || !store_ || pending_saves_.empty()) return;
  SaveRequest request = std::move(pending_saves_.front());
  pending_saves_.pop_front();
  auto job = cx.app().background_executor().spawn(
      [store = store_, request = std::move(request)] { return save_history_entry(*store, request); });
  auto finish = [job = std::move(job)](glaze::WeakEntity<CalculatorPanel> weak, glaze::AsyncApp app) mutable -> glaze::Future<void> {
    auto saved = co_await std::move(job);
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](CalculatorPanel& p, Cx& pcx) {
        // Must be cleared before the pump below, which returns at once while save_task_ is set.
        p.save_task_.reset();
        if (saved) {
          p.history_ = std::move(*saved);
          // Positions may have shifted with the new list, so drawn history actions and the
          // selection are both invalidated.
          p.advance_revision();
          p.selected_.reset();
          p.status_.reset();
        } else {
          p.status_ = saved.error().message;
        }
        // Runs after a failure as well, so one failed save does not hold up those waiting behind
        // it. The failed request has left the queue and is not tried again.
        p.pump_history_saves(pcx);
        pcx.notify();
      });
    });
  };
  save_task_ = cx.spawn(std::move(finish));
}

// Returns nullopt when the action was carried out, otherwise the sentence to show.
std::optional<std::string> CalculatorPanel::handle_named_action(std::string_view action, Cx& cx) {
  // Only the current identity matches. With result 3 on show, "copy:2" goes on to the split below,
  // has two parts instead of three, and is refused as unavailable.
  if (action == fmt::format("copy:{}", result_identity_)) {
    if (!copy_current_result(cx)) return std::string(kNoResultReady);
    return std::nullopt;
  }
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t colon = action.find(':', start);
    // Empty parts are kept, so "history::0" splits into three with an empty middle and is refused
    // by the check that follows.
    parts.push_back(action.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  if (parts.size() != 3 || parts[0].empty() || parts[1].empty() || parts[2].empty())
    return std::string(kActionUnavailable);
  const auto revision = unsigned_decimal(parts[1]);
  // Compared before the position is used: at revision 5, "reuse:4:0" is refused even though
  // position 0 exists, because it may now be another entry.
  if (!revision || *revision != revision_) return std::string(kHistoryChanged);
  const auto position = unsigned_decimal(parts[2]);
  if (!position || *position >= history_.size()) return std::string(kCalculationUnavailable);
  const HistoryEntry entry = history_[*position];
  if (parts[0] == "history") {
    if (!copy_to_clipboard(entry.result, entry.result, cx)) return std::string(kCopyFailed);
    return std::nullopt;
  }
  if (parts[0] == "reuse") {
    // This advances revision_ through expression_changed, so the rows must be drawn again before
    // another of their actions is accepted.
    set_expression(entry.expression, cx);
    focus_wanted_ = true;
    cx.notify();
    return std::nullopt;
  }
  return std::string(kActionUnavailable);
}

void CalculatorPanel::on_expression_submitted(Cx& cx) {
  // While an input method is composing, Enter belongs to the composition and must not copy
  // anything.
  if (composing(cx.app())) return;
  // A chosen history row takes precedence over the current result. Its text is copied without
  // being recorded in the history again.
  if (selected_ && *selected_ < history_.size()) {
    const std::string result = history_[*selected_].result;
    (void)copy_to_clipboard(result, result, cx);
    return;
  }
  if (evaluating_ && !blank_expression(expression_)) {
    // Enter before the background answer came: the current expression is evaluated now, so
    // what is copied is what was typed.
    evaluation_task_.reset();
    // Makes the background answer to this same expression outdated, so it cannot replace the
    // outcome computed here or change its identity after the copy.
    advance(evaluation_generation_);
    ExchangeRateTable table = rates_ ? currency_table(*rates_) : ExchangeRateTable{};
    // Runs on the calling thread, which waits until the evaluation is done.
    outcome_ = options_.evaluate(expression_, table);
    advance(result_identity_);
    evaluating_ = false;
  }
  (void)copy_current_result(cx);
  cx.notify();
}

// Matches the expression as a substring of either side of an entry, ignoring ASCII case: "usd"
// finds "10 USD to EUR". The results are positions in history_, not row numbers, and selected_ and
// the action strings use the same positions.
std::vector<std::size_t> CalculatorPanel::shown_history() const {
  const std::string filter = ascii_lower(expression_);
  std::vector<std::size_t> shown;
  for (std::size_t i = 0; i < history_.size(); ++i) {
    if (filter.empty() || ascii_lower(history_[i].expression).find(filter) != std::string::npos ||
        ascii_lower(history_[i].result).find(filter) != std::string::npos)
      shown.push_back(i);
  }
  return shown;
}

// Moves by shown rows but stores history positions. With rows 0, 3 and 7 shown and 3 selected,
// down selects 7 and then stays there; up from 0 selects nothing, which returns Enter to the
// current result.
void CalculatorPanel::move_selection(bool down, Cx& cx) {
  const auto shown = shown_history();
  std::optional<std::size_t> index;
  if (selected_)
    for (std::size_t i = 0; i < shown.size(); ++i)
      if (shown[i] == *selected_) index = i;
  if (down) {
    // A found index means shown is not empty, so size() - 1 cannot wrap.
    if (index) selected_ = shown[std::min(*index + 1, shown.size() - 1)];
    else selected_ = shown.empty() ? std::nullopt : std::optional<std::size_t>(shown.front());
  } else {
    selected_ = index && *index > 0 ? std::optional<std::size_t>(shown[*index - 1]) : std::nullopt;
  }
  cx.notify();
}

std::optional<std::string> CalculatorPanel::rates_line() const {
  if (!rates_) return std::nullopt;
  const bool saved = !rates_fresh(*rates_, options_.unix_now());
  return fmt::format("ECB reference rates \u00b7 {}{}", rates_->reference_date, saved ? " \u00b7 saved" : "");
}

std::vector<CalculatorControl> CalculatorPanel::controls() const {
  std::vector<CalculatorControl> out;
  // Needed because an empty filter matches the whole history; without it an empty field would list
  // every entry.
  if (blank_expression(expression_)) return out;
  if (outcome_) {
    const bool can_copy = copyable();
    out.push_back({"calculator.result", can_copy ? outcome_->display_text + ". Copy result" : outcome_->display_text,
                   fmt::format("copy:{}", result_identity_), !can_copy});
  }
  for (std::size_t position : shown_history()) {
    const HistoryEntry& entry = history_[position];
    // The element id carries only the position, while the action also carries the revision: entry
    // 2 at revision 7 gives "calculator.history.2" and "history:7:2".
    out.push_back({fmt::format("calculator.history.{}", position),
                   fmt::format("{} equals {}. Copy result", entry.expression, entry.result),
                   fmt::format("history:{}:{}", revision_, position), false});
    out.push_back({fmt::format("calculator.reuse.{}", position), fmt::format("Use {}", entry.expression),
                   fmt::format("reuse:{}:{}", revision_, position), false});
  }
  return out;
}

bool blank_expression(std::string_view text) {
  // Counts ASCII white space only, so a no-break space is content and gets evaluated. An empty
  // text is blank.
  return text.find_first_not_of(" \t\r\n\v\f") == std::string_view::npos;
}

}  // namespace halvo::calculator
