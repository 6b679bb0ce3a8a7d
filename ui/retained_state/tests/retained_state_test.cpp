/*
 * Checks that a RetainedState comes back whole after being encoded, stored, damaged or
 * interrupted. The document tests hand JSON text, built key by key or spliced together, to
 * decode_retained_state and compare the state or the error message. The restore tests lay out
 * files in a temporary data directory, in the Recovery store or directly beside it, and look at
 * what restore_retained_state returns. That result is then passed to the saving worker, whose
 * effect is checked by reading the files back. The last test runs a separate saver process on such
 * a directory and kills it.
 */
#include "ui/retained_state/retained_state.h"

#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <fstream>
#include <random>
#include <thread>
#include <limits>
#include <string>

#include "foundation/child_process.h"
#include "platform/persistence/persistence_worker.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"

namespace halvo::retained {
namespace {
namespace retained_state_test {

using namespace std::chrono_literals;

// Unwraps the encoded text without a check, so it must be given values that can be encoded.
std::string part(const auto& value) { return json::encode(value).value(); }

// The document with the given top-level keys (in this order), each with its default value.
std::string document(std::initializer_list<std::string_view> keys, std::string_view extra = "") {
  // A default state supplies the values, so a test varies only which keys are present and in what
  // order.
  RetainedState state;
  std::string out = "{";
  for (auto key : keys) {
    // The opening brace already makes the size 1, so the first key gets no comma before it.
    if (out.size() > 1) out += ",";
    out += "\"" + std::string(key) + "\":";
    if (key == "search") out += part(state.search);
    else if (key == "terminal") out += part(state.terminal);
    else if (key == "browser") out += part(state.browser);
    else if (key == "conversations") out += part(state.conversations);
    else if (key == "capture") out += part(state.capture);
    else if (key == "music") out += part(state.music);
    else out += "{}";  // auxiliary_drafts, layouts
  }
  // The extra text goes in unchanged before the closing brace, so it has to bring its own leading
  // comma, as in `,"later":...`.
  return out + std::string(extra) + "}";
}
// These eight keys are enough for a document to decode. The other six of the 14 members may be
// left out and then take their defaults.
const std::initializer_list<std::string_view> kRequired = {"search",  "terminal",         "browser", "conversations",
                                                            "capture", "music", "auxiliary_drafts", "layouts"};

// Folds success and failure into one string, so a test compares against "ok" or a message. Callers
// cut the message to a prefix where its tail, such as the position in the text, is not under test.
std::string decode_error(std::string_view text) {
  auto result = decode_retained_state(text);
  return result ? std::string("ok") : result.error().message;
}

// Fills the members that may be absent from a document, so a round trip would show one that the
// encoder or decoder dropped.
RetainedState sample_state() {
  RetainedState state;
  state.search.query = Draft::with_text("find me");
  state.capture.title = "Notes";
  state.voice_capture.recording = RecordingStarting{"v"};
  state.recording_mode = WorkspaceMode::voice;
  // The map entries here and below go in against their sorted order, settings before files and "b"
  // before "a", so the order test can tell sorted output from insertion order.
  state.auxiliary_drafts[WorkspaceMode::settings] = Draft::with_text("s");
  state.auxiliary_drafts[WorkspaceMode::files] = Draft::with_text("f");
  state.captured_draft_recovery["b"] = Draft::with_text("2");
  state.captured_draft_recovery["a"] = Draft::with_text("1");
  state.layouts[WorkspaceMode::chat] = ModeLayoutState{0, 1, 1};
  state.document = FileDocumentRecovery{"/d.md", Draft::with_text("doc"), "00", true};
  // Copies the document set just above; the optional must hold a value before it is dereferenced
  // here.
  state.document_recovery_conflicts.push_back(*state.document);
  state.document_visible = true;
  return state;
}

// Returns the raw 32 digest bytes, not hex text, which is enough to compare two files for
// equality.
std::string sha256(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<char*>(digest), length);
}

// A file that cannot be opened reads as an empty string, so the comparison in the test fails and
// not this helper. Binary mode keeps the bytes as stored.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The Recovery store, made the way the application makes it.
void put_entry(const std::string& data_dir, std::string_view bytes) {
  auto store = private_storage::PrivateStore::open(data_dir + "/Recovery", kRetainedStateLimitBytes).value();
  // ASSERT_TRUE needs a function that returns void and leaves only that function: a failed write
  // is reported, and the calling test runs on.
  ASSERT_TRUE(private_storage::write_private(store, kRetainedStateEntry, bytes));
}

TEST(RetainedStateDocument, EncodesCompactlyInTableOrderAndRoundTrips) {
  RetainedState state = sample_state();
  std::string text = encode_retained_state(state).value();
  // The space in "find me" is at offset 4, and search is the first key, so any space or line break
  // written ahead of it would be found earlier and fail the check.
  EXPECT_EQ(text.find_first_of(" \n"), text.find("find me") + 4);  // the only space is inside a text
  std::vector<std::size_t> positions;
  // The opening quote in each needle matters: without it, `capture":` would also match inside
  // `"voice_capture":`. Needles that include the first map key check the order within that map
  // too.
  for (auto key : {"\"search\":", "\"terminal\":", "\"browser\":", "\"conversations\":", "\"capture\":",
                   "\"voice_capture\":", "\"recording_mode\":\"voice\"", "\"music\":", "\"auxiliary_drafts\":{\"files\"",
                   "\"captured_draft_recovery\":{\"a\"", "\"layouts\":{\"chat\"", "\"document\":",
                   "\"document_recovery_conflicts\":", "\"document_visible\":true}"}) {
    positions.push_back(text.find(key));
    // npos is the largest size_t, so a missing last key would still leave the positions sorted.
    // Each one is therefore checked by itself.
    EXPECT_NE(positions.back(), std::string::npos) << key;
  }
  EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
  EXPECT_LT(text.find("\"files\""), text.find("\"settings\""));
  auto back = decode_retained_state(text);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, state);
  // Encoding the decoded state again must give the same bytes, which comparing the two states
  // alone would not prove.
  EXPECT_EQ(encode_retained_state(*back).value(), text);
}

TEST(RetainedStateDocument, DecodingRules) {
  auto minimal = decode_retained_state(document(kRequired));
  ASSERT_TRUE(minimal) << minimal.error().message;
  // Members whose keys are absent must equal their defaults, not merely decode without an error.
  EXPECT_EQ(minimal->voice_capture, CaptureState{});
  EXPECT_FALSE(minimal->recording_mode || minimal->document || minimal->document_visible);
  EXPECT_TRUE(minimal->captured_draft_recovery.empty() && minimal->document_recovery_conflicts.empty());

  EXPECT_EQ(decode_error(document({"search", "terminal", "browser", "conversations", "capture", "music",
                                   "auxiliary_drafts"}))
                .substr(0, 24),
            "missing field `layouts` ");
  // Both search and layouts are missing here, and the message names search, the earlier one in the
  // table order.
  EXPECT_EQ(decode_error(document({"terminal", "browser", "conversations", "capture", "music", "auxiliary_drafts"}))
                .substr(0, 23),
            "missing field `search` ");
  // An unknown top-level key is skipped together with its whole nested value.
  EXPECT_EQ(decode_error(document(kRequired, R"(,"later":{"deep":[{"x":null}]})")), "ok");

  std::string layout = part(ModeLayoutState{1, 1, 1});
  // Swaps the empty layouts for one that holds "chat" twice. The 13 characters removed are the 12
  // of `"layouts":{}` and the comma after it; removing 12 would leave two commas in a row. The
  // position comes from the document without the extra text, which is identical up to that point.
  auto twice = decode_retained_state(document(kRequired, R"(,"layouts":{"chat":)" + part(ModeLayoutState{}) +
                                                             R"(,"chat":)" + layout + "}")
                                         .replace(document(kRequired).rfind("\"layouts\":{}"), 13, ""));
  ASSERT_TRUE(twice) << twice.error().message;
  // Of two equal map keys the later value wins: the default layout comes first and is replaced.
  EXPECT_EQ(twice->layouts.at(WorkspaceMode::chat), (ModeLayoutState{1, 1, 1}));
  std::string mail = document(kRequired);
  // Mode names used as map keys are checked, unlike unknown top-level keys. Nothing but the
  // closing brace follows layouts here, so 12 characters are replaced and not 13.
  mail.replace(mail.rfind("\"layouts\":{}"), 12, R"("layouts":{"mail":)" + layout + "}");
  EXPECT_EQ(decode_error(mail).substr(0, 30), "unknown variant `mail`, expect");

  RetainedState state;
  // A state may also be an array of its members in table order. These eight elements run from
  // search to music, with the second capture value in the place of voice_capture and null in that
  // of recording_mode.
  std::string array = "[" + part(state.search) + "," + part(state.terminal) + "," + part(state.browser) + "," +
                      part(state.conversations) + "," + part(state.capture) + "," + part(state.capture) +
                      ",null," + part(state.music);
  // A short array names how many elements it has, even when defaulted ones come before the gap.
  EXPECT_EQ(decode_error(array + "]").substr(0, 64),
            "invalid length 8, expected struct RetainedState with 14 elements");
  // Five elements stop before voice_capture and recording_mode, which may be absent, and before
  // music, which may not. The count reported is still 5, not the 7 members that precede music.
  const std::string five = "[" + part(state.search) + "," + part(state.terminal) + "," + part(state.browser) + "," +
                           part(state.conversations) + "," + part(state.capture) + "]";
  EXPECT_EQ(decode_error(five).substr(0, 64),
            "invalid length 5, expected struct RetainedState with 14 elements");
  // Adds auxiliary_drafts, captured_draft_recovery and layouts, making 11 elements. The three
  // document members at the end are left to their defaults, so this array is long enough.
  EXPECT_EQ(decode_error(array + R"(,{"chat":)" + part(Draft{}) + R"(},{},{}])"), "ok");

  EXPECT_EQ(decode_error("null").substr(0, 55), "invalid type: null, expected struct RetainedState at li");
  EXPECT_NE(decode_error(""), "ok");
  // Other text after the closing brace is refused, while trailing spaces are accepted; the size
  // limit test relies on that for its padding.
  EXPECT_NE(decode_error(document(kRequired) + " x"), "ok");
}

// A document from when the Web composer kept each tab's typed line beside the tabs, and the
// selected tab's in the entry draft, gives that text back as the tabs' addresses: nothing typed
// is lost, and a tab with no line of its own keeps its address.
TEST(RetainedStateDocument, EarlierWebComposerLinesBecomeTheirTabsAddresses) {
  // The tabs cover three cases: "a" has a line of its own in the earlier key, "b" is selected and
  // so has its line in the entry draft, and "c" has only an empty line.
  BrowserState browser;
  browser.tabs["a"] = BrowserTabState{"A", Draft::with_text("https://a.example/"), "https://a.example/", LoadState{}};
  browser.tabs["b"] = BrowserTabState{"B", Draft::with_text("https://b.example/"), "https://b.example/", LoadState{}};
  browser.tabs["c"] = BrowserTabState{"C", Draft::with_text("https://c.example/"), std::nullopt, LoadState{}};
  browser.selected_tab = "b";
  browser.entry_draft = Draft::with_text("typed for b");
  std::string browser_json = part(browser);
  // Inserts the earlier key just before the object's closing brace. "gone" names a tab that does
  // not exist.
  browser_json.insert(browser_json.size() - 1, R"(,"entry_drafts_by_tab":{"a":)" + part(Draft::with_text("typed for a")) +
                                                   R"(,"gone":)" + part(Draft::with_text("x")) + R"(,"c":)" +
                                                   part(Draft{}) + "}");
  std::string text = document(kRequired);
  // Replaces the default browser value in the text with the prepared one, located by its exact
  // encoding.
  text.replace(text.find(part(RetainedState{}.browser)), part(RetainedState{}.browser).size(), browser_json);
  auto decoded = decode_retained_state(text);
  ASSERT_TRUE(decoded) << decoded.error().message;
  const auto& tabs = decoded->browser.tabs;
  EXPECT_EQ(tabs.at("a").address.text, "typed for a");
  EXPECT_EQ(tabs.at("b").address.text, "typed for b");
  EXPECT_EQ(tabs.at("c").address.text, "https://c.example/");
  // Only the typed address changes; the committed URL of the tab stays as it was.
  EXPECT_EQ(tabs.at("a").committed_url, std::optional<std::string>("https://a.example/"));
  EXPECT_EQ(decoded->browser.entry_draft, Draft{});
  // The line kept for "gone" creates no tab.
  EXPECT_EQ(tabs.size(), 3u);
  // Written back, the earlier key is gone.
  EXPECT_EQ(encode_retained_state(*decoded).value().find("entry_drafts_by_tab"), std::string::npos);

  // A document of today (no such key) is read as written: the entry draft stays the entry's.
  browser_json = part(browser);
  text = document(kRequired);
  text.replace(text.find(part(RetainedState{}.browser)), part(RetainedState{}.browser).size(), browser_json);
  decoded = decode_retained_state(text);
  ASSERT_TRUE(decoded) << decoded.error().message;
  // Tab "b" is selected here as well, yet "typed for b" stays in the entry draft: the presence of
  // the earlier key decides, not the selection.
  EXPECT_EQ(decoded->browser, browser);
}

TEST(RetainedStateRestore, ReadsTheStoreAndOnlyThenTheEarlierLocation) {
  testing::TempDir dir;
  // An empty data directory gives neither a state nor a notice, so a first start is not reported
  // as a failure.
  EXPECT_FALSE(restore_retained_state(dir.path()).state);
  EXPECT_FALSE(restore_retained_state(dir.path()).notice);

  std::string earlier = encode_retained_state(sample_state()).value();
  dir.write("retained-state.json", earlier, 0600);
  auto from_earlier = restore_retained_state(dir.path());
  ASSERT_TRUE(from_earlier.state) << from_earlier.notice.value_or("");
  EXPECT_EQ(*from_earlier.state, sample_state());

  // A default state differs from the sample in the earlier file, so the result shows which of the
  // two was read.
  put_entry(dir.path(), encode_retained_state(RetainedState{}).value());
  auto from_store = restore_retained_state(dir.path());
  ASSERT_TRUE(from_store.state);
  EXPECT_EQ(*from_store.state, RetainedState{});
  // Restoring leaves the earlier file in place with its bytes unchanged.
  EXPECT_EQ(read_file(dir / "retained-state.json"), earlier);
}

TEST(RetainedStateRestore, EarlierLocationBoundsAndLinks) {
  testing::TempDir dir;
  std::string body = document(kRequired);
  // Pads a valid document with trailing spaces to exactly the limit, which is still accepted; one
  // more space below is refused.
  std::string at_limit = body + std::string(kRetainedStateLimitBytes - body.size(), ' ');
  dir.write("retained-state.json", at_limit, 0600);
  auto read = restore_retained_state(dir.path());
  EXPECT_TRUE(read.state) << read.notice.value_or("");

  dir.write("retained-state.json", at_limit + " ", 0600);
  EXPECT_EQ(restore_retained_state(dir.path()).notice,
            std::string(kEarlierUnavailableNotice) + "Recovery is not a bounded regular file.");

  ASSERT_EQ(::unlink((dir / "retained-state.json").c_str()), 0);
  // The link's target is a valid document under the limit, so the refusal can only come from the
  // link itself.
  std::string target = dir.write("elsewhere.json", body, 0600);
  ASSERT_EQ(::symlink(target.c_str(), (dir / "retained-state.json").c_str()), 0);
  EXPECT_EQ(restore_retained_state(dir.path()).notice,
            std::string(kEarlierUnavailableNotice) + "Recovery is not a regular file.");

  // unlink removes the link and not its target, so the next write creates a plain file under this
  // name.
  ASSERT_EQ(::unlink((dir / "retained-state.json").c_str()), 0);
  dir.write("retained-state.json", "null", 0600);
  auto unreadable = restore_retained_state(dir.path());
  EXPECT_FALSE(unreadable.state);
  // rfind with position 0 can match only at the start, which makes this a prefix test; the rest of
  // the notice is left open.
  EXPECT_EQ(unreadable.notice->rfind(kEarlierUnreadableNotice, 0), 0u);
  EXPECT_EQ(read_file(dir / "retained-state.json"), "null");
}

// The user's unreadable document survives the first save of the new state and the quit.
TEST(RetainedStateRestore, UnreadableStoreEntryKeepsItsBytesThroughSaveAndQuit) {
  testing::TempDir dir;
  // The text breaks off inside a string, so it can be read from the store but not decoded.
  const std::string corrupt = R"({"search":{"query":{"text":"my long draft)";
  put_entry(dir.path(), corrupt);

