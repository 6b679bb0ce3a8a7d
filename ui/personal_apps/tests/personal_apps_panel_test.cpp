// The Personal Apps screen over a stand-in account service: which controls are enabled when,
// the saved copy shown at once and refreshed, stale rows refused, cancelling, and the claim of
// an opened app handed to the workspace.
#include "ui/personal_apps/personal_apps_panel.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <fmt/format.h>

#include "glaze/elements/div.h"
#include "testing/glaze/memory_atlas.h"
#include "testing/glaze/window_fixture.h"
#include "testing/temp_dir.h"

namespace halvo::ui::personal_apps {
namespace {
namespace personal_apps_panel_test {

using glaze::App;
using glaze::Context;
using Cx = Context<PersonalAppsPanel>;

const std::string kId = "67e55044-10b1-426f-9247-bb680e5fe0c8";
const std::string kOtherId = "00000000-0000-4000-8000-000000000001";

pa::PersonalApp app_of(const std::string& id, std::string name, std::string description = "") {
  return {id, std::move(name), std::move(description), "v3", "2026-12-01", "/apps/" + id, true};
}

Binding account() { return {"https://apps.test", "ns-1", "acct-1", "binding-1"}; }

class PersonalApps : public ::testing::Test, public glaze::test::WindowTest {
 protected:
  void SetUp() override {
    PersonalAppsOptions options;
    options.cache_directory = cache_;
    options.fetch = [this](const Binding& b, const pa::CancelWatch&) -> Result<pa::Catalog> {
      ++fetches_;
      fetched_for_ = b;
      if (fetch_error_) return fail(*fetch_error_);
      return pa::Catalog{remote_};
    };
    options.claim = [this](const Binding& b, const pa::AppPage& page, const pa::CancelWatch&) -> Result<native_page::PortalClaim> {
      claimed_.push_back(page);
      return native_page::PortalClaim{page, b.origin, b.account_id, b.binding, 1e10, std::string(43, 's')};
    };
    with([&](App& app) {
      panel_ = app.new_entity<PersonalAppsPanel>([&](Cx& cx) { return PersonalAppsPanel(std::move(options), cx); });
      recorder_ = app.new_entity<Recorder>([&](Context<Recorder>& cx) {
        Recorder r;
        r.subscription = cx.subscribe<PersonalAppsEvent>(
            panel_, [this](Recorder&, auto, const PersonalAppsEvent& e, auto&) { events_.push_back(e); });
        return r;
      });
    });
  }
  template <typename F>
  decltype(auto) in_panel(F&& f) {
    return with([&](App& app) { return panel_.update(app, [&](PersonalAppsPanel& p, Cx& cx) { return f(p, cx); }); });
  }
  std::optional<std::string> act(std::string_view name) {
    return in_panel([&](PersonalAppsPanel& p, Cx& cx) { return p.handle_named_action(name, cx); });
  }
  void settle() { platform->dispatcher()->run_until_parked(); }
  const PersonalAppsPanel& panel() {
    return with([&](App& app) -> const PersonalAppsPanel& { return panel_.read(app); });
  }
  // Which of the five toolbar buttons are enabled, in order.
  std::vector<bool> enabled() {
    std::vector<bool> out;
    for (const auto& c : panel().toolbar()) out.push_back(!c.disabled);
    return out;
  }
  void save(const pa::Inventory& inventory) {
    auto store = pa::open_catalogue_store(cache_);
    ASSERT_TRUE(store) << store.error().message;
    ASSERT_TRUE(private_storage::write_private(*store, pa::inventory_entry_name(inventory.origin, inventory.ns),
                                               *pa::encode_inventory(inventory)));
  }
  std::optional<pa::Inventory> saved(const Binding& b) {
    auto store = pa::open_catalogue_store(cache_);
    if (!store) return std::nullopt;
    auto bytes = private_store::read_private_data(*store, pa::inventory_entry_name(b.origin, b.ns));
    if (!bytes || !*bytes) return std::nullopt;
    auto inventory = pa::decode_inventory((*bytes)->view());
    if (!inventory) return std::nullopt;
    return *inventory;
  }

