/*
 * Runs the bar-layout save against a real preferences file in a temporary directory. The fixture
 * saves a record and loads it back, so `loaded` matches the disk and can serve as the base of a
 * request; a test that changes the file must reload it or expect a conflict. Python child
 * processes play the other writer and the other lock holder. The acknowledgements are then checked
 * directly, against the file, or after being applied to a draft and a baseline.
 */
#include "ui/settings_favorites/bar_save.h"

#include <fstream>
#include <sstream>
#include <thread>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/settings/settings.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"

namespace halvo::settings_favorites {
namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct BarSaveTest : ::testing::Test {
  halvo::testing::TempDir dir;
  // `dir` is declared above because members are initialised in declaration order and both `store`
  // and `file` are built from it.
  settings::SettingsStore store = settings::open_settings_store(dir.path()).value();
  records::Preferences loaded;
  std::string file = dir / "Settings/preferences.json";

  void SetUp() override {
    records::Preferences fresh = settings::load_preferences(store).value();
    // A file on disk, as a user who saved once has.
    ASSERT_TRUE(std::holds_alternative<settings::Saved>(settings::save_preferences(store, fresh, fresh)));
    // Reloading makes `loaded` the record as the file gives it, which is what write_bar_layout
    // will compare the base with.
    loaded = settings::load_preferences(store).value();
  }
  // The number in SetVisibility is not the value that gets stored: 3 here leads to `hidden`
  // holding 2.
  BarSaveRequest hide_chat(std::uint64_t sequence = 1) {
    return BarSaveRequest{loaded, favorites::SetVisibility{3, false}, sequence};
  }
  // Another writer: changes one member of the JSON, not a bar list.
  void edit_elsewhere(const std::string& key) {
    // Flips a boolean, adds one to an integer and leaves other values alone. The boolean test
    // comes first because Python counts a bool as an int too.
    std::string script =
        "import json,sys\np=sys.argv[1]\nd=json.load(open(p))\nk=sys.argv[2]\n"
        "d[k]=(not d[k]) if isinstance(d[k],bool) else (d[k]+1 if isinstance(d[k],int) else d[k])\n"
        "open(p,'w').write(json.dumps(d,separators=(',',':')))\n";
    auto run = halvo::testing::run_program("/usr/bin/python3", {.args = {"-c", script, file, key}});
    ASSERT_EQ(run.exit_code, 0) << run.err;
  }
};

TEST_F(BarSaveTest, TheWriteStoresOnlyTheBarListsOfTheEdit) {
  auto ack = write_bar_layout(dir.path(), hide_chat(7));
  EXPECT_EQ(ack.sequence, 7u);
  auto* saved = std::get_if<BarSaved>(&ack.outcome);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->record.hidden, (std::vector<std::int32_t>{2}));
  // Starting from `loaded` and replacing only the two bar lists means that the equality checks
  // catch a change to any other compared member. The cycle order is taken from the result, so the
  // test does not fix it.
  records::Preferences expected = loaded;
  expected.cycle_order = saved->record.cycle_order;
  expected.hidden = {2};
  EXPECT_EQ(saved->record, expected);
  EXPECT_EQ(settings::load_preferences(store).value(), expected);
}

// The edit goes through the layout rules against the record on disk: hiding the one bar left
// is refused with the rules' words and the file keeps its bytes.
TEST_F(BarSaveTest, AnEditTheLayoutRulesRefuseWritesNothing) {
  records::Preferences one_left = loaded;
  one_left.hidden = {3, 1, 2, 4, 7};
  ASSERT_TRUE(std::holds_alternative<settings::Saved>(settings::save_preferences(store, loaded, one_left)));
  // Without this reload the base would differ from the file, and the write would end in a conflict
  // before it reached the layout rules.
  loaded = settings::load_preferences(store).value();
  const std::string before = read_file(file);
  auto ack = write_bar_layout(dir.path(), BarSaveRequest{loaded, favorites::SetVisibility{0, false}, 2});
  auto* failed = std::get_if<BarFailed>(&ack.outcome);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->message, "At least one bar must remain visible. Show another bar first.");
  EXPECT_EQ(ack.sequence, 2u);
  EXPECT_EQ(read_file(file), before);
}

TEST_F(BarSaveTest, AnyOtherWritersChangeEndsInAConflictAndWritesNothing) {
  for (std::string key : {"terminalScrollback", "showHiddenFiles"}) {
    // Rewrites the file and refreshes `loaded` for each round. Otherwise the second round would
    // start from a base that the first round's edit had already made stale.
    SetUp();
    edit_elsewhere(key);
    std::string before = read_file(file);
    auto ack = write_bar_layout(dir.path(), hide_chat());
    auto* conflict = std::get_if<BarConflict>(&ack.outcome);
    ASSERT_TRUE(conflict) << key;
    EXPECT_EQ(conflict->message, std::string(kChangedOnDisk));
    EXPECT_EQ(conflict->current, settings::load_preferences(store).value());
    EXPECT_EQ(read_file(file), before) << key;

    // Settings adopts only the two bar lists of the record on disk.
    records::Preferences draft = loaded;
    // Stands for an edit in Settings that has not been saved; it must survive the conflict.
    draft.terminal_font_size = 20.0f;
    records::Preferences baseline = loaded;
    auto outcome = apply_bar_acknowledgement(draft, baseline, ack);
    EXPECT_TRUE(outcome.changed_on_disk);
    EXPECT_EQ(outcome.status, std::string(kChangedOnDisk));
    EXPECT_EQ(draft.terminal_font_size, 20.0f);
    // In the terminalScrollback round the disk holds a value one higher, yet the draft keeps the
    // old one while the baseline takes the new.
    EXPECT_EQ(draft.terminal_scrollback, loaded.terminal_scrollback);
    EXPECT_EQ(baseline, conflict->current);
  }
}

