// The calculator panel with its evaluation, rate refresh and clock handed to the test, over a
// real private store: which evaluation survives, when the rates refresh, the named actions and
// their identities, the verified copy, the history saves, and the view's controls and keys.

#include "ui/calculator/calculator_panel.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "glaze/elements/div.h"
#include "testing/glaze/memory_atlas.h"
#include "testing/glaze/window_fixture.h"
#include "testing/temp_dir.h"

namespace halvo::calculator {
namespace {
namespace calculator_panel_test {

using glaze::App;
using glaze::Context;
using Cx = Context<CalculatorPanel>;
using namespace std::chrono_literals;

constexpr std::int64_t kNow = 1'800'000'000;

// USD at 1.25 is the value the evaluation hook records, so a test can tell an evaluation with
// these rates from one without any. `at` is the fetch time in Unix seconds.
RateSnapshot snapshot_fetched(std::int64_t at, std::string date = "2026-12-16") {
  return RateSnapshot{{{"EUR", 1.0}, {"USD", 1.25}}, std::move(date), at};
}

// SetUp leaves the panel unloaded, so a test chooses whether to call load() first, later or not at
// all. The hooks capture the fixture and read its members at each call; changing a clock or the
// refresh failure takes effect on the next use.
class CalculatorPanelTest : public ::testing::Test, public glaze::test::WindowTest {
 protected:
  void SetUp() override {
    CalculatorOptions options;
    options.evaluate = [this](const std::string& expression, const ExchangeRateTable& table) -> std::optional<CalculatorAnswer> {
      // Each evaluation is logged with the USD rate it was given, 0.0 standing for a table without
      // one.
      evaluated_.push_back({expression, table.rates.contains("USD") ? table.rates.at("USD") : 0.0});
      // The prefix picks the answer: "bad" gives an error, "word" gives no answer, and anything
      // else gives its own text after an equals sign, so "1+1" shows "=1+1".
      if (expression.starts_with("bad")) return CalculatorAnswer::error(expression, "Invalid expression.");
      if (expression.starts_with("word")) return std::nullopt;
      return CalculatorAnswer::result(expression, "=" + expression);
    };
    options.refresh = [this](const CalculatorStore&) -> Result<RateSnapshot> {
      // Counted before the failure check, so failed attempts are included in the total.
      ++refreshes_;
      if (refresh_failure_) return fail(*refresh_failure_);
      // The date is a day later than the default of snapshot_fetched, which tells refreshed rates
      // from held ones.
      return snapshot_fetched(unix_, "2026-12-17");
    };
    // The two clocks move separately: Unix time decides how old a snapshot is, monotonic time how
    // soon another refresh may start.
    options.unix_now = [this] { return unix_; };
    options.monotonic_now = [this] { return monotonic_; };
    with([&](App& app) {
      panel_ = app.new_entity<CalculatorPanel>([&](Cx& cx) { return CalculatorPanel::create(std::move(options), cx); });
      recorder_ = app.new_entity<Recorder>([&](Context<Recorder>& cx) {
        Recorder r;
        r.subscription = cx.subscribe<CalculatorHeightChanged>(
            panel_, [this](Recorder&, auto, const CalculatorHeightChanged& e, auto&) { heights_.push_back(e.height); });
        return r;
      });
    });
  }

  // Runs `f` inside a panel update, then drains the dispatcher, so background evaluations,
  // refreshes and saves are finished on return. A state that exists only in between, such as
  // evaluating(), has to be checked inside `f`. The result is held in a variable across the drain,
  // so `f` must return a value; hence the `return 0` in callers.
  template <typename F>
  decltype(auto) on_panel(F&& f) {
    auto out = with([&](App& app) { return panel_.update(app, [&](CalculatorPanel& p, Cx& cx) { return f(p, cx); }); });
    platform->dispatcher()->run_until_parked();
    return out;
  }
  // The start-up load over the test's store, with `history` saved in it first.
  void load(std::optional<RateSnapshot> rates = std::nullopt, std::vector<HistoryEntry> history = {}) {
    // The history goes through the real encoder and store, and this store handle is gone before
    // load_calculator opens the same directory.
    if (!history.empty()) {
      auto store = private_storage::PrivateStore::open(dir_ / "Calculator", kMaxStoreFileBytes);
      ASSERT_TRUE(store);
      ASSERT_TRUE(private_storage::write_private(*store, kHistoryFile, encode_history(history).value()));
    }
    auto loaded = load_calculator(dir_.path());
    ASSERT_TRUE(loaded) << loaded.error().message;
    // This also holds for the default empty history, so a test that has already saved entries
    // cannot call load() without naming them.
    ASSERT_EQ(loaded->history, history);
    // Rates are put straight into the loaded value, not written to disk. Without an argument,
    // whatever the load found is kept.
    if (rates) loaded->rates = *rates;
    on_panel([&](CalculatorPanel& p, Cx& cx) {
      p.apply_load(std::move(*loaded), cx);
      return 0;
    });
  }
  void type(std::string_view text) {
    on_panel([&](CalculatorPanel& p, Cx& cx) {
      p.set_expression(text, cx);
      return 0;
    });
  }
  // Returns the refusal text, or nullopt when the action was carried out.
  std::optional<std::string> act(const std::string& action) {
    return on_panel([&](CalculatorPanel& p, Cx& cx) { return p.handle_named_action(action, cx); });
  }
  const CalculatorPanel& panel() {
    return with([&](App& app) -> const CalculatorPanel& { return panel_.read(app); });
  }
  // Built from the identity at the moment of the call. Keep the string across a change of
  // expression to get a stale action.
  std::string copy_action() { return fmt::format("copy:{}", panel().result_identity()); }
  std::optional<std::string> clipboard() {
    auto item = platform->read_from_clipboard();
    return item ? item->text() : std::nullopt;
  }