  halvo::testing::TempDir dir_;
  std::string cache_ = dir_ / "PersonalApps";
  glaze::Entity<PersonalAppsPanel> panel_;
  struct Recorder {
    glaze::Subscription subscription;
  };
  glaze::Entity<Recorder> recorder_;
  std::vector<PersonalAppsEvent> events_;
  std::vector<pa::PersonalApp> remote_ = {app_of(kId, "Planner", "Plans the week"), app_of(kOtherId, "Ledger")};
  std::optional<std::string> fetch_error_;
  std::optional<Binding> fetched_for_;
  int fetches_ = 0;
  std::vector<pa::AppPage> claimed_;
};

TEST(PersonalAppsInventory, EntryNamesAndTheSavedRecord) {
  const std::string name = pa::inventory_entry_name("https://apps.test", "ns");
  EXPECT_EQ(name.size(), 69u);
  EXPECT_TRUE(name.ends_with(".json"));
  EXPECT_EQ(name, pa::inventory_entry_name("https://apps.test", "ns"));
  EXPECT_NE(pa::inventory_entry_name("a", "b"), pa::inventory_entry_name("b", "a"));
  // SHA-256 of "a\nb".
  EXPECT_EQ(pa::inventory_entry_name("a", "b"), "7e18f737311b2dc3b2f269dd78396b0351f14fb66efa879f768cb23181883c78.json")
      << "checked against sha256sum";
  auto encoded = pa::encode_inventory({"https://apps.test", "ns", {app_of(kId, "Planner")}});
  ASSERT_TRUE(encoded);
  auto decoded = pa::decode_inventory(*encoded);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->apps.at(0), app_of(kId, "Planner"));
  for (std::string bad : {R"({"origin":"o","apps":[]})", R"({"origin":"o","namespace":"n","apps":[],"apps":[]})"})
    EXPECT_FALSE(pa::decode_inventory(bad)) << bad;
}

TEST_F(PersonalApps, ControlsAreEnabledByAccountOperationAndSelection) {
  in_panel([](PersonalAppsPanel& p, Cx& cx) { p.set_visible(true, cx); });
  // Signed out: only Back.
  EXPECT_EQ(enabled(), (std::vector<bool>{true, false, false, false, false}));
  EXPECT_EQ(panel().status(), kSignIn);
  EXPECT_EQ(act("refresh"), kSignInToRefresh);
  EXPECT_EQ(act("create"), kSignInToOpen);
  EXPECT_EQ(act("open"), kSelectFirst);
  EXPECT_EQ(act("cancel"), kNothingRunning);
  EXPECT_EQ(act("bogus"), kUnknownControl);
  EXPECT_EQ(panel().status(), kUnknownControl);

  // Bound: the saved copy loads first; while it runs only Back and Cancel are enabled.
  in_panel([](PersonalAppsPanel& p, Cx& cx) { p.bind(account(), cx); });
  EXPECT_EQ(panel().status(), kLoadingSaved);
  EXPECT_EQ(panel().operation(), PersonalAppsPanel::Operation::load);
  EXPECT_EQ(enabled(), (std::vector<bool>{true, false, true, false, false}));
  EXPECT_EQ(act("refresh"), kWaitForOperation);
  settle();
  // Nothing saved yet, then the refresh that follows it.
  EXPECT_EQ(fetches_, 1);
  EXPECT_EQ(fetched_for_, account());
  EXPECT_EQ(panel().status(), "Catalog refreshed. 2 apps.");
  EXPECT_EQ(enabled(), (std::vector<bool>{true, true, false, true, false}));
  EXPECT_EQ(panel().detail(), "");
  // The refreshed list was saved for this account.
  auto copy = saved(account());
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->apps.size(), 2u);

  const auto rows = panel().row_controls();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].element_id, "personal-apps.app." + kId);
  EXPECT_EQ(rows[0].label, "Planner");
  EXPECT_EQ(act(rows[0].action), std::nullopt);
  EXPECT_EQ(panel().selected(), kId);
  EXPECT_EQ(enabled(), (std::vector<bool>{true, true, false, true, true}));
  EXPECT_EQ(panel().detail(), "Planner\nPlans the week\nVersion v3 \u00b7 2026-12-01");

  // Hidden, nothing is taken.
  in_panel([](PersonalAppsPanel& p, Cx& cx) { p.set_visible(false, cx); });
  EXPECT_EQ(act("back"), kNotVisible);
  EXPECT_TRUE(events_.size() == 1 && std::holds_alternative<BindingChanged>(events_[0].event));
}

