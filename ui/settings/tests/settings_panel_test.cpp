// The Settings panel on the headless test platform, over real preferences files in a private
// temporary state directory: the keyboard walks tabs and groups and backs out one step at a time,
// and the preference save writes only while the file still holds what the panel loaded, waits
// for another holder of the lock, and keeps the draft whenever it refuses.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "glaze/elements/div.h"
#include "glaze/platform/path_prompt_closure.h"
#include "platform/accounts/credential_store.h"
#include "testing/glaze/memory_atlas.h"
#include "testing/glaze/window_fixture.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"
#include "ui/settings/document_settings.h"
#include "ui/settings/settings_panel.h"
#include <functional>

#include "ui/settings/tests/settings_fixture.h"

namespace halvo::ui::settings {
namespace {
namespace settings_panel_test {

using namespace std::chrono_literals;

// Each settings field is published under its key: the fifteen keys that assistive technology
// and the workspace's field routes know, in their order, then the provider key's field.
TEST(SettingsFieldIdentity, EachFieldHasItsKey) {
  // The position in this list is the field's id: 0 must give halvo.settings.field.base-url and 15
  // halvo.settings.field.provider-key. A key put in the middle would shift the id expected for
  // each one after it.
  const std::vector<std::string_view> keys = {
      "base-url",      "model",          "credential-key",      "web-search-key", "ignore-patterns",
      "note-folders",  "snippet-folders", "display-name",       "terminal-scrollback", "terminal-font",
      "window-gap",    "window-inset",    "window-glide",       "outputs-directory",   "notes-directory",
      "provider-key"};
  for (std::size_t id = 0; id < keys.size(); ++id)
    EXPECT_EQ(settings_field_identity(static_cast<std::uint8_t>(id)), "halvo.settings.field." + std::string(keys[id]));
}

// A draft is checked by the folder rules, each refusal with its own sentence, and whatever the
// file would read back otherwise is refused too.
TEST(DocumentSettingsCheck, NamesTheRuleABadDraftBreaks) {
  namespace hs = ::halvo::settings;
  // An empty refusal means that the draft must be accepted.
  struct Case {
    const char* name;
    std::string outputs, notes, documents;
    std::optional<std::string_view> refusal;
  };
  // A line feed inside a folder name would end its line in the YAML file, and the rest, such as
  // save_conversations: false, would be read back as a setting of its own. The last row breaks two
  // rules at once, an absolute outputs folder and a documents folder that is neither absolute nor
  // the word workspace, and so fixes which sentence wins.
  const Case cases[] = {
      {"defaults", "Outputs", "Notes", "workspace", std::nullopt},
      {"absolute documents", "Outputs", "Notes/Personal", "/srv/docs", std::nullopt},
      {"documents with a leading blank", "Outputs", "Notes", " /srv/docs", hs::kUseAbsoluteDocuments},
      {"documents with a line feed", "Outputs", "Notes", "/srv/docs\nsave_conversations: false", hs::kUseAbsoluteDocuments},
      {"notes with a line feed", "Outputs", "Notes\nfilesystem_enabled: false", "workspace", hs::kUseRelativeFolders},
      {"both bad: the folder names first", "/abs", "Notes", "docs", hs::kUseRelativeFolders},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    hs::WorkspaceYamlSettings draft;
    draft.outputs_directory = c.outputs;
    draft.notes_directory = c.notes;
    draft.documents_directory = c.documents;
    auto checked = validate_document_settings(draft);
    // An accepted draft becomes the word "accepted" in a row that expects a refusal, so the
    // mismatch prints readably and error() is not read from a result that holds a value.
    if (c.refusal) EXPECT_EQ(checked ? std::string("accepted") : checked.error(), *c.refusal);
    else EXPECT_TRUE(checked) << checked.error();
  }
}

// Each row sets the whole position, sends one key and compares the new position, the consumed flag
// and the event. No row builds on the position the previous one left.
TEST_F(SettingsPanelTest, KeysWalkTabsAndGroupsAndBackOutOneStepAtATime) {
  open_panel();
  struct Case {
    std::string name;
    // An empty choice stands for the Connectors page, which has no Section value here.
    SectionChoice section;
    std::size_t tab;
    std::uint8_t group;
    bool sheet;
    std::string key;
    // False stands for a key typed while a text field has the focus.
    bool focused;
    // Expected:
    SectionChoice section_after;
    std::size_t tab_after;
    std::uint8_t group_after;
    std::optional<std::size_t> event;  // index of the emitted event kind
    bool consumed;
  };
  // These are positions in the event variant, so reordering its alternatives changes what the rows
  // expect.
  const std::size_t close = 0, kind_changed = 1;
  // Movement wraps at both ends: left from tab 0 of group 4 lands on tab 2, the Connectors page,
  // and down from group 5 lands on group 0. The kind_changed event follows the kind of page, not
  // the group: app icon to profile crosses from group 0 to 5 silently, while profile to app
  // announces the change from a rail page to a preference page. Escape works even from a text
  // field; left is then not consumed and stays with the field.
  const std::vector<Case> cases{
      {"left from tab 0 of 3", Section::plugins, 0, 4, false, "left", true, std::nullopt, 2, 4, {}, true},
      {"right from tab 2 of 3", std::nullopt, 2, 4, false, "right", true, Section::plugins, 0, 4, {}, true},
      {"up from group 0", Section::app_icon, 3, 0, false, "up", true, Section::profile, 0, 5, {}, true},
      {"down from group 5", Section::profile, 0, 5, false, "down", true, Section::app, 0, 0, kind_changed, true},
      {"escape in the preference sheet", Section::files, 0, 2, true, "escape", true, Section::workspace, 0, 1,
       kind_changed, true},
      {"escape on a rail page", Section::music, 3, 3, false, "escape", true, Section::music, 3, 3, close, true},
      {"escape typed in a field", Section::music, 3, 3, false, "escape", false, Section::music, 3, 3, close, true},
      {"left typed in the search field", Section::plugins, 0, 4, false, "left", false, Section::plugins, 0, 4, {}, false},
      {"enter reselects the tab", Section::support, 1, 5, false, "enter", true, Section::support, 1, 5, {}, true},
      {"a letter", Section::support, 1, 5, false, "a", true, Section::support, 1, 5, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The position is assigned directly, not through select_section, so the setup announces
    // nothing and an event found afterwards comes from the key.
    const bool consumed = on_panel([&](SettingsPanel& p, Cx& cx) {
      p.section = c.section;
      p.tab = c.tab;
      p.group = c.group;
      p.preference_sheet = c.sheet;
      return p.handle_key(c.key, c.focused, cx);
    });
    // The loop runs before the log is read, so an event still on its way is counted in this row
    // and not in the next.
    fixture.platform->dispatcher()->run_until_parked();
    auto events = take_events();
    on_panel([&](SettingsPanel& p, Cx&) {
      EXPECT_EQ(p.section, c.section_after);
      EXPECT_EQ(p.tab, c.tab_after);
      EXPECT_EQ(p.group, c.group_after);
    });
    EXPECT_EQ(consumed, c.consumed);
    if (c.event) {
      // The count is asserted first because the next line indexes the list.
      ASSERT_EQ(events.size(), 1u);
      EXPECT_EQ(events[0].index(), *c.event);
    } else {
      EXPECT_TRUE(events.empty());
    }
  }
}

// Closing the menu (the preference sheet) returns its pages to the Bar layout page at its
// place in the rail; any other page stays, and a closed menu changes nothing.
TEST_F(SettingsPanelTest, ClosingTheMenuReturnsItsPagesToTheFirstRoute) {
  open_panel();
  // Here section is the page shown when the menu closes, and shown, group and tab are the position
  // expected afterwards.
  struct Case {
    bool open;
    Section section;
    Section shown;
    std::uint8_t group;
    std::size_t tab;
  };
  // The first two rows must leave everything as it was: files with the menu already closed, and
  // support, which is not one of the menu's pages, with it open. The seven routes added below must
  // all end on the workspace page, tab 0 of group 1.
  std::vector<Case> cases{{false, Section::files, Section::files, 4, 2}, {true, Section::support, Section::support, 4, 2}};
  for (Section route : {Section::app, Section::appearance, Section::files, Section::sources, Section::search,
                        Section::window_layout, Section::your_terminal})
    cases.push_back({true, route, Section::workspace, 1, 0});
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.section));
    on_panel([&](SettingsPanel& p, Cx& cx) {
      p.section = c.section;
      // Group 4, tab 2 differs from the workspace page's group 1, tab 0 in both numbers, so a
      // position left alone cannot be mistaken for one that was reset.
      p.group = 4;
      p.tab = 2;
      p.preference_sheet = c.open;
      p.close_settings_menu(cx);
      EXPECT_FALSE(p.preference_sheet);
      EXPECT_EQ(p.section, c.shown);
      EXPECT_EQ(p.group, c.group);
      EXPECT_EQ(p.tab, c.tab);
    });
  }
}

TEST_F(SettingsPanelTest, EveryControlBesideTheRailEndsInsideTheSettingsWindow) {
  // The Settings window's content is 798 by 491; the rail takes 220 of it.
  open_panel({798, 491});
  use_semantic_scene();
  // The scene has to hold a painted frame before its entries are walked.
  ASSERT_TRUE(pump_until([&] { return published("settings.account").has_value(); }));
  // Counts the controls compared, since the loop would pass without a single check on an empty
  // scene.
  std::size_t checked = 0;
  for (const auto& entry : scene->entries()) {
    // The window node is the root that the fixture adds around the panel, not a control of the
    // page.
    if (!entry.painted || entry.author_key == "halvo.window") continue;
    SCOPED_TRACE(entry.author_key);
    // Compares the right edge, origin plus width, with the content width of 798 and allows half a
    // unit more. A control at x 700 that is 98.5 wide still passes; one 99 wide does not.
    EXPECT_LE(entry.bounds.origin.x + entry.bounds.size.width, 798.5f);
    ++checked;
  }
  EXPECT_GT(checked, 10u);
}

TEST_F(SettingsPanelTest, TheChatPageShowsSaveSetupInsideTheSettingsWindowWithoutScrolling) {
  open_panel({798, 491});
  use_semantic_scene();
  // The page is chosen after the scene is attached, and the wait that follows ends once the save
  // button itself has been painted.
  on_panel([](SettingsPanel& p, Cx& cx) { p.select_section(Section::chat, cx); });
  ASSERT_TRUE(pump_until([&] { return published("settings.chat.save").has_value(); }));
  std::ostringstream drawn;  // every control's frame, for a failure
  // Looks an entry up as published does, but gives its bounds, which the layout checks need.
  const auto frame = [&](std::string_view key) -> std::optional<glaze::Bounds<float>> {
    for (const auto& entry : scene->entries())
      if (entry.author_key == key && entry.painted) return entry.bounds;
    return std::nullopt;
  };
  for (const auto& entry : scene->entries())
    if (entry.painted)
      drawn << entry.author_key << " y " << entry.bounds.origin.y << " h " << entry.bounds.size.height << "\n";
  // The page's controls in their reading order (a line at a time, left to right), the last of
  // them the save button.
  const std::vector<std::string_view> order = {
      "settings.chat.gateway",         "settings.chat.compatible",          "settings.chat.computer",
      "halvo.settings.field.base-url", "halvo.settings.field.model",        "halvo.settings.field.credential-key",
      "halvo.settings.field.provider-key", "settings.chat.stream",          "settings.chat.tools",
      "settings.chat.save"};
  std::optional<glaze::Bounds<float>> before;
  for (std::string_view key : order) {
    SCOPED_TRACE(key);
    auto at = frame(key);
    // Ends the test at the first control that is not painted, because the comparisons below read
    // its bounds.
    ASSERT_TRUE(at.has_value()) << drawn.str();
    if (before) {
      // A control that starts above the previous one's bottom edge counts as being on its line and
      // must then begin at or beyond its right edge. After a control at y 100 with height 30, one
      // at y 129 shares the line and one at y 130 starts the next.
      const bool same_line = at->origin.y < before->origin.y + before->size.height;
      if (same_line) EXPECT_GE(at->origin.x, before->origin.x + before->size.width) << drawn.str();
      else EXPECT_GE(at->origin.y, before->origin.y + before->size.height) << drawn.str();
    }
    before = at;
  }
  // The lookup can be dereferenced because the loop has just asserted this key, the last in the
  // order.
  const auto save = *frame("settings.chat.save");
  // The window is 491 high, so a bottom edge within that is visible without scrolling. No slack is
  // given here, unlike the width check above.
  EXPECT_LE(save.origin.y + save.size.height, 491.0f) << drawn.str();
}

// Actions are judged by the page on show. select_section leaves p.group alone, so the change of
// answer for quicklinks between the files page and the appearance page comes from the shown
// section's group, not from the keyboard's.
TEST_F(SettingsPanelTest, PageActionsFollowTheShownGroup) {
  open_panel();
  on_panel([](SettingsPanel& p, Cx& cx) { p.select_section(Section::files, cx); });
  EXPECT_EQ(act("page:quicklinks"), std::nullopt);
  on_panel([](SettingsPanel& p, Cx&) { EXPECT_EQ(p.section, Section::quicklinks); });
  on_panel([](SettingsPanel& p, Cx& cx) { p.select_section(Section::appearance, cx); });
  // Quicklinks is a tab of the files group, and the appearance page belongs to another, so the
  // action accepted a moment ago is now refused.
  EXPECT_EQ(act("page:quicklinks"), std::string(kTabGone));
  EXPECT_EQ(act("page:gateway"), std::string(kTabGone));
  // Blanks around the name and its capital letter do not matter: this must still choose
  // ShapeFamily::squared.
  EXPECT_EQ(act("shape:  Squared "), std::nullopt);
  EXPECT_EQ(act("material:glass"), std::string(kUnknownMaterial));
  // A palette is matched by its full label. Terracotta alone is refused, while Orange Terracotta
  // selects records::Appearance::terracotta.
  EXPECT_EQ(act("palette:Terracotta"), std::string(kUnknownAppearance));
  EXPECT_EQ(act("palette:Orange Terracotta"), std::nullopt);
  EXPECT_EQ(act("frobnicate"), std::string(kUnknownAction));
  on_panel([](SettingsPanel& p, Cx& cx) {
    // The accepted choices are found in the draft, and the refused actions around them have not
    // disturbed either value.
    EXPECT_EQ(p.draft.appearance, records::Appearance::terracotta);
    EXPECT_EQ(p.draft.shape_family, ShapeFamily::squared);
    p.select_section(Section::files, cx);
  });
  // Palette actions belong to the appearance page, so on the files page the answer is that the
  // control is gone rather than that the name is unknown.
  EXPECT_EQ(act("palette:Dark"), std::string(kAppearanceGone));
}

// A page opened from elsewhere (a mode switch, the account chip) leaves the keyboard's group
// and tab alone; only a change between a rail page and a preference page is announced.
TEST_F(SettingsPanelTest, ASectionChangeLeavesTheKeyboardPositionAndAnnouncesOnlyASheetChange) {
  open_panel();
  struct Case {
    const char* name;
    SectionChoice from, to;
    bool announced;
  };
  // The expected announcement depends on whether the two pages are of different kinds. Connectors,
  // the empty choice, counts as a rail page, so going from there to profile is silent.
  const Case cases[] = {
      {"the same page again", Section::music, Section::music, false},
      {"one preference page to another", Section::appearance, Section::window_layout, false},
      {"a preference page to a rail page", Section::appearance, Section::chat, true},
      {"a rail page to a preference page", Section::plugins, Section::files, true},
      {"Connectors to a rail page", std::nullopt, Section::profile, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Reaching the starting page can itself be announced, as when the second row moves from music,
    // where the first row ended, to appearance. The events are therefore drained before the change
    // under test.
    on_panel([&](SettingsPanel& p, Cx& cx) { p.select_section(c.from, cx); });
    fixture.platform->dispatcher()->run_until_parked();
    (void)take_events();
    on_panel([&](SettingsPanel& p, Cx& cx) {
      // No target page in the table sits at group 3, tab 1, so a select_section that moved the
      // keyboard to the page's own place would be noticed.
      p.group = 3;
      p.tab = 1;
      p.select_section(c.to, cx);
    });
    fixture.platform->dispatcher()->run_until_parked();
    auto events = take_events();
    // Keeps the events at index 1, the change between page kinds, so other events cannot upset the
    // count.
    std::erase_if(events, [](const auto& e) { return e.index() != 1; });
    EXPECT_EQ(events.size(), c.announced ? 1u : 0u);
    on_panel([&](SettingsPanel& p, Cx&) {
      EXPECT_EQ(p.section, c.to);
      EXPECT_EQ(p.group, 3);
      EXPECT_EQ(p.tab, 1u);
    });
  }
}

// Each rail group offers its tabs in their order, each opened by its key while the group shows:
// group 4 ends with the Connectors tab, and the Gateway page has no tab anywhere.
TEST_F(SettingsPanelTest, EachGroupOffersItsTabsInOrderByTheirKeys) {
  open_panel();
  // The outer index is the group number and the inner one the tab number, so both orders are under
  // test. Moving a page to another group or place means moving its key here.
  const std::vector<std::vector<std::string>> groups{
      {"app", "appearance", "window-layout", "app-icon"},
      {"workspace", "names-shortcuts", "search-names", "commands"},
      {"files", "directories", "search", "sources", "quicklinks"},
      {"applications", "personal-assistant", "your-terminal", "music"},
      {"plugins", "extensions", "connectors"},
      {"profile", "support", "chat", "halvo-cloud", "policy", "loop-builder", "cloud-computer"},
  };
  for (std::uint8_t group = 0; group < groups.size(); ++group) {
    on_panel([&](SettingsPanel& p, Cx& cx) { p.select_group(group, cx); });
    // Asked once in each group, which together shows that no group offers the Gateway page.
    EXPECT_EQ(act("page:gateway"), std::string(kTabGone));
    for (std::size_t tab = 0; tab < groups[group].size(); ++tab) {
      const std::string& key = groups[group][tab];
      SCOPED_TRACE(key);
      // Each tab is opened from the one before it in the same group, so the group must go on
      // offering its tabs as the page changes.
      EXPECT_EQ(act("page:" + key), std::nullopt);
      on_panel([&](SettingsPanel& p, Cx&) {
        // The Connectors page, an empty choice elsewhere in these tests, must still give the key
        // connectors, at group 4, tab 2.
        EXPECT_EQ(section_key(p.section), key);
        EXPECT_EQ(p.group, group);
        EXPECT_EQ(p.tab, tab);
      });
    }
  }
}

// Follows one file through four saves: the first creates it, the second finds it changed in the
// background, the third is refused at once, and the fourth writes again after a reload.
TEST_F(SettingsPanelTest, ASaveWritesOnlyWhileTheFileHoldsWhatWasLoadedAndKeepsTheDraftOtherwise) {
  open_panel();
  on_panel([](SettingsPanel& p, Cx& cx) { p.select_section(Section::your_terminal, cx); });
  type_into(kScrollbackInput, "5000");
  // An empty answer says that the save was started. Whether it wrote shows after idle(), in notice
  // or status.
  ASSERT_EQ(act("save"), std::nullopt);
  ASSERT_TRUE(idle());
  const std::string written = read_file(preferences_path());
  EXPECT_NE(written.find("\"terminalScrollback\":5000"), std::string::npos) << written;
  on_panel([](SettingsPanel& p, Cx&) {
    EXPECT_EQ(p.notice, std::string(kPreferencesSaved));
    // A successful save moves the baseline to the record just written. The next save compares the
    // file with that record, not with the one from start-up.
    EXPECT_EQ(p.baseline.terminal_scrollback, 5000u);
  });

  // Another writer changes the file after the load: nothing is written, the draft stays.
  python("import json,sys\np=sys.argv[1]\nd=json.load(open(p))\nd['showDock']=not d['showDock']\n"
         "open(p,'w').write(json.dumps(d,separators=(',',':')))");
  // Read after the script has run, so these are the other writer's bytes, and both refused saves
  // below must leave them exactly as they are.
  const std::string edited = read_file(preferences_path());
  type_into(kScrollbackInput, "6000");
  // This save is still taken up, because the panel has not yet learned of the change. The
  // comparison with the file happens in the background and ends in kChangedOnDisk.
  ASSERT_EQ(act("save"), std::nullopt);
  ASSERT_TRUE(idle());
  EXPECT_EQ(read_file(preferences_path()), edited);
  on_panel([&](SettingsPanel& p, Cx& cx) {
    EXPECT_EQ(p.status, std::string(kChangedOnDisk));
    EXPECT_TRUE(p.changed_on_disk);
    EXPECT_EQ(p.input_text(kScrollbackInput, cx.app()), "6000");
  });
  // Once changed_on_disk is set, a save is refused on the spot with a different sentence, so no
  // idle() is needed before the file is read.
  EXPECT_EQ(act("save"), std::string(kChangedOutside));
  EXPECT_EQ(read_file(preferences_path()), edited);

  // The reload takes the file's record, and a typed display name gives way to the account's
  // (none is signed in); the next save writes again.
  type_into(kDisplayNameInput, "Typed name");
  // A reload gives up the draft: the typed 6000 goes back to 5000, the value in the file, since
  // the script changed only showDock.
  on_panel([](SettingsPanel& p, Cx& cx) { p.reload_preferences(cx); });
  ASSERT_TRUE(idle());
  on_panel([&](SettingsPanel& p, Cx& cx) {
    EXPECT_FALSE(p.changed_on_disk);
    EXPECT_EQ(p.input_text(kScrollbackInput, cx.app()), "5000");
    EXPECT_EQ(p.input_text(kDisplayNameInput, cx.app()), "");
  });
  type_into(kScrollbackInput, "7000");
  ASSERT_EQ(act("save"), std::nullopt);
  ASSERT_TRUE(idle());
  EXPECT_NE(read_file(preferences_path()).find("\"terminalScrollback\":7000"), std::string::npos);
}

// Another process holds the lock while the panel saves. Two marker files carry the signals: held
// appears once the lock is taken, and release tells the holder to stop. The lock goes when that
// process exits.
TEST_F(SettingsPanelTest, ASaveWaitsForAnotherHolderOfTheLockAndThenWritesWhole) {
  open_panel();
  const std::string held = dir / "held", release = dir / "release";
  ::mkdir((state + "/Settings").c_str(), 0700);
  // run_program returns when the script ends, so it needs a thread of its own while this one pumps
  // the panel.
  std::thread holder([&] {
    halvo::testing::run_program(
        "/usr/bin/env",
        {.args = {"python3", "-c",
                  "import fcntl,os,sys,time\nf=os.open(sys.argv[1],os.O_RDWR|os.O_CREAT,0o600)\nfcntl.flock(f,fcntl.LOCK_EX)\n"
                  "open(sys.argv[2],'w').close()\nwhile not os.path.exists(sys.argv[3]): time.sleep(0.01)\n",
                  state + "/Settings/preferences.lock", held, release},
         .deadline = 30s});
  });
  // Without this wait the save could take the lock before the other process does, and nothing
  // would be tested.
  ASSERT_TRUE(halvo::testing::wait_for([&] { return std::filesystem::exists(held); }, 20s));
  on_panel([](SettingsPanel& p, Cx& cx) { p.select_section(Section::your_terminal, cx); });
  type_into(kScrollbackInput, "5000");
  // The test platform runs the save's background step while the loop is pumped; the other
  // holder lets go half a second later, and until then nothing may have been written.
  std::atomic<bool> written_early{false};
  // The release has to come from a second thread, because the test thread is busy inside idle()
  // until the save ends.
  std::thread releaser([&] {
    std::this_thread::sleep_for(500ms);
    // The file is looked for before release is created. In the other order a proper write after
    // the release could be taken for an early one.
    written_early = std::filesystem::exists(preferences_path());
    std::ofstream(release).close();
  });
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(act("save"), std::nullopt);
  ASSERT_TRUE(idle());
  // Joined before the flag is read, so its value is final.
  releaser.join();
  EXPECT_GE(std::chrono::steady_clock::now() - started, 500ms);
  EXPECT_FALSE(written_early.load());
  holder.join();
  EXPECT_NE(read_file(preferences_path()).find("\"terminalScrollback\":5000"), std::string::npos);
  on_panel([](SettingsPanel& p, Cx&) { EXPECT_EQ(p.notice, std::string(kPreferencesSaved)); });
}

// The workspace's source save reads preferences.json, puts the source folders in and writes it
// back. A Settings save or reload in between would read a file about to change, or be told its
// own program's write was a change on disk.
TEST_F(SettingsPanelTest, ASourceSaveHoldsSettingsUntilItEndsAndItsRecordBecomesTheBaseline) {
  // The order matters here: the typed value comes first, then begin_source_save makes the panel
  // busy, the file changes while it is busy, and finish_source_save hands over the record that was
  // written.
  open_panel();
  on_panel([](SettingsPanel& p, Cx& cx) { p.select_section(Section::your_terminal, cx); });
  type_into(kScrollbackInput, "5000");
  on_panel([](SettingsPanel& p, Cx& cx) { p.begin_source_save(cx); });

  // The source save's own write, while the panel is busy.
  const std::string notes = dir / "notes";
  // Opens a store of its own on the same state directory, so the write goes past the panel, which
  // learns of it only through finish_source_save.
  auto store = ::halvo::settings::open_settings_store(state);
  ASSERT_TRUE(store) << store.error().message;
  auto loaded = ::halvo::settings::load_preferences(*store);
  ASSERT_TRUE(loaded) << loaded.error().message;
  // Starts from the record just loaded and changes one member, so everything else in the file is
  // carried over.
  records::Preferences sourced = *loaded;
  sourced.source_configuration = records::SourceConfiguration{.content_roots = {{notes, records::SourceKind::note}}};
  // The loaded record goes in as what the file is expected to hold and the sourced one as its
  // replacement. Other outcomes are possible, so the test insists on Saved.
  ASSERT_TRUE(std::holds_alternative<::halvo::settings::Saved>(::halvo::settings::save_preferences(*store, *loaded, sourced)));
  const std::string written = read_file(preferences_path());

  // While the source save is open a save is refused with a sentence, whereas a reload is simply
  // not carried out; the checks after the pump show that.
  on_panel([](SettingsPanel& p, Cx& cx) {
    EXPECT_TRUE(p.is_busy());
    EXPECT_EQ(p.handle_surface_action("save", cx), std::string(kRecoverFirst));
    p.reload_preferences(cx);
  });
  fixture.platform->dispatcher()->run_until_parked();
  EXPECT_EQ(read_file(preferences_path()), written);
  on_panel([&](SettingsPanel& p, Cx& cx) {
    // The file already holds the source folders, so a baseline without them shows that nothing was
    // read from it meanwhile.
    EXPECT_FALSE(p.baseline.source_configuration.has_value()) << "a reload ran during the source save";
    // Ends the busy state and makes the sourced record the baseline. If the old baseline stayed,
    // the next save would find a file that differs from it and be refused as changed on disk.
    p.finish_source_save(sourced, "Source configuration saved.", true, cx);
    EXPECT_FALSE(p.is_busy());
    // A saved source configuration is reported on the status line; a failure on the error line
    // replaces it.
    EXPECT_EQ(p.notice, std::string("Source configuration saved."));
    EXPECT_EQ(p.status, std::nullopt);
    // The record handed over does not overwrite the scrollback typed before the source save began.
    EXPECT_EQ(p.input_text(kScrollbackInput, cx.app()), "5000");
  });

  // The next Settings save writes over the source save's record and keeps its folders.
  ASSERT_EQ(act("save"), std::nullopt);
  ASSERT_TRUE(idle());
  const std::string saved = read_file(preferences_path());
  // Both must be in the file: the scrollback from the draft and the folder from the source save. A
  // draft without the new source configuration would have dropped the folder.
  EXPECT_NE(saved.find("\"terminalScrollback\":5000"), std::string::npos) << saved;
  EXPECT_NE(saved.find(notes), std::string::npos) << saved;
  on_panel([](SettingsPanel& p, Cx&) {
    EXPECT_FALSE(p.changed_on_disk);
    EXPECT_EQ(p.notice, std::string(kPreferencesSaved));
  });
}

// The first block makes all its calls inside one on_panel, so the loop cannot run between them and
// the save is still under way when the edits are tried.
TEST_F(SettingsPanelTest, DraftEditsWaitWhileASaveIsInFlight) {
  open_panel();
  on_panel([](SettingsPanel& p, Cx& cx) {
    p.select_section(Section::appearance, cx);
    ASSERT_EQ(p.handle_surface_action("save", cx), std::nullopt);
    EXPECT_EQ(p.handle_surface_action("palette:Light", cx), std::string(kWaitForSave));
    // edit_draft gives false while a save runs, the same condition that makes the palette action
    // answer kWaitForSave.
    EXPECT_FALSE(p.edit_draft(cx));
  });
  ASSERT_TRUE(idle());
  on_panel([](SettingsPanel& p, Cx& cx) {
    // The refused choice was dropped, not kept for later: after the save the appearance is still
    // system, and it takes a new action to make it light.
    EXPECT_EQ(p.draft.appearance, records::Appearance::system);
    EXPECT_EQ(p.handle_surface_action("palette:Light", cx), std::nullopt);
    EXPECT_EQ(p.draft.appearance, records::Appearance::light);
  });
}


// The YAML file goes through three states: written by the panel, edited by hand into something
// valid, and broken by hand. The panel writes over the first alone.
TEST_F(SettingsPanelTest, DocumentSettingsAreSavedOnlyOverTheFileThePanelLastRead) {
  open_panel();
  const std::string yaml = state + "/Settings/halvo.yaml";
  type_into(kOutputsInput, "Outputs/Drafts");
  // Document settings have their own save and their own file, halvo.yaml, apart from the
  // preferences that the save action writes.
  on_panel([](SettingsPanel& p, Cx& cx) { p.save_document_settings(cx); });
  ASSERT_TRUE(idle());
  EXPECT_NE(read_file(yaml).find("outputs_directory: Outputs/Drafts\n"), std::string::npos) << read_file(yaml);
  on_panel([](SettingsPanel& p, Cx&) { EXPECT_EQ(p.notice, std::string(kDocumentSettingsSaved)); });

  // A valid hand edit after the last read is refused, not overwritten; the typed value stays.
  const std::string hand = "outputs_directory: Elsewhere\n";
  // The stream is a temporary that closes at the end of this statement, so the whole text is on
  // disk before the save looks at it. The same holds for the broken file further down.
  std::ofstream(yaml, std::ios::trunc) << hand;
  type_into(kNotesInput, "Notes/Personal");
  on_panel([](SettingsPanel& p, Cx& cx) { p.save_document_settings(cx); });
  ASSERT_TRUE(idle());
  EXPECT_EQ(read_file(yaml), hand);
  on_panel([](SettingsPanel& p, Cx& cx) {
    // A refused document save reports in workspace_error, and the notes folder typed before it
    // stays in its field.
    EXPECT_EQ(p.workspace_error, std::string(kYamlChangedOnDisk));
    EXPECT_EQ(p.input_text(kNotesInput, cx.app()), "Notes/Personal");
  });

  // A file broken by hand: the reload shows the reader's message, and a save then refuses.
  std::ofstream(yaml, std::ios::trunc) << "outputs_directory Outputs\n";
  on_panel([](SettingsPanel& p, Cx& cx) { p.reload_workspace_yaml(cx); });
  ASSERT_TRUE(idle());
  on_panel([](SettingsPanel& p, Cx& cx) {
    EXPECT_EQ(p.workspace_error, std::string("Malformed workspace YAML on line 1."));
    // With an unreadable file on record the save is refused before any background work, so status
    // can be read in the same call.
    p.save_document_settings(cx);
    EXPECT_EQ(p.status, std::string(kRecoverYaml));
  });
  EXPECT_EQ(read_file(yaml), "outputs_directory Outputs\n");
}

TEST_F(SettingsPanelTest, ListEditsAndTheSearchKeyFollowThePagesRules) {
  open_panel();
  on_panel([](SettingsPanel& p, Cx& cx) {
    // The folder /a is listed twice on purpose: removing it must drop both entries and leave /b
    // alone.
    p.draft.file_search_folders = {"/a", "/b", "/a"};
    p.remove_file_search_folder("/a", cx);
    EXPECT_EQ(p.draft.file_search_folders, (std::vector<std::string>{"/b"}));
    // The same channel is set to false twice and then to true once. The list must end empty, so a
    // repeated false may not leave a second entry behind.
    p.toggle_source_channel("com.tinycast.app", false, cx);
    p.toggle_source_channel("com.tinycast.app", false, cx);
    p.toggle_source_channel("com.tinycast.app", true, cx);
    EXPECT_TRUE(p.draft.source_channels.empty());
    p.select_section(Section::search, cx);
    // The provider chosen here decides where the key goes: the secret is later found under
    // web-search-brave, and the notice names Brave.
    p.choose_web_search_provider(records::WebSearchProvider::brave, cx);
  });
  // The tab is a control character, which the key rule refuses. The refused text stays in the
  // field so that it can be corrected.
  type_into(kSearchKeyInput, "brave\tkey");
  on_panel([](SettingsPanel& p, Cx& cx) {
    p.store_provider_key(false, cx);
    EXPECT_EQ(p.status, std::string("Enter a provider API key without control characters (at most 16 KiB)."));
    EXPECT_EQ(p.input_text(kSearchKeyInput, cx.app()), "brave\tkey");
  });
  type_into(kSearchKeyInput, "brave-key");
  on_panel([](SettingsPanel& p, Cx& cx) {
    p.store_provider_key(false, cx);
    // The field is already empty before idle() runs, so an accepted key does not stay on show
    // while it is being stored.
    EXPECT_EQ(p.input_text(kSearchKeyInput, cx.app()), "");
  });
  ASSERT_TRUE(idle());
  on_panel([](SettingsPanel& p, Cx&) { EXPECT_EQ(p.notice, std::string("Brave key saved privately.")); });
  // Reads the key back through a separate store opened on the same directory, so the check rests
  // on what was stored and not on the panel's own word.
  auto store = PrivateCredentialStore::open(state + "/secrets");
  ASSERT_TRUE(store.has_value());
  auto stored = (*store)->get("web-search-brave");
  // Two things can be absent: the outer test says that the read worked, the inner one that an
  // entry with this name exists.
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->view(), "brave-key");
}

}  // namespace settings_panel_test
}  // namespace
}  // namespace halvo::ui::settings

