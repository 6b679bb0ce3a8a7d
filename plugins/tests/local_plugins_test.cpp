/*
 * Checks local plugins from their text form up to the files that hold them. The first tests cover
 * the built-in templates, the rules that normalize_plugin applies while it rewrites a plugin in
 * place, and the decoder's messages. The store tests then work in a temporary workspace, where
 * plugins live as one JSON file each under Plugins/Local, named by a 32-digit hexadecimal id. They
 * mix files saved through the store with files planted directly, to pin down sorting, limits,
 * damaged files, symbolic links and failed writes.
 */
#include "plugins/local_plugins.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>

#include "foundation/child_process.h"
#include "testing/temp_dir.h"

namespace halvo::plugins {
namespace {
namespace local_plugins_test {

namespace fs = std::filesystem;

// A valid note without an id. Saved as it is, it counts as a new plugin and the store gives it an
// id.
Plugin note(std::string name) {
  Plugin p;
  p.name = std::move(name);
  p.kind = "note";
  p.template_body = "# Note\n";
  return p;
}

// The arguments are joined in without escaping, so they must not contain quotes or backslashes.
std::string stored_file(const std::string& id, const std::string& name, const std::string& kind = "note") {
  return R"({"id":")" + id + R"(","name":")" + name + R"(","kind":")" + kind + R"(","target":"","templateBody":""})";
}

// Pads with zeros to the 32 digits of an identifier: 256 becomes 29 zeros followed by 100. The
// 33rd byte holds the terminator.
std::string hex_id(unsigned n) {
  char text[33];
  std::snprintf(text, sizeof text, "%032x", n);
  return text;
}

TEST(BuiltinPluginsTest, ThreeTemplatesThatPassTheChecks) {
  auto builtins = builtin_plugins();
  ASSERT_EQ(builtins.size(), 3u);
  EXPECT_EQ(builtins[0].name, "Daily note");
  // The sizes guard against a lost line break or trailing space: the first line with its blank
  // line is 9 bytes, the priorities heading 14, the empty task 8 and the notes heading 9, 40 in
  // all.
  EXPECT_EQ(builtins[0].template_body.size(), 40u);
  EXPECT_EQ(builtins[1].kind, "web");
  EXPECT_EQ(builtins[2].name, "Project checklist");
  ASSERT_TRUE(builtins[2].contract);
  EXPECT_EQ(builtins[2].contract->resources[0].value.size(), 27u);
  // Copied on purpose, since normalize_plugin changes the plugin it is given.
  for (auto plugin : builtins) {
    EXPECT_TRUE(plugin.id.empty());
    auto checked = normalize_plugin(plugin, true);
    EXPECT_TRUE(checked) << plugin.name << ": " << checked.error().message;
  }
  auto text = encode_plugin(builtins[0]);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, R"({"id":"","name":"Daily note","kind":"note","target":"","templateBody":"# Today\n\n## Priorities\n- [ ] \n\n## Notes\n"})");
  // The contract is written last and its outputs come last within it, so the text ends with the
  // output record and the closing brackets.
  EXPECT_TRUE(encode_plugin(builtins[2])->ends_with(R"("kind":"note"}]}})"));
}

// Each row changes one valid note and names the message of the rule expected to stop it, or ok.
TEST(NormalizePluginTest, RulesInOrder) {
  struct Case {
    const char* what;
    std::function<void(Plugin&)> change;
    const char* message;  // or "ok"
    bool unsupported = true;
  };
  // Sets a body as well, so the rows also show that a leftover note body does not stop a web
  // plugin.
  auto web = [](std::string target) {
    return [target](Plugin& p) { p.kind = "web", p.template_body = "x", p.target = target; };
  };
  // 80 euro signs take 240 bytes and still pass, because the name limit counts characters. One
  // more letter makes 81 and fails.
  std::string three_byte_80;
  for (int i = 0; i < 80; ++i) three_byte_80 += "\u20ac";
  // Some rows pin the order of the rules. The oversized target on a note is refused although a
  // note's target is thrown away later, so sizes are checked before the kind is handled. The body
  // with a NUL is built with an explicit length of 2, as a plain literal would end before it. The
  // two application rows differ only in the flag, which decides between ok and the unsupported
  // message.
  const Case cases[] = {
      {"80 three-byte characters", [&](Plugin& p) { p.name = three_byte_80; }, "ok"},
      {"81 characters", [&](Plugin& p) { p.name = three_byte_80 + "a"; }, "Enter a plugin name between 1 and 80 characters."},
      {"spaces only", [](Plugin& p) { p.name = "   "; }, "Enter a plugin name between 1 and 80 characters."},
      {"upper-case id", [](Plugin& p) { p.id = std::string(32, 'A'); }, "Invalid plugin identifier."},
      {"4097-byte target on a note", [](Plugin& p) { p.target = std::string(4097, 'a'); }, "Plugin content is too large."},
      {"NUL in the body", [](Plugin& p) { p.template_body = std::string("a\0", 2); }, "Plugin content contains an invalid character."},
      {"contract on a note", [](Plugin& p) { p.contract = builtin_plugins()[2].contract; }, "Only reusable skills carry a capability contract."},
      {"not a URL", web("nothing"), "Enter an HTTPS address or a local web app address."},
      {"http on 127.0.0.1 with an empty port", web("http://127.0.0.1:/"), "Use HTTPS, or HTTP on localhost, without embedded credentials."},
      {"LOCALHOST", web("http://LOCALHOST/"), "Use HTTPS, or HTTP on localhost, without embedded credentials."},
      {"user name", web("https://me@example.org/"), "Use HTTPS, or HTTP on localhost, without embedded credentials."},
      {"local with port and path", web("http://localhost:8080/app"), "ok"},
      {"skill with a target", [](Plugin& p) { p.kind = "skill", p.template_body.clear(), p.target = "x"; }, "Skill resources belong in their declared contract."},
      {"skill without contract", [](Plugin& p) { p.kind = "skill", p.template_body.clear(); }, "Enter a skill contract."},
      {"kind Note", [](Plugin& p) { p.kind = "Note"; }, "Choose Application, Web app, or Note template."},
      {"kind skill with a space", [](Plugin& p) { p.kind = "skill "; }, "Choose Application, Web app, or Note template."},
      {"app with the flag clear", [](Plugin& p) { p.kind = "app", p.target = "/usr/share/applications/a.desktop"; }, "ok", false},
      {"app with the flag set", [](Plugin& p) { p.kind = "app", p.target = "/usr/share/applications/a.desktop"; },
       "Application effects are unsupported on this platform; note, web and text skills remain available."},
  };
  for (const auto& c : cases) {
    // The spaces around the name are there to be trimmed; rows that leave the name alone must
    // still pass.
    Plugin p = note(" Name ");
    c.change(p);
    auto r = normalize_plugin(p, c.unsupported);
    EXPECT_EQ(r ? std::string("ok") : r.error().message, c.message) << c.what;
  }
  // Trimming covers U+3000, the ideographic space, as well as the ASCII space. A note has no use
  // for a target, so it is emptied and not refused.
  Plugin p = note(" Trimmed\u3000");
  p.target = "ignored";
  ASSERT_TRUE(normalize_plugin(p, true));
  EXPECT_EQ(p.name, "Trimmed");
  EXPECT_EQ(p.target, "");
  Plugin w = note("Site");
  // The address is stored in its parsed form: the host in lower case and a slash for the empty
  // path. The body of a web plugin is dropped.
  w.kind = "web", w.target = "https://EXAMPLE.org";
  ASSERT_TRUE(normalize_plugin(w, true));
  EXPECT_EQ(w.target, "https://example.org/");
  EXPECT_EQ(w.template_body, "");
}

// Node's WHATWG URL implementation as the oracle for the stored form of web targets.
TEST(NormalizePluginTest, StoredWebTargetsMatchNode) {
  const char* targets[] = {
      "https://EXAMPLE.org",     "https://example.org:443/a/../b?q#f", "http://localhost:8080/app/./x",
      "https://b\u00fccher.de/%7e", "https://example.org/a b",        "http://[::1]:3000",
      "https://xn--bcher-kva.de/\u00e9?\u00e9#\u00e9", "https://0x7f.1/"};
  for (std::string target : targets) {
    // The table holds JavaScript escapes; both sides read the same decoded text.
    halvo::ChildSpec node;
    node.program = "node";
    // Node prints the text it decoded together with the address it made of it, so one child run
    // supplies both the input and the expected result.
    node.args = {"-e", "const s = JSON.parse(process.argv[1]); process.stdout.write(JSON.stringify([s, new URL(s).href]));",
                 "\"" + target + "\""};
    auto run = halvo::run_child(node, "");
    // Node has to be installed: if it cannot run, this test fails and is not skipped.
    ASSERT_TRUE(run && run->exit.exit_code == 0) << target;
    auto pair = json::parse(run->standard_output);
    ASSERT_TRUE(pair) << run->standard_output;
    Plugin p = note("Site");
    p.kind = "web";
    p.target = pair->as_array()[0].as_string();
    auto checked = normalize_plugin(p, true);
    ASSERT_TRUE(checked) << target << ": " << checked.error().message;
    EXPECT_EQ(p.target, pair->as_array()[1].as_string()) << target;
  }
}

TEST(PluginDecoderTest, FileTexts) {
  // Columns count bytes from 1 and point at the offending spot. In the second row the opening
  // brace is column 1 and the letter a column 10, so the bad byte is column 11. In the third the
  // empty contract array is only found too short at its closing bracket, column 40. A byte order
  // mark is not skipped.
  struct Case {
    std::string text;
    const char* message;
  } cases[] = {
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"{\"name\":\"a\xff\",\"kind\":\"note\"}", "invalid unicode code point at line 1 column 11"},
      {R"({"name":"a","kind":"skill","contract":[]})", "invalid length 0, expected struct Skill with 6 elements at line 1 column 40"},
      {R"({"name":"a","kind":"note"} x)", "trailing characters at line 1 column 28"},
  };
  for (const auto& c : cases) {
    auto plugin = parse_plugin(c.text);
    ASSERT_FALSE(plugin) << c.text;
    EXPECT_EQ(plugin.error().text(), c.message);
  }
  // An array gives the fields in the order they are written: id, name, kind. The ones left off at
  // the end take their defaults.
  auto positional = parse_plugin(R"(["","Name","note"])");
  ASSERT_TRUE(positional) << positional.error().text();
  EXPECT_EQ(positional->kind, "note");
  EXPECT_FALSE(positional->contract);
  auto null_contract = parse_plugin(R"({"name":"a","kind":"note","contract":null})");
  ASSERT_TRUE(null_contract);
  // A null contract reads as none and is then left out when written, while the empty target and
  // body are kept.
  EXPECT_EQ(*encode_plugin(*null_contract), R"({"id":"","name":"a","kind":"note","target":"","templateBody":""})");
}

// Gives each test its own workspace. The replaced system calls are set through free functions and
// would outlive the fixture, so TearDown restores them even when an ASSERT ends a test early.
class LocalStoreTest : public ::testing::Test {
 protected:
  void TearDown() override { reset_store_system_calls_for_testing(); }
  std::string local() const { return dir_ / "Plugins/Local"; }
  // Writes straight to the folder without going through the store, so a test can plant text that a
  // save would refuse. An existing file is overwritten, and the temporary stream is closed before
  // the call returns.
  void put(const std::string& name, const std::string& bytes) const {
    fs::create_directories(local());
    std::ofstream(local() + "/" + name) << bytes;
  }
  // "ok", the listing's failure, or the first file it skipped.
  std::string message_of_listing() const {
    auto listed = list_local_plugins(dir_.path());
    if (!listed) return listed.error().message;
    return listed->damaged.empty() ? "ok" : listed->damaged.front();
  }
  halvo::testing::TempDir dir_;
};

TEST_F(LocalStoreTest, BuiltinsSaveAndListByLowerCaseName) {
  for (const auto& plugin : builtin_plugins()) ASSERT_TRUE(save_local_plugin(dir_.path(), plugin));
  auto again = save_local_plugin(dir_.path(), builtin_plugins()[1]);  // same web address: replaced, not added
  ASSERT_TRUE(again) << again.error().message;
  // Empty and single-dot path parts are accepted here, unlike the double dot refused at the end of
  // this test.
  auto listed = list_local_plugins(dir_.path() + "//./");
  ASSERT_TRUE(listed) << listed.error().message;
  ASSERT_EQ(listed->plugins.size(), 3u);
  EXPECT_EQ(listed->plugins[0].name, "Daily note");
  EXPECT_EQ(listed->plugins[1].name, "Halvo");
  EXPECT_EQ(listed->plugins[2].name, "Project checklist");
  EXPECT_TRUE(listed->plugins[2].contract);
  // Notes are never merged.
  ASSERT_TRUE(save_local_plugin(dir_.path(), builtin_plugins()[0]));
  // The second daily note is a separate plugin: three built-ins plus one makes four.
  EXPECT_EQ(list_local_plugins(dir_.path())->plugins.size(), 4u);

  struct stat st{};
  ASSERT_EQ(::stat((dir_ / "Plugins").c_str(), &st), 0);
  // Folder and files are open to their owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  for (const auto& entry : fs::directory_iterator(local())) {
    EXPECT_FALSE(entry.path().extension() == ".tmp") << entry.path();
    ASSERT_EQ(::stat(entry.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  auto refused = save_local_plugin(dir_.path() + "/a/../b", builtin_plugins()[0]);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Choose an absolute workspace folder.");
}

// Plain byte order would put Zeta before alpha, so alpha in first place shows that case is
// ignored. Zeta and zeta then tie, and the id decides: 1 before 2, although 2 was written first.
TEST_F(LocalStoreTest, NamesSortCaselessThenById) {
  put(hex_id(2) + ".json", stored_file(hex_id(2), "zeta"));
  put(hex_id(1) + ".json", stored_file(hex_id(1), "Zeta"));
  put(hex_id(3) + ".json", stored_file(hex_id(3), "alpha"));
  // Only names made of 32 lower-case hexadecimal digits and .json count as plugins, so this file
  // and the next two do not show up among the three.
  put("README", "not a plugin");
  put(std::string(32, 'A') + ".json", "{}");
  put("." + hex_id(9) + ".tmp", "{}");
  auto listed = list_local_plugins(dir_.path());
  ASSERT_TRUE(listed) << listed.error().message;
  ASSERT_EQ(listed->plugins.size(), 3u);
  EXPECT_EQ(listed->plugins[0].id, hex_id(3));
  EXPECT_EQ(listed->plugins[1].id, hex_id(1));
  EXPECT_EQ(listed->plugins[2].id, hex_id(2));
}

TEST_F(LocalStoreTest, LimitsAndDamagedFiles) {
  // Ids 0 to 255 are exactly the 256 allowed files. They share one name, which shows that equal
  // names are no conflict.
  for (unsigned i = 0; i < 256; ++i) put(hex_id(i) + ".json", stored_file(hex_id(i), "p"));
  EXPECT_EQ(message_of_listing(), "ok");
  auto full = save_local_plugin(dir_.path(), note("new"));
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().message, "Local plugin limit reached (256).");
  // The 257th file is planted past the store's own check; from then on the listing as a whole
  // fails and no partial result comes back.
  put(hex_id(256) + ".json", stored_file(hex_id(256), "p"));
  EXPECT_EQ(message_of_listing(), "Local plugin limit reached (256).");
}

// A damaged file is named and skipped; the other plugins still list.
TEST_F(LocalStoreTest, EachDamagedFileIsNamedAndSkipped) {
  struct Case {
    const char* what;
    std::function<void(const std::string& path)> make;
    std::string message;
  };
  const std::string id = hex_id(7);
  // The spaces go in before the closing brace, so the text stays valid JSON and only its size
  // differs. Size must be at least the length of the unpadded text, or the subtraction wraps
  // round.
  auto padded = [&](std::size_t size) {
    std::string text = stored_file(id, "p");
    text.insert(text.size() - 1, std::string(size - text.size(), ' '));
    return text;
  };
  const std::string skipped = "Skipped damaged plugin file " + id + ".json: ";
  // 163,840 bytes is the largest file that is read. A symbolic link is refused for being a link,
  // whatever it points to; error 40 is ELOOP on Linux. An empty id inside the file counts as a
  // mismatch with the file name.
  const Case cases[] = {
      {"163,840 bytes", [&](const std::string& p) { std::ofstream(p) << padded(163840); }, "ok"},
      {"163,841 bytes", [&](const std::string& p) { std::ofstream(p) << padded(163841); },
       skipped + "Plugin file is invalid or too large."},
      {"a directory", [&](const std::string& p) { fs::create_directory(p); }, skipped + "Plugin file is invalid or too large."},
      {"a symbolic link", [&](const std::string& p) { fs::create_symlink("/etc/hostname", p); },
       skipped + "Cannot open plugin storage: Too many levels of symbolic links (os error 40)"},
      {"empty id", [&](const std::string& p) { std::ofstream(p) << stored_file("", "p"); },
       skipped + "Plugin identifier does not match its file."},
      {"not JSON", [&](const std::string& p) { std::ofstream(p) << "{"; }, skipped + "Plugin file is invalid."},
  };
  for (const auto& c : cases) {
    // The previous row may have left a directory or a link at this path, which the next row could
    // not simply overwrite.
    fs::remove_all(local());
    fs::create_directories(local());
    put(hex_id(1) + ".json", stored_file(hex_id(1), "kept"));
    c.make(local() + "/" + id + ".json");
    EXPECT_EQ(message_of_listing(), c.message) << c.what;
    auto listed = list_local_plugins(dir_.path());
    ASSERT_TRUE(listed) << c.what;
    // The planted neighbour must list every time: two plugins when the file is good, one when it
    // is skipped.
    EXPECT_EQ(listed->plugins.size(), c.message == "ok" ? 2u : 1u) << c.what;
    // The helper reports only the first skipped file, so this makes sure that there is no second.
    EXPECT_LE(listed->damaged.size(), 1u) << c.what;
  }
}

TEST_F(LocalStoreTest, SymbolicLinksOnThePathAreRefused) {
  fs::create_directory(dir_ / "real");
  // The first link stands for the workspace folder itself, the one further down for the Plugins
  // folder inside a real workspace. Both must be refused, as every part of the path counts.
  fs::create_symlink(dir_ / "real", dir_ / "link");
  auto through_link = list_local_plugins(dir_ / "link");
  ASSERT_FALSE(through_link);
  EXPECT_EQ(through_link.error().message, "Cannot open plugin storage: Too many levels of symbolic links (os error 40)");
  fs::create_directory(dir_ / "elsewhere");
  fs::create_symlink(dir_ / "elsewhere", dir_ / "real/Plugins");
  auto linked_plugins = list_local_plugins(dir_ / "real");
  ASSERT_FALSE(linked_plugins);
  EXPECT_EQ(linked_plugins.error().message, "Cannot open plugin storage: Too many levels of symbolic links (os error 40)");
  // Nothing was created behind the link before the refusal.
  EXPECT_TRUE(fs::is_empty(dir_ / "elsewhere"));
}

// Another plugin's damaged file blocks no note, but a new web plugin, whose address it might
// hold, stops with its reason; the damaged file stays as it was.
TEST_F(LocalStoreTest, ADamagedOtherFileBlocksOnlyANewAddress) {
  put(hex_id(1) + ".json", "{");
  auto saved = save_local_plugin(dir_.path(), note("new"));
  ASSERT_TRUE(saved) << saved.error().message;
  // The damaged file keeps its id; the new note must not take it over and overwrite the file.
  EXPECT_NE(saved->saved.id, hex_id(1));
  ASSERT_EQ(saved->damaged.size(), 1u);
  EXPECT_EQ(saved->damaged[0], "Skipped damaged plugin file " + hex_id(1) + ".json: Plugin file is invalid.");
  auto web = save_local_plugin(dir_.path(), builtin_plugins()[1]);
  ASSERT_FALSE(web);
  EXPECT_EQ(web.error().message, "Plugin file is invalid.");
  std::ifstream damaged(local() + "/" + hex_id(1) + ".json");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(damaged), {}), "{");
  auto listed = list_local_plugins(dir_.path());
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->plugins.size(), 1u);
  // Its own damaged file still refuses the save of that plugin.
  Plugin replacing = note("replacing");
  // With this id the save would replace the damaged file, so it is refused where the new note
  // above was not.
  replacing.id = hex_id(1);
  auto refused = save_local_plugin(dir_.path(), replacing);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Plugin file is invalid.");
  // Once the file reads again, the web plugin saves.
  put(hex_id(1) + ".json", stored_file(hex_id(1), "repaired"));
  EXPECT_TRUE(save_local_plugin(dir_.path(), builtin_plugins()[1]));
}