TEST_F(PersonalApps, TheSavedCopyOfAnotherAccountIsRefusedAndStaleRowsToo) {
  // Saved under this account's entry, but naming another namespace.
  pa::Inventory foreign{"https://apps.test", "ns-2", {app_of(kId, "Planner")}};
  auto store = pa::open_catalogue_store(cache_);
  ASSERT_TRUE(store);
  ASSERT_TRUE(private_storage::write_private(*store, pa::inventory_entry_name("https://apps.test", "ns-1"),
                                             *pa::encode_inventory(foreign)));
  in_panel([](PersonalAppsPanel& p, Cx& cx) {
    p.set_visible(true, cx);
    p.bind(account(), cx);
  });
  settle();
  EXPECT_EQ(panel().status(), kInventoryForeign);
  EXPECT_TRUE(panel().apps().empty());
  EXPECT_EQ(fetches_, 0);

  // A good saved copy shows at once; a row drawn before a cancel carries the old generation.
  save({"https://apps.test", "ns-1", {app_of(kOtherId, "Ledger")}});
  in_panel([](PersonalAppsPanel& p, Cx& cx) { p.bind(std::nullopt, cx); });
  in_panel([](PersonalAppsPanel& p, Cx& cx) { p.bind(account(), cx); });
  // The saved copy shows, and the refresh it starts brings the account's two apps.
  settle();
  ASSERT_EQ(panel().apps().size(), 2u) << panel().status();
  const std::string old_row = panel().row_controls().at(0).action;
  ASSERT_TRUE(panel().operation() == PersonalAppsPanel::Operation::none);
  ASSERT_FALSE(act("refresh"));
  EXPECT_EQ(act("cancel"), std::nullopt);
  EXPECT_EQ(panel().status(), kCancelled);
  settle();
  EXPECT_EQ(panel().status(), kCancelled) << "a cancelled refresh's result was applied";
  EXPECT_EQ(act(old_row), kStaleRow);
  EXPECT_FALSE(panel().selected());
  const std::string current = panel().row_controls().at(0).action;
  EXPECT_EQ(act(current), std::nullopt);
  for (std::string bad : {std::string("select:x:") + kId, std::string("select:"), std::string("select:") +
                              std::to_string(panel().generation()) + ":" + std::string(36, 'f')})
    EXPECT_EQ(act(bad), kStaleRow) << bad;
}

TEST_F(PersonalApps, CancellingARefreshKeepsTheSavedList) {
  save({"https://apps.test", "ns-1", {app_of(kId, "Planner")}});
  in_panel([](PersonalAppsPanel& p, Cx& cx) {
    p.set_visible(true, cx);
    p.bind(account(), cx);
  });
  settle();
  EXPECT_EQ(panel().status(), "Catalog refreshed. 2 apps.");
  fetch_error_ = "Your apps could not be refreshed. Saved apps are still available.";
  ASSERT_FALSE(act("refresh"));
  settle();
  EXPECT_EQ(panel().status(), *fetch_error_);
  EXPECT_EQ(panel().apps().size(), 2u) << "a failed refresh emptied the list";
  // Cancelled before its job ran: the job sees the raised flag and its result is dropped.
  fetch_error_.reset();
  remote_.clear();
  const int before = fetches_;
  ASSERT_FALSE(act("refresh"));
  EXPECT_EQ(act("cancel"), std::nullopt);
  settle();
  EXPECT_EQ(fetches_, before);
  EXPECT_EQ(panel().status(), kCancelled);
  EXPECT_EQ(panel().apps().size(), 2u);
}