namespace halvo::ui::settings {
namespace {
namespace settings_panel_test {

using PathAnswer = halvo::Result<std::optional<std::vector<std::filesystem::path>>>;

// A folder picker closed without an answer is said as closed, one that could not be shown as a
// failure, each with the prompt's own words.
TEST_F(SettingsPanelTest, TheSearchFolderPickerTellsAClosedDialogFromAFailedOne) {
  // Answers wait in a queue on the test platform and are used up one per prompt, in the order they
  // were pushed. The expected sentences below follow that order.
  fixture.platform->path_answers.push_back(PathAnswer(std::unexpected(Error(std::string(glaze::kPathPromptClosed)))));
  fixture.platform->path_answers.push_back(PathAnswer(std::unexpected(Error("The portal is not running."))));
  open_panel();
  for (const std::string& expected : {"Folder picker closed: " + std::string(glaze::kPathPromptClosed),
                                     std::string("Folder picker failed: The portal is not running.")}) {
    on_panel([](SettingsPanel& p, Cx& cx) {
      // Cleared before each prompt, so the first answer's message cannot stand in for the
      // second's.
      p.status.reset();
      p.add_file_search_folders(cx);
    });
    // The panel counts as busy until the picker's answer has been handled, so idle() waits for it
    // as it does for a save.
    ASSERT_TRUE(idle());
    on_panel([&](SettingsPanel& p, Cx&) { EXPECT_EQ(p.status, expected); });
  }
}

TEST_F(SettingsPanelTest, TheDocumentDirectoryPromptTakesExactlyOneFolderIntoTheDraft) {
  struct Case {
    std::string name;
    // An answer takes one of three forms: an error, an empty optional for a cancelled prompt, or a
    // list of chosen paths.
    PathAnswer answer;
    std::string directory;  // expected afterwards
    std::optional<std::string> status;
    std::optional<std::string> notice;
  };
  std::vector<Case> cases;
  // A plain cancel leaves both message lines empty, while two folders or an error set
  // kDocumentDirectoryNotSelected. The draft carries over from row to row, so the one success has
  // to come last; placed earlier, it would change the directory that the other rows expect.
  cases.push_back({"cancelled", PathAnswer(std::nullopt), "workspace", std::nullopt, std::nullopt});
  cases.push_back({"two folders", PathAnswer(std::optional<std::vector<std::filesystem::path>>({"/a", "/b"})), "workspace",
                   std::string(kDocumentDirectoryNotSelected), std::nullopt});
  cases.push_back({"closed", PathAnswer(std::unexpected(Error("oneshot canceled"))), "workspace",
                   std::string(kDocumentDirectoryNotSelected), std::nullopt});
  cases.push_back({"one folder", PathAnswer(std::optional<std::vector<std::filesystem::path>>({"/srv/docs"})), "/srv/docs",
                   std::nullopt, std::string(kDocumentDirectorySelected)});
  // The answers are moved into the queue, so the loop below uses only the expected values of each
  // case.
  for (auto& c : cases) fixture.platform->path_answers.push_back(std::move(c.answer));
  open_panel();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    on_panel([](SettingsPanel& p, Cx& cx) {
      // Both lines are cleared because each row compares both, including the rows where they must
      // stay empty.
      p.status.reset();
      p.notice.reset();
      p.choose_document_directory(cx);
    });
    ASSERT_TRUE(idle());
    on_panel([&](SettingsPanel& p, Cx&) {
      EXPECT_EQ(p.workspace_draft.documents_directory, c.directory);
      EXPECT_EQ(p.status, c.status);
      EXPECT_EQ(p.notice, c.notice);
    });
  }
  // One prompt per case, with the count asserted before the first is indexed. That prompt must ask
  // for directories, not files, and for a single choice; the two-folder answer above shows that
  // the panel also checks the count itself.
  ASSERT_EQ(fixture.platform->path_prompts.size(), 4u);
  EXPECT_EQ(fixture.platform->path_prompts[0].prompt, std::string(kDocumentDirectoryPrompt));
  EXPECT_TRUE(fixture.platform->path_prompts[0].directories);
  EXPECT_FALSE(fixture.platform->path_prompts[0].files);
  EXPECT_FALSE(fixture.platform->path_prompts[0].multiple);
  // The chosen folder is saved like a typed one.
  on_panel([](SettingsPanel& p, Cx& cx) { p.save_document_settings(cx); });
  ASSERT_TRUE(idle());
  EXPECT_NE(read_file(state + "/Settings/halvo.yaml").find("documents_directory: /srv/docs\n"), std::string::npos);
}

TEST_F(SettingsPanelTest, TheCataloguePageDrawsTheManagersStateAndHandsItTheRegistryId) {
  std::vector<std::string> actions;
  // State, action list and working flag belong to the test, and the link's functions capture them
  // by reference, so a change made here is what the panel sees the next time it asks.
  settings_catalogues::CatalogueManagerState state;
  state.quicklinks = {{{1}, "beta", "https://b/{q}", 0u}, {{2}, "Alpha", "https://a/{q}", std::nullopt}};
  state.registries = {{"4b1c2d3e-0000-4000-8000-000000000001", "Team", "acme", "tools", "registry", "main", true}};
  bool working = false;
  open_panel();
  use_semantic_scene();
  on_panel([&](SettingsPanel& p, Cx& cx) {
    // The link has three functions in this order: the manager's state, an action whose empty
    // result means accepted, and whether an operation is running.
    p.catalogue_manager = CatalogueManagerLink{[&] { return state; },
                                               [&](std::string_view action) -> std::optional<std::string> {
                                                 actions.emplace_back(action);
                                                 return std::nullopt;
                                               },
                                               [&] { return working; }};
    p.select_section(Section::quicklinks, cx);
  });
  // The condition is true from the start; the call is there to draw one frame with the newly
  // chosen page.
  ASSERT_TRUE(pump_until([] { return true; }));
  // Assistive technology sees the controls disabled exactly while a catalogue operation runs.
  const std::string new_control = std::string(settings_catalogues::kControlIdPrefix) + "new";
  ASSERT_TRUE(published(new_control)) << "the page publishes its New control";
  EXPECT_FALSE(published(new_control)->disabled);
  working = true;
  // Changing the flag tells the panel nothing, so it is notified to draw again with the controls
  // disabled.
  on_panel([](SettingsPanel&, Cx& cx) { cx.notify(); });
  ASSERT_TRUE(pump_until([&] { return published(new_control) && published(new_control)->disabled; }));
  working = false;
  on_panel([](SettingsPanel&, Cx& cx) { cx.notify(); });
  ASSERT_TRUE(pump_until([&] { return published(new_control) && !published(new_control)->disabled; }));
  on_panel([&](SettingsPanel& p, Cx&) {
    // Focus handles are kept by action name, here pin: followed by the quicklink's id as text, so
    // a test can find a control without knowing where it is drawn.
    EXPECT_TRUE(p.catalogue_focus.contains("pin:" + settings_catalogues::uuid_text(state.quicklinks[0].id)));
  });
  on_panel([](SettingsPanel& p, Cx& cx) { p.select_section(Section::extensions, cx); });
  ASSERT_TRUE(pump_until([] { return true; }));
  const std::string edit = "edit:4b1c2d3e-0000-4000-8000-000000000001";
  // Focus is set in the window, as for a keyboard user, so that the enter key sent next reaches
  // the edit control.
  fixture.update_window([&](glaze::Window& w, glaze::App& app) {
    w.focus(panel->read(app).catalogue_focus.at(edit).id());
  });
  fixture.native->simulate_input(glaze::KeyDownEvent{glaze::Keystroke{{}, "enter", std::nullopt}, false, 255});
  ASSERT_TRUE(pump_until([&] { return !actions.empty(); }));
  // Enter must hand over the action exactly once, carrying the registry's own id.
  EXPECT_EQ(actions, std::vector<std::string>{edit});

  // Without a manager the page says so and every action is refused with the same sentence.
  on_panel([](SettingsPanel& p, Cx& cx) {
    p.catalogue_manager.reset();
    // The missing manager shows in two places: as the notice of the state as soon as the link is
    // gone, and as its error once an action has been tried.
    EXPECT_EQ(p.catalogue_state().notice, std::string(kNoCatalogueManager));
    p.catalogue_action("new", cx);
    EXPECT_EQ(p.catalogue_state().error, std::string(kNoCatalogueManager));
  });
}

// Assistive technology presses what the last frame drew, by the name it was drawn with: a
// catalogue control goes to the manager, a tab to the surface action; one not drawn, or an
// action a button does not take, is refused and changes nothing.
TEST_F(SettingsPanelTest, AssistiveTechnologyPressesOnlyTheControlsTheLastFrameDrew) {
  std::vector<std::string> actions;
  settings_catalogues::CatalogueManagerState state;
  state.registries = {{"4b1c2d3e-0000-4000-8000-000000000001", "Team", "acme", "tools", "registry", "main", true}};
  open_panel();
  on_panel([&](SettingsPanel& p, Cx& cx) {
    p.catalogue_manager = CatalogueManagerLink{[&] { return state; },
                                               [&](std::string_view action) -> std::optional<std::string> {
                                                 actions.emplace_back(action);
                                                 return std::nullopt;
                                               },
                                               [] { return false; }};
    p.select_section(Section::extensions, cx);
  });
  // Requests are judged against the last frame drawn, so the extensions page must be painted
  // before its controls can be pressed.
  ASSERT_TRUE(pump_until([] { return true; }));
  using Op = std::function<std::optional<std::string>(SettingsPanel&, glaze::Window&, Cx&)>;
  // Performing a control needs both the window and the panel, so the panel's update runs inside
  // the window's.
  const auto perform = [&](const Op& op) {
    return fixture.update_window([&](glaze::Window& w, glaze::App& app) {
      return panel->update(app, [&](SettingsPanel& p, Cx& cx) { return op(p, w, cx); });
    });
  };
  // The press request keeps its default action; the other two are given Focus and SetValue.
  accessibility::ActionRequest press, focus, set;
  focus.action = semantic::ActionKind::Focus;
  set.action = semantic::ActionKind::SetValue;
  set.text = "x";
  // A control's id is the word catalogue: in front of the action, and the manager receives the
  // action without it.
  const std::string edit = "catalogue:edit:4b1c2d3e-0000-4000-8000-000000000001";
  const auto catalogue = [&](std::string id, const accessibility::ActionRequest& r) {
    return perform([&](SettingsPanel& p, glaze::Window& w, Cx& cx) { return p.perform_catalogue_control(id, r, w, cx); });
  };
  const auto surface = [&](std::string name, const accessibility::ActionRequest& r) {
    return perform([&](SettingsPanel& p, glaze::Window& w, Cx& cx) { return p.perform_surface_control(name, r, w, cx); });
  };
  EXPECT_EQ(catalogue(edit, press), std::nullopt);
  EXPECT_EQ(actions, std::vector<std::string>{"edit:4b1c2d3e-0000-4000-8000-000000000001"});
  // Well formed, but no registry with this id was drawn, so the control counts as gone.
  EXPECT_EQ(catalogue("catalogue:edit:4b1c2d3e-0000-4000-8000-00000000dead", press), std::string(kControlGone));
  // The control exists, yet a button takes no value, so the answer differs from the one for a
  // control that is gone.
  EXPECT_EQ(catalogue(edit, set), std::string(kControlUnsupported));
  EXPECT_EQ(actions.size(), 1u) << "a refused request reaches no manager";
  // The catalogue focus goes to the control's own handle.
  EXPECT_EQ(catalogue(edit, focus), std::nullopt);
  // Handles are stored under the action alone. The prefix catalogue: is 10 characters long, so
  // substr(10) turns the control's id into that key.
  EXPECT_EQ(fixture.update_window([](glaze::Window& w, glaze::App&) { return w.focus_id(); }),
            fixture.with([&](glaze::App& app) { return std::optional(panel->read(app).catalogue_focus.at(edit.substr(10)).id()); }));

  on_panel([](SettingsPanel& p, Cx& cx) { p.select_section(Section::files, cx); });
  // Draws the files page. From this frame on the extensions controls are gone and the tabs of the
  // files group can be pressed.
  ASSERT_TRUE(pump_until([] { return true; }));
  EXPECT_EQ(catalogue(edit, press), std::string(kControlGone)) << "the extensions page is no longer drawn";
  EXPECT_EQ(surface("page:gateway", press), std::string(kControlGone));
  // The unsupported request comes first and must leave the page alone; the press after it is the
  // one that opens quicklinks.
  EXPECT_EQ(surface("page:quicklinks", set), std::string(kControlUnsupported));
  EXPECT_EQ(surface("page:quicklinks", press), std::nullopt);
  on_panel([](SettingsPanel& p, Cx&) { EXPECT_EQ(p.section, Section::quicklinks); });
  // Another frame, so that the focus request below is judged against the quicklinks page and its
  // tabs.
  ASSERT_TRUE(pump_until([] { return true; }));
  EXPECT_EQ(surface("page:files", focus), std::nullopt);
  // Tab handles are stored with their prefix, surface: and then the name, unlike the catalogue
  // handles above.
  EXPECT_EQ(fixture.update_window([](glaze::Window& w, glaze::App&) { return w.focus_id(); }),
            fixture.with([&](glaze::App& app) { return std::optional(panel->read(app).surface_focus.at("surface:page:files").id()); }));
  // The sign-in is pressed only where it is drawn.
  EXPECT_EQ(perform([&](SettingsPanel& p, glaze::Window& w, Cx& cx) { return p.activate_account_sign_in(press, w, cx); }),
            "Sign-in is unavailable in the current Settings view.");
}

// Three of the pages open an address in the dashboard. The cloud computer page has none, so it
// explains itself in status and sends the user to the chat settings.
TEST_F(SettingsPanelTest, PortalPagesOpenTheGatewaysDashboardOrPointToChatSettings) {
  open_panel();
  struct Case {
    Section section;
    std::string url;  // empty: none opened
  };
  for (const auto& c : std::vector<Case>{{Section::policy, "https://cloud.halvo.app/dashboard#/policy-center"},
                                         {Section::loop_builder, "https://cloud.halvo.app/dashboard#/loop-builder"},
                                         {Section::personal_assistant, "https://cloud.halvo.app/dashboard#/account"},
                                         {Section::cloud_computer, ""}}) {
    SCOPED_TRACE(std::string(section_key(c.section)));
    on_panel([&](SettingsPanel& p, Cx& cx) {
      // Cleared for each row, because the rows that open an address expect no status at all.
      p.status.reset();
      p.open_portal_page(c.section, cx);
      EXPECT_EQ(p.status, c.url.empty() ? std::optional<std::string>(kNoCloudComputer) : std::nullopt);
    });
    fixture.platform->dispatcher()->run_until_parked();
    auto events = take_events();
    // Each page emits one event and no more, whichever of the two kinds it is.
    ASSERT_EQ(events.size(), 1u);
    if (c.url.empty()) EXPECT_TRUE(std::holds_alternative<panel_event::ShowChatSettings>(events[0]));
    else EXPECT_EQ(std::get<panel_event::OpenUrl>(events[0]).url, c.url);
  }
}

// Covers the signed-out refusal, where the answer comes back from the call itself and no
// background work starts.
TEST_F(SettingsPanelTest, ABarLayoutSaveNeedsTheAccountAndAnswersWithItsSequence) {
  open_panel();
  settings_favorites::BarSaveRequest request;
  request.edit = favorites::SetVisibility{2, false};
  // The number must come back in the answer, which lets a caller match it to the request it sent.
  request.sequence = 7;
  on_panel([&](SettingsPanel& p, Cx& cx) {
    // The request is based on the panel's current baseline, so an outdated base cannot be the
    // reason for the refusal.
    request.base = p.baseline;
    // Signed out: refused at once, with the request's sequence, and nothing written.
    auto refused = p.save_bar_layout(request, false, cx);
    // A returned value is an answer given on the spot. It is asserted here because the lines below
    // read through it.
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->sequence, 7u);
    ASSERT_TRUE(std::holds_alternative<settings_favorites::BarFailed>(refused->outcome));
    EXPECT_EQ(std::get<settings_favorites::BarFailed>(refused->outcome).message,
              std::string(settings_favorites::kAccountRequired));
    EXPECT_FALSE(p.is_busy());
  });
  // Opening the panel creates no preferences file, so its absence shows that the refused request
  // wrote nothing.
  EXPECT_FALSE(std::filesystem::exists(preferences_path()));
}

}  // namespace settings_panel_test
}  // namespace
}  // namespace halvo::ui::settings