TEST_F(LocalStoreTest, FailedFlushOrRenameLeavesThePreviousFile) {
  auto first = save_local_plugin(dir_.path(), note("kept"));
  ASSERT_TRUE(first) << first.error().message;
  Plugin changed = first->saved;
  changed.template_body = "changed";
  // The pair is the flush first, then the rename. The lambda sets errno and returns -1, as a
  // failing fsync does, while the real rename stays in place; the old file survives only if the
  // store stops before calling it.
  set_store_system_calls_for_testing({[](int) { return errno = EIO, -1; }, &::renameat});
  auto no_flush = save_local_plugin(dir_.path(), changed);
  ASSERT_FALSE(no_flush);
  EXPECT_EQ(no_flush.error().message, "Cannot save plugin.");
  // Now the flush works and the rename fails. This message carries the system's reason, 18 being
  // EXDEV on Linux, while the flush failure above gives only the general text.
  set_store_system_calls_for_testing({&::fsync, [](int, const char*, int, const char*) { return errno = EXDEV, -1; }});
  auto no_rename = save_local_plugin(dir_.path(), changed);
  ASSERT_FALSE(no_rename);
  EXPECT_EQ(no_rename.error().message, "Cannot store plugin: Invalid cross-device link (os error 18)");
  reset_store_system_calls_for_testing();
  auto listed = list_local_plugins(dir_.path());
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->plugins.size(), 1u);
  // Both saves carried the body "changed", so the original body shows that neither got through.
  EXPECT_EQ(listed->plugins[0].template_body, "# Note\n");
  // A failed save also has to remove its temporary file.
  for (const auto& entry : fs::directory_iterator(local())) EXPECT_NE(entry.path().extension(), ".tmp");
}

}  // namespace local_plugins_test
}  // namespace
}  // namespace halvo::plugins
