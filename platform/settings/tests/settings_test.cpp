/*
 * Checks preferences, the workspace YAML file and the system command names, for the most part by
 * comparing exact message texts, so a change of wording in the settings code shows up here. Tests
 * that need storage open a store in their own temporary directory and share nothing with each
 * other. The preferences tests load a record, edit a copy, save it with the loaded record as the
 * base and then read the JSON file directly to see what reached the disk. The YAML tests go
 * through the parser and the folder rules on plain strings first, and through the store last.
 */
#include "platform/settings/settings.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <limits>
#include <thread>

#include "platform/settings/preferences_check.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"

namespace halvo::settings {
namespace {
namespace settings_test {

// Binary mode keeps the bytes as stored. A file that can't be opened gives an empty string, so a
// missing file appears as a mismatch in the caller's expectation.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The range test makes its edits on this record, so a refusal there comes from the edited field
// and not from the starting values.
Preferences valid() {
  Preferences p = default_preferences();
  p.file_search_folders = {"/home"};
  return p;
}

// Turns the outcome into text so that one comparison covers success, failure and conflict, and a
// failed expectation prints the reason.
std::string message(const SaveOutcome& outcome) {
  if (auto* failed = std::get_if<SaveFailed>(&outcome)) return failed->message;
  return std::holds_alternative<Saved>(outcome) ? "saved" : "changed elsewhere";
}

TEST(Preferences, FreshRecordLoadsAndSavesCompactly) {
  testing::TempDir dir;
  auto store = open_settings_store(dir.path()).value();
  // Nothing has been saved in this directory yet, so the load has to supply a complete record
  // instead of an error.
  Preferences fresh = load_preferences(store).value();
  EXPECT_EQ(fresh.material, records::Material::glass);
  EXPECT_EQ(fresh.window_glide_duration, 0.18f);
  Preferences edited = fresh;
  edited.file_search_folders = {"/data"};
  edited.cycle_order = {2, 1};
  // The second argument is the record the edit started from. It still matches what the store
  // holds, so the save goes through.
  EXPECT_EQ(message(save_preferences(store, fresh, edited)), "saved");
  std::string text = read_file(dir / "Settings/preferences.json");
  EXPECT_EQ(text.find(' '), std::string::npos);
  EXPECT_NE(text.find(R"("windowGapMultiplier":1.0,)"), std::string::npos) << text;
  // Floats must be written in their short form. Widened to double, 0.18f would print as
  // 0.18000000715..., which this search would not find.
  EXPECT_NE(text.find(R"("windowGlideDuration":0.18,)"), std::string::npos) << text;
  // Pins the end of the record: the cycle order stays 2, 1 and is not sorted, and an empty list
  // and an unset value are written out instead of being left out.
  EXPECT_TRUE(text.ends_with(R"("cycleOrder":[2,1],"hidden":[],"sourceConfiguration":null})")) << text;
  EXPECT_EQ(load_preferences(store).value(), edited);
  struct stat status {};
  // The lock file stays behind after the save. Masking with 0777 drops the file type bits, leaving
  // only the permissions, which must be read and write for the owner alone.
  ASSERT_EQ(::stat((dir / "Settings/preferences.lock").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST(Preferences, ChecksTheirRanges) {
  struct Case {
    // The lambdas in the table capture nothing, so they convert to this plain function pointer.
    void (*edit)(Preferences&);
    std::string_view message;
  };
  // Numeric rows sit just past a limit, such as 255 lines of scrollback where 256 is accepted. NaN
  // has its own row because it compares false with every bound, so a check for "too low or too
  // high" alone would let it through.
  const Case cases[] = {
      {[](Preferences& p) { p.terminal_scrollback = 255; }, kUnsupportedValue},
      {[](Preferences& p) { p.terminal_scrollback = 100001; }, kUnsupportedValue},
      {[](Preferences& p) { p.terminal_font_size = 7.5f; }, kUnsupportedValue},
      {[](Preferences& p) { p.window_glide_duration = 0.61f; }, kUnsupportedValue},
      {[](Preferences& p) { p.window_gap_multiplier = std::numeric_limits<float>::quiet_NaN(); }, kUnsupportedValue},
      {[](Preferences& p) { p.window_glide_curve = "ease"; }, kUnsupportedValue},
      {[](Preferences& p) { p.ignored_patterns.assign(257, "x"); }, kUnboundedList},
      {[](Preferences& p) { p.ignored_patterns = {""}; }, kUnboundedList},
      {[](Preferences& p) { p.source_channels = {"a\tb"}; }, kUnboundedList},
      {[](Preferences& p) { p.visible_plugins = {"a", "a"}; }, kDuplicateList},
      {[](Preferences& p) { p.note_folders = {"Notes"}; }, kRelativeFolder},
      {[](Preferences& p) {
         // Values that must still pass: 256 is one above the refused 255, and a glide of 0.6 lies
         // just under the refused 0.61.
         p.terminal_scrollback = 256;
         p.terminal_font_size = 36.0f;
         p.window_inset_multiplier = 0.25f;
         p.window_gap_multiplier = 3.0f;
         p.window_glide_duration = 0.6f;
       },
       "ok"},
  };
  for (const auto& c : cases) {
    // A new record for each row keeps one row's edit from causing the next row's refusal.
    Preferences p = valid();
    c.edit(p);
    auto checked = validate_source_settings(p);
    EXPECT_EQ(checked ? std::string("ok") : checked.error().message, c.message);
  }
}

TEST(Preferences, ACorruptOrChangedFileIsNeverOverwritten) {
  testing::TempDir dir;
  auto store = open_settings_store(dir.path()).value();
  Preferences base = load_preferences(store).value();
  Preferences other = valid();
  other.reduce_motion = true;
  // This save makes `base` stale: the file now holds `other`, while `base` is still the record
  // from before.
  ASSERT_EQ(message(save_preferences(store, base, other)), "saved");
  std::string other_text = read_file(dir / "Settings/preferences.json");

  Preferences mine = valid();
  // `mine` was prepared against the stale base. The save must hand back the stored record and
  // leave the file's bytes alone.
  auto outcome = save_preferences(store, base, mine);
  ASSERT_TRUE(std::holds_alternative<ChangedElsewhere>(outcome));
  EXPECT_EQ(std::get<ChangedElsewhere>(outcome).stored, other);
  EXPECT_EQ(read_file(dir / "Settings/preferences.json"), other_text);

  // An extra key, and a missing required one, make the file corrupt; saves stop there.
  for (std::string corrupt : {other_text.substr(0, other_text.size() - 1) + R"(,"later":1})",
                              std::string(R"({"version":1})")}) {
    // Written through the storage layer, past the checks of save_preferences. The first text swaps
    // the closing brace for one more key, so it is still well-formed JSON and is refused only for
    // that key.
    ASSERT_TRUE(private_storage::write_private(store.data, kPreferencesEntry, corrupt));
    EXPECT_EQ(load_preferences(store).error().message, kCorrupt);
    // `other` is the last record that was stored properly, so the refusal comes from the
    // unreadable file and not from an outdated base.
    EXPECT_EQ(message(save_preferences(store, other, mine)), kCorrupt);
    EXPECT_EQ(read_file(dir / "Settings/preferences.json"), corrupt);
  }
}

TEST(Preferences, SaveWaitsForTheLockHeldByAnotherWriter) {
  testing::TempDir dir;
  auto store = open_settings_store(dir.path()).value();
  Preferences base = load_preferences(store).value();
  // flock belongs to the open file description, so a lock taken through this descriptor also
  // blocks another open of the same file within this process.
  int fd = ::open((dir / "Settings/preferences.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  std::atomic<bool> done = false;
  // A plain string is enough: the main thread reads it only after join, which orders the saver's
  // write before the read.
  std::string result;
  std::thread saver([&] {
    result = message(save_preferences(store, base, valid()));
    done = true;
  });
  // The save cannot finish while the lock is held: nothing is written meanwhile.
  EXPECT_FALSE(testing::wait_for([&] { return done.load(); }, std::chrono::milliseconds(200)));
  // No save has succeeded in this directory, so the preferences file must not exist at all.
  EXPECT_EQ(::access((dir / "Settings/preferences.json").c_str(), F_OK), -1);
  ::close(fd);
  // Closing the only descriptor released the lock, so the waiting save can now finish.
  EXPECT_TRUE(testing::wait_for([&] { return done.load(); }));
  saver.join();
  EXPECT_EQ(result, "saved");

  // A FIFO takes the place of the lock file. The base equals the record just stored, so only the
  // lock can be the cause of the refusal.
  ASSERT_EQ(::unlink((dir / "Settings/preferences.lock").c_str()), 0);
  ASSERT_EQ(::mkfifo((dir / "Settings/preferences.lock").c_str(), 0600), 0);
  EXPECT_EQ(message(save_preferences(store, valid(), valid())), kLockNotRegular);
}

TEST(WorkspaceYaml, ReadsItsFiveKeys) {
  struct Case {
    std::string content;
    std::string_view result;
  };
  // Line numbers in messages count from 1. The literal with "crits" is split because a hex escape
  // runs on through every hex digit, and "c" is one. The row of 16'385 bytes is one over the size
  // limit.
  const Case cases[] = {
      {"# only comments\n\n   # more\n", "ok"},
      {"notes_directory: Notes/Personal\r\nsave_conversations: false\r\n", "ok"},
      {"outputs_directory: Out\nnotes_directory: N\nsave_conversations false\n", "Malformed workspace YAML on line 3."},
      {"notes_directory: A\nnotes_directory: B\n", "Duplicate workspace YAML key: notes_directory."},
      {"save_conversations: yes\n", "Use true or false for save_conversations."},
      {"colour: blue\n", "Unknown workspace YAML key: colour."},
      {"documents_directory: ~/Documents\n", kUseAbsoluteDocuments},
      {"documents_directory: /srv/docs\n", "ok"},
      {"documents_directory: /srv/a:b\n", kUseAbsoluteDocuments},
      {"outputs_directory: /abs\n", kUseRelativeFolders},
      {"outputs_directory: a//b\n", kUseRelativeFolders},
      {"outputs_directory: a/../b\n", kUseRelativeFolders},
      {"outputs_directory: \xc3\x89" "crits/\xc3\x89t\xc3\xa9 2\n", "ok"},
      {"notes_directory:\n", kUseRelativeFolders},
      {std::string(16'385, '#'), kYamlTooLarge},
      {"notes_directory: \xff\n", kYamlNotUtf8},
  };
  for (const auto& c : cases) {
    // Only the first 60 bytes are printed on failure, which keeps the oversized row readable.
    auto parsed = parse_workspace_yaml(c.content);
    EXPECT_EQ(parsed ? std::string("ok") : parsed.error().message, c.result) << c.content.substr(0, 60);
  }
  // With CRLF line ends the carriage return must not become part of a value, or the folder would
  // end in "\r" and "false" would not be recognised.
  auto personal = parse_workspace_yaml("notes_directory: Notes/Personal\r\nsave_conversations: false\r\n").value();
  EXPECT_EQ(personal.notes_directory, "Notes/Personal");
  EXPECT_FALSE(personal.save_conversations);
  EXPECT_EQ(parse_workspace_yaml("# x\n").value(), WorkspaceYamlSettings{});
  // Keys that the text does not mention appear with their defaults, and the JSON uses camel case
  // names in a fixed order.
  EXPECT_EQ(json::encode(personal).value(),
            R"({"outputsDirectory":"Outputs","notesDirectory":"Notes/Personal","saveConversations":false,)"
            R"("documentsDirectory":"workspace","filesystemEnabled":true})");
}

// The folder rules as the settings panels call them on a draft, where a surrounding blank or a
// backslash can stand that the file's reader would have trimmed or never seen.
TEST(WorkspaceFolderRules, RefuseWhatTheReaderWouldNotReadBack) {
  struct Case {
    std::string outputs, notes, documents;
    std::string_view result;
  };
  // A folder may have 4096 bytes and is refused at 4097. In the row with both "/abs" and
  // "relative/docs" two folders are wrong, and the message for the relative folders wins.
  const Case cases[] = {
      {"Outputs", "Notes/Personal", "workspace", "ok"},
      {"Outputs", "My Notes", "/home/user/Documents", "ok"},
      {"Outputs", "\xc3\x9c" "bersicht/\xe3\x83\xa1\xe3\x83\xa2", "workspace", "ok"},
      {"Outputs", " Notes", "workspace", kUseRelativeFolders},
      {"Outputs", "Notes/", "workspace", kUseRelativeFolders},
      {"Out\\puts", "Notes", "workspace", kUseRelativeFolders},
      {"Outputs", "a:b", "workspace", kUseRelativeFolders},
      {"Outputs", "./Notes", "workspace", kUseRelativeFolders},
      {std::string(4096, 'o'), "Notes", "workspace", "ok"},
      {std::string(4097, 'o'), "Notes", "workspace", kUseRelativeFolders},
      {"/abs", "Notes", "relative/docs", kUseRelativeFolders},  // the first refusal only
      {"Outputs", "Notes", "/srv/#docs", kUseAbsoluteDocuments},
      {"Outputs", "Notes", "Documents", kUseAbsoluteDocuments},
  };
  for (const auto& c : cases) {
    // Starting from the defaults leaves just the three folder fields to decide the result.
    WorkspaceFolders folders = default_workspace_folders();
    folders.outputs_directory = c.outputs;
    folders.notes_directory = c.notes;
    folders.documents_directory = c.documents;
    auto checked = validate_workspace_folders(folders);
    EXPECT_EQ(checked ? std::string("ok") : checked.error().message, c.result) << c.outputs.substr(0, 40) << " " << c.notes;
  }
  for (std::string_view spelling : {"True", "yes", "1", ""})
    EXPECT_EQ(parse_yaml_bool(spelling, "filesystem_enabled").error().message, "Use true or false for filesystem_enabled.");
  // The word "workspace" is replaced by the label passed in, while another folder is shown as it
  // is written.
  EXPECT_EQ(workspace_folder_label("workspace", "Workspace"), "Workspace");
  EXPECT_EQ(workspace_folder_label("Notes", "Workspace"), "Notes");
}

TEST(WorkspaceYaml, IsReadThroughTheStoreWithItsBounds) {
  testing::TempDir dir;
  auto store = open_settings_store(dir.path()).value();
  // Without a YAML file the read gives the defaults and is not an error.
  EXPECT_EQ(read_workspace_yaml(store).value(), WorkspaceYamlSettings{});
  ASSERT_TRUE(store.credentials->put(kWorkspaceYamlEntry, "filesystem_enabled: false\n"));
  EXPECT_FALSE(read_workspace_yaml(store).value().filesystem_enabled);
  // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 is a plain "(" and cannot continue it.
  ASSERT_TRUE(store.credentials->put(kWorkspaceYamlEntry, "notes_directory: \xc3\x28\n"));
  EXPECT_EQ(read_workspace_yaml(store).error().message, kYamlNotUtf8);
  // Exactly at the limit, and a single comment line, so size is the only thing under test.
  ASSERT_TRUE(store.credentials->put(kWorkspaceYamlEntry, std::string(16'384, '#')));
  EXPECT_TRUE(read_workspace_yaml(store));
  // One byte more and the store itself refuses it.
  {
    // The stream writes past `put`, so the file exists at this size and the refusal has to come
    // from reading it.
    std::ofstream out(dir / "Settings/halvo.yaml", std::ios::binary | std::ios::trunc);
    out << std::string(16'385, '#');
  }
  auto refused = read_workspace_yaml(store);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "The private credential exceeds its storage limit.");
}

TEST(SystemCommands, ResolveByExactName) {
  // Names are matched with their case, and the bare prefix names nothing. 0 is a real command, so
  // callers must test the optional and not the number.
  EXPECT_EQ(resolve_system_command("hotkey.systemCommand.volume-50"), 16);
  EXPECT_EQ(resolve_system_command("hotkey.systemCommand.lock-screen"), 0);
  EXPECT_EQ(resolve_system_command("hotkey.systemCommand.toggle-bluetooth"), 30);
  EXPECT_EQ(resolve_system_command("hotkey.systemCommand.Volume-50"), std::nullopt);
  EXPECT_EQ(resolve_system_command("hotkey.systemCommand."), std::nullopt);
}

}  // namespace settings_test
}  // namespace
}  // namespace halvo::settings