  auto restored = restore_retained_state(dir.path());
  EXPECT_FALSE(restored.state);
  ASSERT_TRUE(restored.notice);
  EXPECT_EQ(restored.notice->rfind(kStoreUnreadableNotice, 0), 0u);
  // Saves may go on because the old bytes already have a copy, named by preserved_entry.
  EXPECT_TRUE(restored.saves_allowed);
  ASSERT_TRUE(restored.preserved_entry);
  // Restoring again keeps the one copy.
  EXPECT_EQ(restore_retained_state(dir.path()).preserved_entry, restored.preserved_entry);

  {
    // No flush is called: the end of this block destroys the worker, and that must write the
    // submitted state before the files are read below.
    auto worker = create_retained_state_worker(dir.path(), restored).value();
    ASSERT_TRUE(worker.submit(sample_state()));
  }  // quit: the release drains

  EXPECT_EQ(decode_retained_state(read_file(dir / "Recovery/retained-state.json")).value(), sample_state());
  // preserved_entry is a file name inside Recovery, not a full path.
  EXPECT_EQ(sha256(read_file(dir / ("Recovery/" + *restored.preserved_entry))), sha256(corrupt));
}

TEST(RetainedStateRestore, AnEntryThatCannotBeReadHoldsEverySave) {
  testing::TempDir dir;
  {
    // This store gets a limit one byte higher, so it can write an entry just past the one restore
    // works with. The block ends its use before restore opens the directory.
    auto wide = private_storage::PrivateStore::open(dir / "Recovery", kRetainedStateLimitBytes + 1).value();
    ASSERT_TRUE(private_storage::write_private(wide, kRetainedStateEntry, std::string(kRetainedStateLimitBytes + 1, ' ')));
  }
  auto restored = restore_retained_state(dir.path());
  ASSERT_TRUE(restored.notice);
  EXPECT_EQ(restored.notice->rfind(kStoreUnavailableNotice, 0), 0u);
  // This entry is over the limit and is not read at all, unlike one that merely fails to decode,
  // so saves are held to keep it from being overwritten.
  EXPECT_FALSE(restored.saves_allowed);
  EXPECT_EQ(create_retained_state_worker(dir.path(), restored).error().message, kSavesHeld);
  struct stat status {};
  ASSERT_EQ(::stat((dir / "Recovery/retained-state.json").c_str(), &status), 0);
  // The size is still one byte over the limit, so neither the restore nor the refused worker
  // replaced or cut the entry.
  EXPECT_EQ(static_cast<std::uint64_t>(status.st_size), kRetainedStateLimitBytes + 1);
}