TEST_F(PersonalApps, OpeningHandsTheClaimToTheWorkspaceOnce) {
  in_panel([](PersonalAppsPanel& p, Cx& cx) {
    p.set_visible(true, cx);
    p.bind(account(), cx);
  });
  settle();
  ASSERT_EQ(act("select:" + std::to_string(panel().generation()) + ":" + kId), std::nullopt);
  ASSERT_EQ(act("open"), std::nullopt);
  EXPECT_EQ(panel().status(), kPreparing);
  EXPECT_EQ(act("open"), kWaitToOpen);
  EXPECT_EQ(act("create"), kWaitToOpen);
  EXPECT_EQ(enabled(), (std::vector<bool>{true, false, true, false, false}));
  settle();
  ASSERT_EQ(claimed_.size(), 1u);
  ASSERT_TRUE(std::holds_alternative<pa::App>(claimed_[0]));
  EXPECT_EQ(std::get<pa::App>(claimed_[0]).id, kId);
  const OpenPrivatePage* opened = nullptr;
  for (const auto& e : events_)
    if (const auto* o = std::get_if<OpenPrivatePage>(&e.event)) opened = o;
  ASSERT_TRUE(opened);
  ASSERT_TRUE(opened->claim);
  EXPECT_EQ(opened->claim->account_id, "acct-1");
  EXPECT_EQ(panel().opening(), opened->request);
  // A report for another request is ignored; the right one ends the opening and refreshes.
  const int before = fetches_;
  in_panel([&](PersonalAppsPanel& p, Cx& cx) { p.finish_open(opened->request + 1, {}, cx); });
  EXPECT_EQ(panel().opening(), opened->request);
  in_panel([&](PersonalAppsPanel& p, Cx& cx) { p.finish_open(opened->request, {}, cx); });
  EXPECT_FALSE(panel().opening());
  settle();
  EXPECT_EQ(fetches_, before + 1);

  // A refused page is the status; cancelling an outstanding opening tells the workspace.
  ASSERT_EQ(act("create"), std::nullopt);
  settle();
  ASSERT_TRUE(panel().opening());
  const std::uint64_t request = *panel().opening();
  EXPECT_EQ(act("cancel"), std::nullopt);
  ASSERT_TRUE(std::holds_alternative<CancelOpen>(events_.back().event));
  EXPECT_EQ(std::get<CancelOpen>(events_.back().event).request, request);
  in_panel([&](PersonalAppsPanel& p, Cx& cx) { p.finish_open(request, fail("late"), cx); });
  EXPECT_EQ(panel().status(), kCancelled);
}

TEST_F(PersonalApps, TheSearchKeepsAppsWhoseNameAndDescriptionHoldEveryWord) {
  remote_ = {app_of(kId, "Planner", "Plans the Week"), app_of(kOtherId, "Ledger", "Keeps accounts")};
  in_panel([](PersonalAppsPanel& p, Cx& cx) {
    p.set_visible(true, cx);
    p.bind(account(), cx);
  });
  settle();
  struct Case {
    std::string query;
    std::vector<std::size_t> rows;
  };
  const std::vector<Case> cases = {
      {"", {0, 1}}, {"  ", {0, 1}}, {"WEEK plan", {0}}, {"r the", {0}}, {"ledger\u2003keeps", {1}}, {"e", {0, 1}}, {"x", {}},
  };
  for (const auto& c : cases) {
    in_panel([&](PersonalAppsPanel& p, Cx& cx) { p.search_changed(c.query, cx); });
    EXPECT_EQ(panel().rows(), c.rows) << c.query;
  }
}

// The search field's every change is the query: its whole text, typed or emptied, with a redraw;
// the status and the list stay as they were.
TEST_F(PersonalApps, TheSearchFieldSetsTheQueryToItsWholeText) {
  remote_ = {app_of(kId, "Planner", "Plans the Week"), app_of(kOtherId, "Ledger", "Keeps accounts")};
  in_panel([](PersonalAppsPanel& p, Cx& cx) {
    p.set_visible(true, cx);
    p.bind(account(), cx);
  });
  settle();
  const std::string status = panel().status();
  int redraws = 0;
  auto watch = with([&](App& app) {
    return app.new_entity<Recorder>([&](Context<Recorder>& cx) {
      Recorder r;
      r.subscription = cx.observe(panel_, [&](Recorder&, auto, auto&) { ++redraws; });
      return r;
    });
  });
  const glaze::Entity<input::TextInput> field = panel().search_field();
  const auto type = [&](std::string_view text) {
    with([&](App& app) {
      // As typed: the field's whole (ASCII) text replaced by an edit.
      field.update(app, [&](input::TextInput& f, Context<input::TextInput>& fcx) {
        f.replace_text_in_range(glaze::Utf16Range{0, f.text().size()}, text, fcx);
      });
    });
    settle();
  };
  type("ledger");
  EXPECT_EQ(panel().query(), "ledger");
  EXPECT_EQ(panel().rows(), (std::vector<std::size_t>{1}));
  EXPECT_GT(redraws, 0);
  const int after_typing = redraws;
  type("");
  EXPECT_EQ(panel().query(), "");
  EXPECT_EQ(panel().rows(), (std::vector<std::size_t>{0, 1})) << "an empty query shows every app";
  EXPECT_GT(redraws, after_typing);
  EXPECT_EQ(panel().status(), status);
  EXPECT_EQ(panel().apps().size(), 2u);
  with([&](App& app) { EXPECT_EQ(std::string(field.read(app).placeholder()), std::string(kSearchPrompt)); });
  (void)watch;
}