TEST_F(BarSaveTest, TheWriteWaitsForAnotherHolderOfThePreferencesLock) {
  // The child creates this file only after it has the lock, so its presence tells the test that
  // the lock is held.
  std::string marker = dir / "locked";
  std::string script =
      "import fcntl,sys,time\nf=open(sys.argv[1],'a')\nfcntl.flock(f,fcntl.LOCK_EX)\nopen(sys.argv[2],'w').close()\n"
      "time.sleep(0.4)\nfcntl.flock(f,fcntl.LOCK_UN)\n";
  // The child runs on a thread of its own so that the write below can start while the lock is
  // still taken.
  std::thread holder([&] {
    halvo::testing::run_program("/usr/bin/python3", {.args = {"-c", script, dir / "Settings/preferences.lock", marker}});
  });
  struct stat info{};
  // The limit keeps the loop from spinning forever if the child never creates the marker.
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (::stat(marker.c_str(), &info) != 0 && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  auto started = std::chrono::steady_clock::now();
  auto ack = write_bar_layout(dir.path(), hide_chat());
  auto waited = std::chrono::steady_clock::now() - started;
  holder.join();
  ASSERT_TRUE(std::holds_alternative<BarSaved>(ack.outcome));
  // The child holds the lock for 0.4 s after taking it. Half of that is required, which leaves
  // room for the 5 ms polling and a late start of the clock.
  EXPECT_GE(waited, std::chrono::milliseconds(200)) << "the write went ahead while the lock was held";
  EXPECT_EQ(settings::load_preferences(store).value(), std::get<BarSaved>(ack.outcome).record);
}

TEST_F(BarSaveTest, WorkspaceRefusalsComeBeforeTheWrite) {
  struct Case {
    SaveAdmission admission;
    bool same_base;
    std::string message;
    bool conflict;
  };
  // The admission values are busy, account current and preferences loaded, in that order. The
  // first three rows break one check each; the last passes them all and differs only in its
  // baseline.
  const std::vector<Case> cases = {
      {{true, true, true}, true, std::string(kSettingsBusy), false},
      {{false, false, true}, true, std::string(kAccountRequired), false},
      {{false, true, false}, true, std::string(kRecoverSettings), false},
      {{false, true, true}, false, std::string(kBaselineChanged), true},
  };
  for (const auto& c : cases) {
    records::Preferences baseline = loaded;
    // One step in a setting outside the bar lists is enough to make the baseline differ from the
    // request's base.
    if (!c.same_base) baseline.terminal_scrollback += 1;
    auto refusal = refuse_bar_save(c.admission, hide_chat(4), baseline);
    ASSERT_TRUE(refusal) << c.message;
    EXPECT_EQ(refusal->sequence, 4u);
    if (c.conflict)
      EXPECT_EQ(std::get<BarConflict>(refusal->outcome).message, c.message);
    else
      EXPECT_EQ(std::get<BarFailed>(refusal->outcome).message, c.message);
  }
  // With the three checks passed and an equal baseline there is no refusal, and the request may go
  // on to the write.
  EXPECT_FALSE(refuse_bar_save({false, true, true}, hide_chat(), loaded));
}

TEST_F(BarSaveTest, ASavedAcknowledgementKeepsTheDraftsOtherEdits) {
  auto ack = write_bar_layout(dir.path(), hide_chat());
  records::Preferences draft = loaded;
  // Set after the write, so the saved record knows nothing of it; the draft must still hold it
  // once the acknowledgement is applied.
  draft.terminal_font_size = 20.0f;
  records::Preferences baseline = loaded;
  auto outcome = apply_bar_acknowledgement(draft, baseline, ack);
  EXPECT_EQ(outcome.notice, std::string(kBarLayoutSaved));
  EXPECT_EQ(draft.hidden, (std::vector<std::int32_t>{2}));
  EXPECT_EQ(draft.terminal_font_size, 20.0f);
  EXPECT_EQ(baseline, std::get<BarSaved>(ack.outcome).record);
  // The workspace is handed the same record that became the baseline, not the draft with its
  // unsaved font size.
  EXPECT_EQ(outcome.preferences_to_apply, baseline);
}

}  // namespace
}  // namespace halvo::settings_favorites