TEST(RetainedStateRestore, SaveWithNonFiniteNumberKeepsTheStoredDocument) {
  testing::TempDir dir;
  std::string good = encode_retained_state(sample_state()).value();
  put_entry(dir.path(), good);
  auto worker = persistence::PersistenceWorker<RetainedState>::create(
                    dir / "Recovery/retained-state.json", kRetainedStateLimitBytes, &encode_retained_state)
                    .value();
  RetainedState bad = sample_state();
  // JSON has no form for NaN, so encoding this state fails.
  bad.search.scroll_offset.x = std::numeric_limits<double>::quiet_NaN();
  ::testing::internal::CaptureStderr();
  // Submitting succeeds even so, because the encoding error is reported only by the flush.
  ASSERT_TRUE(worker.submit(bad));
  auto flushed = worker.flush(std::chrono::steady_clock::now() + 10s);
  ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(flushed);
  // The Serialize stage shows that the save stopped at encoding, and the stored document must
  // therefore still hold its former bytes.
  EXPECT_EQ(flushed.error().stage, persistence::PersistenceStage::Serialize);
  EXPECT_EQ(read_file(dir / "Recovery/retained-state.json"), good);
  EXPECT_TRUE(restore_retained_state(dir.path()).state);
}

// A saver killed with SIGKILL at any moment leaves a document that restores whole.
TEST(RetainedStateRestore, KillNineDuringSavesLeavesAWholeDocument) {
  testing::TempDir dir;
  // The fixed seed gives the same series of delays on every run.
  std::mt19937 random(2026);
  // The rounds share one directory, so each saver starts from what the killed one before it left.
  for (int round = 0; round < 6; ++round) {
    ChildSpec child_spec;
    child_spec.program = testing::test_artifact("retained_state_saver");
    child_spec.search_path = false;
    child_spec.args = {dir.path()};
    child_spec.stdout_spec = StdioPipe{};
    auto child = spawn_child(child_spec);
    ASSERT_TRUE(child) << child.error().message;
    char ready[6] = {};
    // Blocks until the saver has printed "ready" and a newline, 6 bytes, which it does after its
    // first state is stored. Killing it sooner could leave no document to restore in the first
    // round.
    ASSERT_EQ(::read(child->stdout_fd.get(), ready, 6), 6);
    // Waits between 0 and 29,999 microseconds, so the kill lands at different points of the save
    // loop.
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 30000));
    ASSERT_EQ(::kill(child->pid, SIGKILL), 0);
    // Reaps the child first, so no saver is still writing when the directory is restored.
    auto exit = wait_child(child->pid, std::chrono::seconds(10));
    ASSERT_TRUE(exit && *exit);

    auto restored = restore_retained_state(dir.path());
    ASSERT_TRUE(restored.state) << restored.notice.value_or("") << " in round " << round;
    EXPECT_FALSE(restored.notice);
    const std::string& text = restored.state->search.query.text;
    // front() below needs a non-empty string.
    ASSERT_FALSE(text.empty());
    // The saver fills each draft with one repeated letter, for example 151,000 times "d" in its
    // round 3, so a second letter would mean that two saves were mixed.
    EXPECT_EQ(text.find_first_not_of(text.front()), std::string::npos) << "torn draft in round " << round;
  }
}

}  // namespace retained_state_test
}  // namespace
}  // namespace halvo::retained