// Dropping the panel while its refresh job waits to run tells the job it is cancelled first, so
// it ends without asking the account service.
TEST_F(PersonalApps, ReleasingThePanelCancelsARefreshInFlight) {
  PersonalAppsOptions options;
  options.cache_directory = cache_;
  int fetches = 0;
  options.fetch = [&](const Binding&, const pa::CancelWatch&) -> Result<pa::Catalog> {
    ++fetches;
    return pa::Catalog{remote_};
  };
  std::optional<glaze::Entity<PersonalAppsPanel>> doomed;
  with([&](App& app) {
    doomed = app.new_entity<PersonalAppsPanel>([&](Cx& cx) { return PersonalAppsPanel(std::move(options), cx); });
    doomed->update(app, [](PersonalAppsPanel& p, Cx& cx) {
      p.set_visible(true, cx);
      p.bind(account(), cx);
    });
  });
  settle();
  ASSERT_EQ(fetches, 1);
  with([&](App& app) {
    EXPECT_EQ(doomed->update(app, [](PersonalAppsPanel& p, Cx& cx) { return p.handle_named_action("refresh", cx); }),
              std::nullopt);
    doomed.reset();
  });
  // The framework releases a dropped panel when the next update ends.
  in_panel([](PersonalAppsPanel&, Cx&) { return 0; });
  settle();
  EXPECT_EQ(fetches, 1) << "the refresh was not told it was cancelled";
}

// Enter and Space on a focused control run its action; a refusal becomes the message and the
// key stops there. A disabled control, or another key, leaves the key to the view around it.
TEST_F(PersonalApps, KeysOnAFocusedControlActOnlyWhenItIsEnabled) {
  std::vector<std::string> reached;
  auto entity = panel_;
  platform->window_atlas = std::make_shared<glaze::testing::MemoryAtlas>();
  open([entity, &reached](glaze::Window&, App&) {
    return glaze::into_any_element(glaze::div().size_full().child(glaze::into_any_element(entity)).on_key_down(
        [&reached](const glaze::KeyDownEvent& e, glaze::DispatchPhase phase, glaze::Window&, App&) {
          if (phase == glaze::DispatchPhase::Bubble) reached.push_back(e.keystroke.key);
        }));
  });
  const auto draw = [&] {
    settle();
    native->simulate_frame_request();
  };
  draw();
  // Signed out, Refresh is disabled; Back is enabled, refused while hidden and emitted once shown.
  const struct {
    bool shown;
    const char* control;
    const char* key;
    bool passes_on;
    std::string_view status;
    std::size_t events;
  } cases[] = {
      {false, "personal-apps.refresh", "enter", true, kSignIn, 0},
      {false, "personal-apps.back", "a", true, kSignIn, 0},
      {false, "personal-apps.back", "enter", false, kNotVisible, 0},
      {true, "personal-apps.refresh", "space", true, kNotVisible, 0},
      {true, "personal-apps.back", "space", false, kNotVisible, 1},
  };
  for (const auto& c : cases) {
    in_panel([&](PersonalAppsPanel& p, Cx& cx) { p.set_visible(c.shown, cx); });
    const auto focus = panel().control_focus(c.control);
    ASSERT_TRUE(focus) << c.control;
    update_window([&](glaze::Window& window, App&) { window.focus(*focus); });
    draw();
    reached.clear();
    native->simulate_input(glaze::KeyDownEvent{{{}, c.key, std::nullopt}});
    draw();
    EXPECT_EQ(!reached.empty(), c.passes_on) << c.control << " " << c.key;
    EXPECT_EQ(panel().status(), c.status) << c.control << " " << c.key;
    EXPECT_EQ(std::count_if(events_.begin(), events_.end(),
                            [](const PersonalAppsEvent& e) { return std::holds_alternative<Back>(e.event); }),
              static_cast<long>(c.events))
        << c.control << " " << c.key;
  }
}

}  // namespace personal_apps_panel_test
}  // namespace
}  // namespace halvo::ui::personal_apps