  halvo::testing::TempDir dir_;
  glaze::Entity<CalculatorPanel> panel_;
  struct Recorder {
    glaze::Subscription subscription;
  };
  glaze::Entity<Recorder> recorder_;
  std::vector<std::pair<std::string, double>> evaluated_;
  std::vector<float> heights_;
  int refreshes_ = 0;
  std::optional<std::string> refresh_failure_;
  std::int64_t unix_ = kNow;
  std::chrono::steady_clock::time_point monotonic_ = std::chrono::steady_clock::time_point(1000h);
};

TEST_F(CalculatorPanelTest, OnlyTheLatestEvaluationSurvives) {
  load();
  // Both changes happen in one update, before the dispatcher runs, so the evaluation of "1" is
  // still pending when "12" replaces it.
  on_panel([](CalculatorPanel& p, Cx& cx) {
    p.expression_changed("1", cx);
    p.expression_changed("12", cx);
    EXPECT_TRUE(p.evaluating());
    return 0;
  });
  ASSERT_TRUE(panel().outcome());
  EXPECT_EQ(panel().outcome()->expression, "12");
  EXPECT_FALSE(panel().evaluating());

  // White space alone counts as blank: the old outcome goes and no evaluation is left running.
  type("   ");
  EXPECT_FALSE(panel().outcome());
  EXPECT_FALSE(panel().evaluating());
  // The panel asks to grow with an expression and to shrink back without one.
  EXPECT_EQ(heights_, (std::vector<float>{kOpenPanelHeight, kEmptyPanelHeight}));
}

TEST_F(CalculatorPanelTest, ACurrencyExpressionRefreshesAtMostOncePerMinute) {
  load();
  // Plain arithmetic names no currency, so it starts no refresh even though no rates are held.
  type("100 + 5");
  EXPECT_EQ(refreshes_, 0);
  refresh_failure_ = "Exchange rates could not refresh.";
  type("10 usd to eur");
  EXPECT_EQ(refreshes_, 1);
  EXPECT_EQ(panel().rate_error(), refresh_failure_);
  EXPECT_FALSE(panel().rates());
  // 59 seconds after the attempt is too early; the further second below makes exactly 60, which is
  // enough.
  monotonic_ += 59s;
  type("$5");
  EXPECT_EQ(refreshes_, 1);  // within the minute, even after a failure
  monotonic_ += 1s;
  refresh_failure_.reset();
  type("5 gbp to usd");
  EXPECT_EQ(refreshes_, 2);
  EXPECT_FALSE(panel().rate_error());
  ASSERT_TRUE(panel().rates());
  EXPECT_EQ(panel().rates()->reference_date, "2026-12-17");
  // The current expression was evaluated again with the new rates.
  ASSERT_FALSE(evaluated_.empty());
  // The rate of 1.25 proves the point: the evaluation made before the refresh had no table to draw
  // on and would have logged 0.0.
  EXPECT_EQ(evaluated_.back(), (std::pair<std::string, double>{"5 gbp to usd", 1.25}));
}

// The limit is one day. At 86,399 seconds the snapshot is still fresh, at 86,400 it is stale, and
// an age of -5, a fetch time in the future, is treated as stale too. After the failed refresh the
// line keeps the old date and gains "saved".
TEST_F(CalculatorPanelTest, HeldRatesRefreshOnlyOnceStale) {
  const struct {
    std::int64_t age_seconds;
    int refreshes;
    const char* line;
  } cases[] = {
      {86'399, 0, "ECB reference rates \u00b7 2026-12-16"},
      {86'400, 1, "ECB reference rates \u00b7 2026-12-16 \u00b7 saved"},
      {-5, 1, "ECB reference rates \u00b7 2026-12-16 \u00b7 saved"},
  };
  for (const auto& c : cases) {
    refreshes_ = 0;
    // Moves past the one-minute spacing, so a refresh in one case cannot hold back the next.
    monotonic_ += 1h;
    refresh_failure_ = "offline";  // the held snapshot stays in use
    load(snapshot_fetched(kNow - c.age_seconds));
    // Each round types the same expression, so the field is emptied first to make it a change
    // again.
    type("");
    type("20 eur to usd");
    EXPECT_EQ(refreshes_, c.refreshes) << c.age_seconds;
    ASSERT_TRUE(panel().rates()) << c.age_seconds;
    EXPECT_EQ(panel().rates_line(), c.line) << c.age_seconds;
  }
}

// An action such as "history:5:1" carries a verb, the revision it was drawn at and an entry index.
// A wrong number of parts, an empty part or an unknown verb makes it unavailable; a revision that
// differs or is no number means the history changed; an index that is no number or is past the
// end, here 2 with two entries, means there is no such calculation.
TEST_F(CalculatorPanelTest, NamedActionsCarryWhatTheyWereDrawnFor) {
  load(std::nullopt, {{"1+1", "2"}, {"2+2", "4"}});
  type("3*3");
  // Both are taken now so that they are out of date once the expression changes below.
  const std::string old_copy = copy_action();
  const std::uint64_t revision = panel().revision();
  const struct {
    std::string action;
    std::optional<std::string_view> refusal;
  } cases[] = {
      {"history", kActionUnavailable},
      {fmt::format("history:{}", revision), kActionUnavailable},
      {fmt::format("history:{}:1:2", revision), kActionUnavailable},
      {fmt::format("history::1"), kActionUnavailable},
      {fmt::format("history:{}:x", revision), kCalculationUnavailable},
      {fmt::format("history:{}:2", revision), kCalculationUnavailable},
      {"history:seven:1", kHistoryChanged},
      {fmt::format("history:{}:1", revision + 1), kHistoryChanged},
      {fmt::format("erase:{}:1", revision), kActionUnavailable},
      {fmt::format("history:{}:1", revision), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(act(c.action), c.refusal) << c.action;
  // Only the last case was accepted, and entry 1 is 2+2 with the result 4.
  EXPECT_EQ(clipboard(), "4");
  EXPECT_EQ(panel().copy_status(), "Copied 4");

  type("3*4");
  // A copy drawn for the earlier result is no copy of this one; a history row drawn before
  // the expression changed is stale.
  EXPECT_EQ(act(old_copy), std::string(kActionUnavailable));
  EXPECT_EQ(act(fmt::format("history:{}:1", revision)), std::string(kHistoryChanged));

  // Entry 0 is put back as the expression. The panel, the input field and the outcome must all
  // agree on it, which the next checks confirm one by one.
  EXPECT_EQ(act(fmt::format("reuse:{}:0", panel().revision())), std::nullopt);
  EXPECT_EQ(panel().expression(), "1+1");
  EXPECT_EQ(with([&](App& app) { return std::string(panel_.read(app).input().read(app).text()); }), "1+1");
  ASSERT_TRUE(panel().outcome());
  EXPECT_EQ(panel().outcome()->expression, "1+1");
}

TEST_F(CalculatorPanelTest, CopiesAreVerifiedAndSavedInOrder) {
  load();
  for (const char* expression : {"1+1", "2+2", "3+3"}) {
    type(expression);
    ASSERT_EQ(act(copy_action()), std::nullopt) << expression;
  }
  // Newest first, and the saved result is the display text, equals sign included.
  EXPECT_EQ(panel().history(), (std::vector<HistoryEntry>{{"3+3", "=3+3"}, {"2+2", "=2+2"}, {"1+1", "=1+1"}}));
  EXPECT_FALSE(panel().history_saving());
  // Read again from disk, so this checks what was written and not just what the panel holds in
  // memory.
  auto reloaded = load_calculator(dir_.path());
  ASSERT_TRUE(reloaded);
  EXPECT_EQ(reloaded->history, panel().history());

  // An error is no result to copy, nor is a field that is still composing.
  type("bad 1");
  EXPECT_EQ(act(copy_action()), std::string(kNoResultReady));

  // A clipboard owner that rewrites what it is given: nothing is reported copied or saved.
  platform->clipboard_owner = [](glaze::ClipboardItem) {
    return std::optional(glaze::ClipboardItem{{glaze::ClipboardString{"rewritten", std::nullopt}}});
  };
  type("4+4");
  // The two routes report the same failure differently: copying the result returns kNoResultReady
  // and leaves kCopyFailed in the copy status, while copying a history entry returns kCopyFailed
  // itself.
  EXPECT_EQ(act(copy_action()), std::string(kNoResultReady));
  EXPECT_EQ(panel().copy_status(), std::string(kCopyFailed));
  EXPECT_EQ(act(fmt::format("history:{}:0", panel().revision())), std::string(kCopyFailed));
  // Still the three entries from the start of the test; the failed copy of 4+4 added none.
  EXPECT_EQ(panel().history().size(), 3u);
}

TEST_F(CalculatorPanelTest, CopyingBeforeTheLoadQueuesAtMostTwoHundredSaves) {
  // Nothing has been loaded yet, so there is no store to save to and each copy leaves its save
  // waiting.
  type("6*7");
  for (int i = 0; i < 200; ++i) ASSERT_EQ(act(copy_action()), std::nullopt);
  EXPECT_EQ(panel().pending_history_saves(), 200u);
  EXPECT_FALSE(panel().status());
  // The 201st copy still reaches the clipboard and is not refused; only the status tells that the
  // history is behind.
  EXPECT_EQ(act(copy_action()), std::nullopt);
  EXPECT_EQ(panel().status(), std::string(kHistoryStillSaving));
  EXPECT_EQ(clipboard(), "=6*7");
  // The load opens the store and the queue drains into one entry.
  load();
  // All 200 waiting saves were for the same calculation, so they end as one entry and not as
  // duplicates.
  EXPECT_EQ(panel().pending_history_saves(), 0u);
  EXPECT_EQ(panel().history(), (std::vector<HistoryEntry>{{"6*7", "=6*7"}}));
}

TEST_F(CalculatorPanelTest, AFailedLoadKeepsCopyingWithoutHistory) {
  on_panel([](CalculatorPanel& p, Cx& cx) {
    p.apply_load(fail(std::string(kHistoryInvalid)), cx);
    return 0;
  });
  // A failed load still counts as loaded. Copies therefore stop waiting for a store: they go to
  // the clipboard, and the status says that no history was kept.
  EXPECT_TRUE(panel().loaded());
  EXPECT_EQ(panel().status(), std::string(kHistoryInvalid));
  type("2^10");
  EXPECT_EQ(act(copy_action()), std::nullopt);
  EXPECT_EQ(panel().status(), std::string(kCopiedWithoutHistory));
  EXPECT_EQ(clipboard(), "=2^10");
  EXPECT_FALSE(panel().history_saving());
}

TEST_F(CalculatorPanelTest, EnterCopiesTheSelectedEntryOrTheCurrentResult) {
  // The filter "eur" matches the first and third entries, ignoring case, and skips "2 usd". Two
  // steps down thus go to index 0 and then to index 2, whose result is 5.
  load(std::nullopt, {{"eur 1", "1 EUR"}, {"2 usd", "3"}, {"4 EUR", "5"}});
  type("eur");
  on_panel([](CalculatorPanel& p, Cx& cx) {
    p.move_selection(true, cx);
    p.move_selection(true, cx);
    p.on_expression_submitted(cx);
    return 0;
  });
  EXPECT_EQ(clipboard(), "5");
  // Copying an entry that is already in the history adds nothing and starts no save.
  EXPECT_TRUE(panel().history().size() == 3u && !panel().history_saving());

  // Without a selection Enter copies and records the current result.
  on_panel([](CalculatorPanel& p, Cx& cx) {
    // Changing the expression also drops the earlier selection, so Enter now applies to the
    // current result.
    p.expression_changed("7+1", cx);
    p.on_expression_submitted(cx);  // before the background answer: evaluated on the spot
    return 0;
  });
  EXPECT_EQ(clipboard(), "=7+1");
  EXPECT_EQ(panel().history().front(), (HistoryEntry{"7+1", "=7+1"}));
}

// Ids and actions use the position in the whole history, so after "2+2" is filtered out the
// controls are numbered 0 and 2. Each shown entry gives its copy control first and its reuse
// control second, the order render relies on.
TEST_F(CalculatorPanelTest, TheControlsAsDrawnFollowTheFilter) {
  load(std::nullopt, {{"10 EUR to usd", "12.50 USD"}, {"2+2", "4"}, {"5 usd to eur", "4.00 EUR"}});
  type("eur");
  const std::uint64_t r = panel().revision();
  const std::uint64_t id = panel().result_identity();
  EXPECT_EQ(panel().controls(),
            (std::vector<CalculatorControl>{
                {"calculator.result", "=eur. Copy result", fmt::format("copy:{}", id), false},
                {"calculator.history.0", "10 EUR to usd equals 12.50 USD. Copy result", fmt::format("history:{}:0", r), false},
                {"calculator.reuse.0", "Use 10 EUR to usd", fmt::format("reuse:{}:0", r), false},
                {"calculator.history.2", "5 usd to eur equals 4.00 EUR. Copy result", fmt::format("history:{}:2", r), false},
                {"calculator.reuse.2", "Use 5 usd to eur", fmt::format("reuse:{}:2", r), false},
            }));
  // An error keeps its place as the first control, but disabled, and its label is the message
  // without the offer to copy.
  type("bad");
  ASSERT_FALSE(panel().controls().empty());
  EXPECT_EQ(panel().controls()[0],
            (CalculatorControl{"calculator.result", "Invalid expression.", copy_action(), true}));
  // A blank expression gives no controls at all, though the history still has entries.
  type("  ");
  EXPECT_TRUE(panel().controls().empty());
}

TEST_F(CalculatorPanelTest, UpAndDownMoveThroughTheShownEntries) {
  load(std::nullopt, {{"1 eur", "a"}, {"2", "b"}, {"3 eur", "c"}, {"4 eur", "d"}});
  type("eur");
  const struct {
    bool down;
    // Index 1 does not match "eur" and is stepped over. Down stays on the last match, 3; Up from
    // the first match clears the selection, and Up without a selection changes nothing.
    std::optional<std::size_t> selected;
  } steps[] = {{true, 0}, {true, 2}, {true, 3}, {true, 3}, {false, 2}, {false, 0}, {false, std::nullopt}, {false, std::nullopt}};
  for (const auto& step : steps) {
    on_panel([&](CalculatorPanel& p, Cx& cx) {
      p.move_selection(step.down, cx);
      return 0;
    });
    EXPECT_EQ(panel().selected(), step.selected);
  }
}

// The view in a window: Up and Down are taken before the focused field sees them, unless a
// modifier is held.
class CalculatorViewTest : public CalculatorPanelTest {
 protected:
  // The base set-up comes first because it creates panel_, which the window's root then shows. The
  // atlas is in place before the window opens, and the closing frame draws the tree that key
  // events are sent through.
  void SetUp() override {
    CalculatorPanelTest::SetUp();
    platform->window_atlas = std::make_shared<glaze::testing::MemoryAtlas>();
    open([this](glaze::Window&, App&) { return glaze::into_any_element(glaze::div().size_full().child(panel_)); });
    // With the input focused, a key passes the panel's root on its way to the field, the path this
    // test is about.
    update_window([&](glaze::Window& w, App& app) {
      panel_.update(app, [&](CalculatorPanel& p, Cx& cx) { p.focus_input(w, cx); });
    });
    frame();
  }
  void frame() {
    with([](App& app) { app.refresh_windows(); });
    native->simulate_frame_request();
  }
  // Draining and drawing after each key means the next one meets a tree that reflects the new
  // selection.
  void press(std::string key, glaze::Modifiers mods = {}) {
    native->simulate_input(glaze::KeyDownEvent{{mods, std::move(key), std::nullopt}});
    platform->dispatcher()->run_until_parked();
    frame();
  }
};

TEST_F(CalculatorViewTest, TheArrowsReachTheSelectionBeforeTheField) {
  load(std::nullopt, {{"1 eur", "a"}, {"2 eur", "b"}});
  type("eur");
  // type() changes the panel but draws nothing, so a frame is needed before keys are sent.
  frame();
  press("down");
  EXPECT_EQ(panel().selected(), 0u);
  press("down");
  EXPECT_EQ(panel().selected(), 1u);
  glaze::Modifiers shift;
  shift.shift = true;
  // With Shift held the panel leaves the key alone, so the selection stays at 1; the plain Up that
  // follows moves it to 0.
  press("up", shift);
  EXPECT_EQ(panel().selected(), 1u);
  press("up");
  EXPECT_EQ(panel().selected(), 0u);
  press("up");
  EXPECT_EQ(panel().selected(), std::nullopt);
}

}  // namespace calculator_panel_test
}  // namespace
}  // namespace halvo::calculator
