/*
 * Sends settings events through handle_settings_event and compares the text lines that recording
 * fakes collect with the lines expected. An EventRun keeps one state, panel and host, so sending
 * several events through the same run also checks what earlier events left in the state. Catalogue
 * tests either call apply_catalogue_state directly or let the handler reach it through a panel
 * lent to the fake host. The final test replaces the fake channel with the one a real store in a
 * temporary directory provides, then checks which workspace events the panel's own events turn
 * into.
 */
#include "ui/workspace/joins/settings.h"
#include "ui/workspace/joins/catalogue_state.h"
#include "ui/workspace/settings_return.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "foundation/uuid/uuid.h"
#include "testing/temp_dir.h"

namespace halvo::workspace {
namespace {
namespace settings_events_test {

namespace e = settings_event;

// Each call becomes one line in call order, so a single vector comparison checks which calls were
// made, with what arguments and in what sequence.
struct FakeSettingsPanel : SettingsPanelHandle {
  std::vector<std::string> effects;
  // fmt prints a std::uint8_t as a number, so section 12 is recorded as "section 12" and not as a
  // control character.
  void select_section(std::uint8_t section) override { effects.push_back(fmt::format("section {}", section)); }
  void set_status(std::string text) override { effects.push_back("status " + text); }
  void notify() override { effects.push_back("notify"); }
};

// Stands in for the panel in both directions: apply_catalogue_state reads the shown value and the
// query from it, and hands the new value and model back through rebuild.
struct FakeCataloguePanel : CataloguePanelHandle {
  std::optional<CatalogueStateValue> shown;
  std::string typed;
  std::vector<CatalogueRebuild> rebuilds;
  const std::optional<CatalogueStateValue>& shown_value() const override { return shown; }
  std::string query() const override { return typed; }
  void rebuild(CatalogueStateValue value, CatalogueRebuild model) override {
    // The value has to be kept, because shown_value is how the next apply learns what is on
    // display. Without this, applying an equal value again would rebuild instead of returning
    // false.
    shown = std::move(value);
    rebuilds.push_back(std::move(model));
  }
};

// Never signals a change by itself: the version stays 1 and waits return false at once. A test
// edits `value` and then sends CatalogueStateRefresh by hand to have it read.
struct FakeChannel : CatalogueStateChannel {
  CatalogueStateValue value;
  CatalogueStateValue current() const override { return value; }
  std::uint64_t version() const override { return 1; }
  bool closed() const override { return false; }
  bool wait_changed(std::uint64_t, std::chrono::milliseconds) const override { return false; }
  bool add_waiter(const std::shared_ptr<ChangeWaiter>&) const override { return true; }
};

// Records every workspace effect as one line.
struct FakeSettingsHost : SettingsEventHost {
  std::vector<std::string> effects;
  bool environment = false;
  // The answer configure_sources gives. With false, the handler is expected to follow up with a
  // tell_sources message.
  bool source_owner = true;
  // Borrowed, not owned: a test that sets it must keep the panel alive for as long as it sends
  // events. It stays null in tests that do not deal with catalogues.
  FakeCataloguePanel* catalogue = nullptr;
  void set_mode(WorkspaceMode mode, std::uint8_t chrome) override {
    effects.push_back(fmt::format("mode {} chrome {}", mode.id(), chrome));
  }
  void switch_mode(WorkspaceMode mode, std::uint8_t requested) override {
    effects.push_back(fmt::format("switch {} asking {}", mode.id(), requested));
  }
  void open_url(const std::string& url) override { effects.push_back("url " + url); }
  void open_with_system(const std::filesystem::path& path) override { effects.push_back("open " + path.string()); }
  void reapply_window_geometry() override { effects.push_back("geometry"); }
  bool environment_reduces_motion() const override { return environment; }
  void apply_preferences(const records::Preferences&, bool reduced) override {
    // Only the computed flag is recorded, so these tests do not notice which other preferences
    // were passed along.
    effects.push_back(fmt::format("preferences reduced={}", reduced));
  }
  void refresh_dictation_routing() override { effects.push_back("dictation routing"); }
  void apply_workspace_settings(const settings::WorkspaceYamlSettings& s) override {
    effects.push_back("workspace settings " + s.notes_directory);
  }
  void acknowledge_favourites(const FavouritesSaveAck& ack) override {
    effects.push_back(fmt::format("favourites {}", ack.sequence));
  }
  CataloguePanelHandle* catalogue_panel() override { return catalogue; }
  // Both arguments are dropped, so "follow" proves only that the call happened. Which channel was
  // taken is checked through state.catalogue_channel.
  void follow_catalogue_channel(std::shared_ptr<const CatalogueStateChannel>, std::uint64_t) override { effects.push_back("follow"); }
  bool configure_sources(const records::SourceConfiguration& c) override {
    // Recorded before the answer is returned, so a refused configuration still leaves its
    // "configure" line.
    effects.push_back(fmt::format("configure {}", c.file_roots.size()));
    return source_owner;
  }
  void tell_sources(std::string text) override { effects.push_back("sources " + text); }
  void reset_service_ownership(std::uint64_t identity) override { effects.push_back(fmt::format("reset {}", identity)); }
  void stop_for_exhaustion(std::string status) override { effects.push_back("quitting " + status); }
};

// Calling it handles one event and returns only that event's lines. The recorded lines are cleared
// first, while the state, the panel and the host's settings carry over to the next call.
struct EventRun {
  SettingsEventState state;
  FakeSettingsPanel panel;
  FakeSettingsHost host;
  std::vector<std::string> operator()(const SettingsEvent& event) {
    panel.effects.clear();
    host.effects.clear();
    handle_settings_event(event, state, panel, host);
    // Panel lines are placed before host lines whatever the real interleaving was. An expectation
    // such as "section 11", "mode 13 chrome 3" therefore fixes the order within each fake, but not
    // between the two.
    auto all = panel.effects;
    all.insert(all.end(), host.effects.begin(), host.effects.end());
    return all;
  }
};

// Must keep the "status " prefix that FakeSettingsPanel::set_status writes, or the refusal cases
// stop matching.
const std::string kUnavailable = "status " + std::string(kDestinationUnavailable);

// OpenMode goes through switch_mode with a presentation that depends on the mode (2 for 11, 3 for
// 13 and 7, 0 for 3 and 0), whereas the music and plugins events call set_mode directly. Sections
// 5 and 12 are only selected, while 11, 14 and 18 also bring up mode 13. Mode 14 and section 9 are
// refused with a status and a notification, and neither the section nor the mode changes.
TEST(SettingsEvents, DestinationsSwitchModesAndSections) {
  struct Case {
    const char* name;
    SettingsEvent event;
    std::vector<std::string> effects;
  };
  const std::vector<Case> cases = {
      {"open plugins by number", e::OpenMode{11}, {"switch 11 asking 2"}},
      {"open settings by number", e::OpenMode{13}, {"switch 13 asking 3"}},
      {"open system by number", e::OpenMode{7}, {"switch 7 asking 3"}},
      {"open chat by number", e::OpenMode{3}, {"switch 3 asking 0"}},
      {"open files by number", e::OpenMode{0}, {"switch 0 asking 0"}},
      {"a mode number past the modes", e::OpenMode{14}, {kUnavailable, "notify"}},
      {"music", e::OpenMusic{}, {"mode 4 chrome 2"}},
      {"plugins", e::OpenPlugins{}, {"mode 11 chrome 2"}},
      {"plugins in their layout", e::ShowPlugins{}, {"mode 11 chrome 2"}},
      {"section 12", e::OpenSection{12}, {"section 12"}},
      {"section 5", e::OpenSection{5}, {"section 5"}},
      {"section 11", e::OpenSection{11}, {"section 11", "mode 13 chrome 3"}},
      {"section 14", e::OpenSection{14}, {"section 14", "mode 13 chrome 3"}},
      {"section 18", e::OpenSection{18}, {"section 18", "mode 13 chrome 3"}},
      {"a section not offered", e::OpenSection{9}, {kUnavailable, "notify"}},
      {"web address", e::OpenUrl{"https://example.com/help"}, {"url https://example.com/help"}},
      {"file", e::OpenFile{"/home/u/notes.md"}, {"open /home/u/notes.md"}},
      {"window geometry", e::ApplyWindowGeometry{}, {"geometry"}},
      {"workspace settings", e::WorkspaceSettingsChanged{{.notes_directory = "Journal"}},
       {"workspace settings Journal"}},
      {"favourites saved", e::FavouritesSaved{{settings_favorites::BarFailed{"x"}, 3}}, {"favourites 3"}},
      {"unavailable destination", e::UnavailableDestination{}, {kUnavailable, "notify"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new run for each case keeps state left by one event from affecting the next.
    EventRun run;
    EXPECT_EQ(run(c.event), c.effects);
  }
}

// Returning uses up the recorded mode. The first event goes to chat, mode 3 with chrome 2, and the
// second finds nothing recorded and falls back to mode 0 with chrome 0.
TEST(SettingsEvents, ReturningTwiceUsesSearchTheSecondTime) {
  EventRun run;
  run.state.settings_return = ModeReturn{WorkspaceMode::chat, 2};
  EXPECT_EQ(run(e::ReturnToPreviousMode{}), std::vector<std::string>{"mode 3 chrome 2"});
  EXPECT_EQ(run(e::ReturnToPreviousMode{}), std::vector<std::string>{"mode 0 chrome 0"});
}

// Only a move into Settings from another mode records a return; moves inside Settings and
// between other modes keep the one recorded.
TEST(SettingsEvents, OnlyEnteringSettingsRecordsWhereToReturn) {
  struct Case {
    ModeReturn from;
    WorkspaceMode to;
    std::uint8_t presentation;
    std::optional<ModeReturn> recorded;
  };
  // What is recorded is the chrome of the mode being left, not the presentation asked for: leaving
  // chat at 2 for Settings at 3 records chat at 2. Files at chrome 0 entering at presentation 0 is
  // still recorded, so zero does not mean absent.
  const Case cases[] = {
      {{WorkspaceMode::chat, 2}, WorkspaceMode::settings, 3, ModeReturn{WorkspaceMode::chat, 2}},
      {{WorkspaceMode::files, 0}, WorkspaceMode::settings, 0, ModeReturn{WorkspaceMode::files, 0}},
      {{WorkspaceMode::settings, 3}, WorkspaceMode::settings, 2, std::nullopt},
      {{WorkspaceMode::chat, 2}, WorkspaceMode::music, 2, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} {} to {} {}", c.from.mode.id(), c.from.chrome, c.to.id(), c.presentation));
    EXPECT_EQ(settings_return_entering(c.from, c.to, c.presentation), c.recorded);
  }
}

TEST(SettingsEvents, ReducedMotionFollowsThePreferenceElseTheEnvironment) {
  struct Case {
    bool preference;
    bool environment;
    bool reduced;
  };
  // The flags combine as an OR. A preference of false does not overrule the environment, so false
  // with true gives true, and only false with false leaves motion on.
  const Case cases[] = {{false, false, false}, {false, true, true}, {true, false, true}, {true, true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("preference {} environment {}", c.preference, c.environment));
    EventRun run;
    run.host.environment = c.environment;
    records::Preferences preferences;
    preferences.reduce_motion = c.preference;
    // One event has two effects, and since both land in the host's vector their order is checked
    // too: preferences first, then dictation routing.
    EXPECT_EQ(run(e::PreferencesChanged{preferences}),
              (std::vector<std::string>{fmt::format("preferences reduced={}", c.reduced), "dictation routing"}));
  }
}

// An answer counts only if its number equals the request held in the state, so a late answer to an
// older request cannot replace the configuration.
TEST(SettingsEvents, SourceConfigurationIsTakenOnlyForTheCurrentRequest) {
  records::SourceConfiguration configuration;
  configuration.file_roots = {"/home/u/Documents"};
  EventRun run;
  EXPECT_TRUE(run(e::SourceConfigurationChosen{0, configuration}).empty()) << "no request made";
  run.state.source_request = 4;
  EXPECT_TRUE(run(e::SourceConfigurationChosen{3, configuration}).empty()) << "an earlier request";
  // Dropping an answer must also leave the state untouched, which an empty list of effects alone
  // would not show.
  EXPECT_FALSE(run.state.source_configuration);
  EXPECT_EQ(run(e::SourceConfigurationChosen{4, configuration}), std::vector<std::string>{"configure 1"});
  EXPECT_EQ(run.state.source_configuration, configuration);
  run.host.source_owner = false;
  // Number 4 is accepted a second time, so taking an answer does not use up the request. Only the
  // host's reply differs now, which adds the message for the sources.
  EXPECT_EQ(run(e::SourceConfigurationChosen{4, configuration}),
            (std::vector<std::string>{"configure 1", "sources " + std::string(kSourceOwnerClosed)}));
}

// Every reset hands the host the next identity, and the numbers run on across both kinds of event
// within this one run.
TEST(SettingsEvents, ServiceOwnershipResetsAdvanceTheIdentityUntilItIsExhausted) {
  // The braces zero the elements, so the two selections differ only in the first one, 1 against 2.
  ServiceSelection first{};
  first[0] = 1;
  ServiceSelection second{};
  second[0] = 2;
  EventRun run;
  EXPECT_EQ(run(e::ResetServiceOwnership{}), std::vector<std::string>{"reset 1"});
  EXPECT_TRUE(run.state.service_reset_flag);
  EXPECT_EQ(run(e::SelectServices{first}), std::vector<std::string>{"reset 2"});
  // Repeating the held selection neither resets nor uses up a number, which is why the next change
  // gives 3 and not 4.
  EXPECT_TRUE(run(e::SelectServices{first}).empty()) << "the selection already held";
  EXPECT_EQ(run(e::SelectServices{second}), std::vector<std::string>{"reset 3"});
  EXPECT_EQ(run.state.service_selection, second);
  EXPECT_EQ(run(e::SelectServices{std::nullopt}), std::vector<std::string>{"reset 4"});
  EXPECT_EQ(run(e::SelectServices{std::nullopt}), std::vector<std::string>{"reset 5"}) << "no selection always resets";

  // Adding one to the largest 64-bit value would wrap to 0 and start reusing identities. The
  // handler is expected to stop with a status instead and leave the stored number as it was.
  run.state.service_ownership = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(run(e::ResetServiceOwnership{}),
            std::vector<std::string>{"quitting " + std::string(kServiceOwnershipExhausted)});
  EXPECT_EQ(run.state.service_ownership, std::numeric_limits<std::uint64_t>::max());
}

// Two catalogues and four entries out of name order, with only "hidden" unselected. Tests reach it
// as entries[2], so its position matters.
CatalogueStateValue sample_state() {
  return {{{"Work", "/w", false}, {"Archive", "/a", false}},
          {{"zeta", "/z", true}, {"Alpha", "/al", true}, {"hidden", "/h", false}, {"beta", "/b", true}}};
}

TEST(SettingsEvents, CatalogueStateBuildsThePanelsItems) {
  FakeCataloguePanel panel;
  panel.typed = "  ";
  ASSERT_TRUE(apply_catalogue_state(sample_state(), panel));
  ASSERT_EQ(panel.rebuilds.size(), 1u);
  std::vector<std::string> names;
  for (const auto& item : panel.rebuilds[0].items) names.push_back(item.name);
  // Catalogues come first in the order given, Work before Archive. The selected entries follow
  // sorted by name, and "hidden" is left out.
  EXPECT_EQ(names, (std::vector<std::string>{"Work", "Archive", "Alpha", "beta", "zeta"}));
  EXPECT_FALSE(panel.rebuilds[0].searching) << "a blank query browses";

  EXPECT_FALSE(apply_catalogue_state(sample_state(), panel)) << "the value shown already";
  panel.typed = " report ";
  auto changed = sample_state();
  changed.entries[2].selected = true;
  ASSERT_TRUE(apply_catalogue_state(changed, panel));
  // Selecting "hidden" makes the value differ from the one shown, so the panel is rebuilt with 2
  // catalogues and 4 entries. No name contains "report", so the query sets the searching flag
  // without filtering the items here.
  EXPECT_EQ(panel.rebuilds.back().items.size(), 6u);
  EXPECT_TRUE(panel.rebuilds.back().searching);
}

// Following is decided by which channel object arrives, rebuilding by whether its value differs
// from the one shown. The two therefore happen independently.
TEST(SettingsEvents, ACatalogueChannelIsFollowedOnce) {
  auto channel = std::make_shared<FakeChannel>();
  channel->value = sample_state();
  FakeCataloguePanel catalogue;
  EventRun run;
  run.host.catalogue = &catalogue;
  EXPECT_TRUE(run(e::CatalogueStateRefresh{}).empty()) << "no channel followed yet";
  EXPECT_EQ(run(e::CatalogueStateSource{channel}), std::vector<std::string>{"follow"});
  EXPECT_EQ(catalogue.rebuilds.size(), 1u);
  EXPECT_TRUE(run(e::CatalogueStateSource{channel}).empty()) << "the channel already followed";

  channel->value.catalogues.push_back({"New", "/n", false});
  // Refresh reads the followed channel's value again and touches the panel alone, so the host
  // records nothing although the rebuild count rises to 2.
  EXPECT_TRUE(run(e::CatalogueStateRefresh{}).empty());
  EXPECT_EQ(catalogue.rebuilds.size(), 2u);
  EXPECT_EQ(catalogue.shown, channel->value);

  auto other = std::make_shared<FakeChannel>();
  other->value = channel->value;
  EXPECT_EQ(run(e::CatalogueStateSource{other}), std::vector<std::string>{"follow"});
  EXPECT_EQ(catalogue.rebuilds.size(), 2u) << "the same value is not rebuilt";
  EXPECT_EQ(run.state.catalogue_channel, other);
}

// The user catalogues' store as the catalogue state channel: one channel per store, each save
// publishes the next value, read as the commands in order and the quicklinks with whether the
// launcher's search offers them; the loaded catalogues and a finished operation are the Settings
// events that follow and refresh it.
TEST(SettingsEvents, TheUserCataloguesStoreIsTheCatalogueStateChannel) {
  // Declared before the store, so it is destroyed after the test's own store pointers.
  halvo::testing::TempDir dir;
  auto opened = user_catalogues::open_user_catalogues(dir.path());
  ASSERT_TRUE(opened) << opened.error().message;
  auto store = std::move(*opened);
  auto channel = user_catalogue_channel(store);
  ASSERT_NE(channel, nullptr);
  EXPECT_EQ(user_catalogue_channel(store), channel) << "one channel per store";
  EXPECT_TRUE(channel->current().entries.empty());

  // Taken before the save, so the zero-length wait below can succeed only if the save has already
  // published a newer version.
  const auto seen = channel->version();
  auto saved = store->save(user_catalogues::CatalogueFile::quicklinks, [](user_catalogues::UserCatalogueSnapshot& snap) -> Status {
    for (const auto& [name, shown] : {std::pair{"zeta", true}, std::pair{"Hidden", false}, std::pair{"Alpha", true}}) {
      records::Quicklink link;
      link.id = *Uuid::random_v4();
      link.name = name;
      link.link = "https://example.org/" + std::string(name);
      link.shows_in_root_search = shown;
      link.created_at = "2026-01-01T00:00:00Z";
      snap.quicklinks.push_back(std::move(link));
    }
    return {};
  });
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_TRUE(channel->wait_changed(seen, std::chrono::milliseconds(0))) << "the save published a value";
  EXPECT_GT(channel->version(), seen);
  const auto value = channel->current();
  EXPECT_EQ(value.snapshot, store->current());
  ASSERT_EQ(value.entries.size(), 3u);
  // Entries keep the order they were saved in, and one not offered in search is still listed, with
  // its flag false. Leaving it out and sorting happen later, when the value is applied to a panel.
  EXPECT_EQ(value.entries[1], (CatalogueStateItem{"Hidden", "https://example.org/Hidden", false}));

  // Applied to a panel, the selected entries come in their lowercased order.
  struct Panel : CataloguePanelHandle {
    std::optional<CatalogueStateValue> shown;
    std::vector<std::string> names;
    const std::optional<CatalogueStateValue>& shown_value() const override { return shown; }
    std::string query() const override { return ""; }
    void rebuild(CatalogueStateValue v, CatalogueRebuild model) override {
      shown = std::move(v);
      for (const auto& item : model.items) names.push_back(item.name);
    }
  } panel;
  ASSERT_TRUE(apply_catalogue_state(value, panel));
  EXPECT_EQ(panel.names, (std::vector<std::string>{"Alpha", "zeta"}));

  namespace pe = ui::settings::panel_event;
  auto source = workspace_settings_event(pe::CataloguesLoaded{store});
  ASSERT_TRUE(source && std::holds_alternative<e::CatalogueStateSource>(*source));
  // Passing on the very same channel object matters, because the handler recognises a channel it
  // already follows by identity.
  EXPECT_EQ(std::get<e::CatalogueStateSource>(*source).channel, channel);
  auto refresh = workspace_settings_event(pe::CatalogueOperationCompleted{"/x", 1});
  EXPECT_TRUE(refresh && std::holds_alternative<e::CatalogueStateRefresh>(*refresh));
}

}  // namespace settings_events_test
}  // namespace
}  // namespace halvo::workspace
