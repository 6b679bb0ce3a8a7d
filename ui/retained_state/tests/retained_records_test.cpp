/*
 * Pins the JSON text of the retained UI records from both sides: what the encoder must write and
 * what the decoder must accept or refuse, down to the wording and column of the messages. The
 * first test pairs filled-in values with their exact text. The next ones feed hand-written JSON to
 * the decoder to check defaults, array forms, tagged variants and refusals. The last two cover
 * numbers JSON can't hold and file names that aren't UTF-8, the latter through a save and load of
 * a whole RetainedState. The two draft constants and the digest helpers supply fragments that are
 * spliced into larger expected texts, so a change to the draft or digest format shows up in many
 * tests at once.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <string>
#include <string_view>

#include "foundation/utf8.h"
#include "platform/records/tests/record_test_support.h"
#include "ui/retained_state/retained_state.h"

namespace halvo::retained {
namespace {
namespace retained_records_test {

using records::test::decode_error;
using records::test::ErrorCase;
using records::test::expect_errors;
using records::test::expect_golden;

// Must stay exactly as the encoder writes it, with no spaces and with the keys in this order,
// because it is spliced into expected output as well as into decoder input. It is the text of
// draft("hi", 0, 2, 3), whose selection covers both characters.
const std::string kDraft = R"({"text":"hi","selection":{"anchor":0,"head":2},"revision":3})";
// The text of a default-constructed Draft. Expected outputs use it wherever a test leaves a draft
// member untouched, so a new default in Draft means changing this constant too.
const std::string kEmptyDraft = R"({"text":"","selection":{"anchor":0,"head":0},"revision":0})";

Draft draft(std::string text, std::uint64_t anchor, std::uint64_t head, std::uint64_t revision) {
  return Draft{std::move(text), {anchor, head}, revision};
}

// Sets the first and last of the 32 bytes and leaves the rest zero. The caller's number tells
// several digests in one record apart, so swapped fields would show, and the 255 at the end shows
// that the last byte is written, and as an unsigned number.
json::Digest digest(std::uint8_t first) {
  json::Digest d{};
  d[0] = first;
  d[31] = 255;
  return d;
}

// Builds the text matching digest(first): a JSON array of numbers, not a hexadecimal string.
// digest_text(1) gives "[1", then thirty ",0", then ",255]", which makes 32 elements. The two
// helpers must be changed together.
std::string digest_text(int first) {
  std::string text = "[" + std::to_string(first);
  for (int i = 1; i < 31; ++i) text += ",0";
  return text + ",255]";
}

// The comparison is on exact text, so key order, explicit nulls and number formatting are all part
// of what is checked. Renaming or reordering a key here changes the saved format, not just the
// test.
TEST(RetainedRecords, EveryRecordRoundTripsByteForByteWithSnakeCaseKeys) {
  expect_golden(draft("hi", 0, 2, 3), kDraft);
  expect_golden(LoadState::loading(7), R"({"phase":"loading","request":7})");
  expect_golden(LoadState::failed("no"), R"({"phase":"failed","message":"no"})");
  expect_golden(LoadState{}, R"({"phase":"empty"})");
  // These members are numbers in memory but words in the text: 1, 0, 1 become "tucked", "visible"
  // and "wide".
  expect_golden(ModeLayoutState{1, 0, 1}, R"({"sidebar":"tucked","footer":"visible","size":"wide"})");
  expect_golden(FileDocumentRecovery{"/n.md", draft("hi", 0, 2, 3), "ab12", true},
                R"({"path":"/n.md","draft":)" + kDraft + R"(,"baseline_sha256":"ab12","dirty":true})");

  CaptureState capture;
  capture.title = "T";
  capture.captured_at = "2026-01-02T03:04:05";
  capture.recording = RecordingActive{"c1", 42};
  capture.recording_owner = "o";
  // The three digests start with 1, 2 and 3, so the expected text also proves which digest lands
  // under which key.
  capture.accepted_voice_receipts.push_back({"r", "o", digest(1), digest(2), digest(3), 9});
  capture.dictation_recovery = DictationRecoveryDraft{"o", "t", 4, 5, 6, "said"};
  expect_golden(capture,
                R"({"title":"T","draft":)" + kEmptyDraft +
                    R"(,"captured_at":"2026-01-02T03:04:05","recording":{"phase":"recording","capture":"c1","started_at_ms":42},)"
                    R"("saved_path":null,"recovery_text":null,"recording_owner":"o","accepted_voice_receipts":[{"id":"r","owner":"o","audio_sha256":)" +
                    digest_text(1) + R"(,"note_sha256":)" + digest_text(2) + R"(,"editor_text_sha256":)" +
                    digest_text(3) +
                    R"(,"draft_revision":9}],"dictation_recovery":{"owner":"o","token":"t","sequence":4,"speech_revision":5,"draft_revision":6,"text":"said"}})");

  // The enum words don't follow one style: apple_music is written "appleMusic", while bottom_right
  // keeps its underscore. The unset playing track is written as null instead of being left out.
  MusicState music;
  music.playback_provider = PlaybackProvider::apple_music;
  music.selection = MusicPlaylist{"p", "Mix"};
  music.tracks = {"a"};
  music.load = LoadState::ready();
  music.corner = MusicCorner::bottom_right;
  expect_golden(music, R"({"query":)" + kEmptyDraft +
                           R"(,"playback_provider":"appleMusic","selection":{"kind":"playlist","id":"p","title":"Mix"},)"
                           R"("tracks":["a"],"load":{"phase":"ready"},"playing_track":null,"corner":"bottom_right"})");

  ConversationsState conversations;
  // The two load states differ on purpose: the loading one must come out under "retrieval" and the
  // default one under "reply", so a swap of the two would be caught.
  conversations.conversations["c"] = ConversationState{"Chat", {}, LoadState::loading(1), LoadState{}, {"x"}};
  conversations.panel = ConversationsView::model_setup;
  // The member namespace_name is written under the key "namespace", a word C++ reserves and so
  // can't be a member name.
  conversations.namespace_name = "work";
  conversations.entry_drafts_by_namespace["home"] = {};
  expect_golden(conversations,
                R"({"entry_draft":)" + kEmptyDraft + R"(,"conversations":{"c":{"title":"Chat","draft":)" + kEmptyDraft +
                    R"(,"retrieval":{"phase":"loading","request":1},"reply":{"phase":"empty"},"selected_context":["x"]}},)"
                    R"("selected_conversation":null,"panel":"model_setup","namespace":"work","entry_drafts_by_namespace":{"home":)" +
                    kEmptyDraft + "}}");

  // Tab "b" is inserted before "a", yet the expected text lists "a" first: the order written is by
  // key, not by insertion. The selected tab "z" names no tab in the map, and it is still written
  // as it stands.
  BrowserState browser;
  browser.tabs["b"] = BrowserTabState{"B", {}, "https://b", LoadState{}};
  browser.tabs["a"] = BrowserTabState{"A", {}, std::nullopt, LoadState{}};
  browser.selected_tab = "z";
  browser.recent_destinations = {"r"};
  expect_golden(browser, R"({"entry_draft":)" + kEmptyDraft + R"(,"tabs":{"a":{"title":"A","address":)" + kEmptyDraft +
                             R"(,"committed_url":null,"load":{"phase":"empty"}},"b":{"title":"B","address":)" +
                             kEmptyDraft +
                             R"(,"committed_url":"https://b","load":{"phase":"empty"}}},"selected_tab":"z",)"
                             R"("saved_destinations":[],"recent_destinations":["r"]})");

  TerminalState terminal;
  // Two naming styles meet in this record. Most keys and enum words are snake_case, but the pane
  // layout uses the capitalised "Split", "Pane" and "Rows", and the text must keep both.
  TerminalSessionState session;
  session.title = "sh";
  session.working_directory = "/w";
  session.connection = LoadState::ready();
  session.authorization = TerminalAuthorization::locked;
  session.selected_pane = "p";
  session.pin = TerminalPin::screen_top;
  session.panes["p"].history = {"ls"};
  // Given as b, a and expected as a, b: the dismissed predictions are written sorted, whereas
  // lists such as the history keep their place as arrays of what was entered.
  session.panes["p"].dismissed_predictions = {"b", "a"};
  terminal.sessions["s"] = session;
  WorkspaceSnapshot workspace;
  // A quarter has an exact binary form, so the float ratio prints as 0.25 with no rounding digits.
  // A ratio such as 0.1f would make the expected text depend on how floats are widened and
  // printed.
  workspace.tabs.push_back({"t", "Tab", "g",
                            PaneLayout::of_split(SplitAxis::rows, 0.25f, PaneLayout::leaf("p1"), PaneLayout::leaf("p2")),
                            "p1", std::nullopt});
  workspace.groups.push_back({"g", "G", true});
  workspace.selected_tab = "t";
  workspace.panes.push_back(
      {"p1", "s", SharedTolvOwner{"/run/j.sock", "/run/t.sock", 7, 8, 9, 1000}, "/home", {}, {"ls"}, true});
  terminal.workspace = workspace;
  expect_golden(
      terminal,
      R"({"sessions":{"s":{"title":"sh","working_directory":"/w","backend_identity":null,"connection":{"phase":"ready"},)"
      R"("authorization":"locked","selected_pane":"p","panes":{"p":{"draft":)" +
          kEmptyDraft +
          R"(,"input_visibility":"visible","history":["ls"],"history_saved_draft":null,"prediction":null,"dismissed_predictions":["a","b"]}},)"
          R"("pin":"screen_top"}},"selected_session":null,"entry_draft":)" +
          kEmptyDraft +
          R"(,"workspace":{"tabs":[{"id":"t","title":"Tab","group":"g","layout":{"Split":{"axis":"Rows","ratio":0.25,"first":{"Pane":"p1"},"second":{"Pane":"p2"}}},)"
          R"("focused":"p1","zoomed":null}],"groups":[{"id":"g","title":"G","collapsed":true}],"selected_tab":"t",)"
          R"("panes":[{"id":"p1","session":"s","owner":{"kind":"shared_tolv","supervisor_socket":"/run/j.sock","daemon_socket":"/run/t.sock",)"
          R"("daemon_pid":7,"daemon_socket_device":8,"daemon_socket_inode":9,"uid":1000},"cwd":"/home","draft":)" +
          kEmptyDraft + R"(,"commands":["ls"],"live_input":true}]}})");

  SearchState search;
  search.scope = SearchScope{SearchScope::Kind::folder, "/f"};
  search.selected_index = 2;
  // The zero is expected as 0.0, not 0: the offsets are floating point and keep a decimal point in
  // the text, while selected_index is a plain integer.
  search.scroll_offset = {0, 12.5};
  search.load = LoadState::loading(4);
  search.files.favorites = {"/a"};
  expect_golden(search, R"({"query":)" + kEmptyDraft +
                            R"(,"catalogue_query":null,"folder_query":null,"scope":{"kind":"folder","path":"/f"},)"
                            R"("folder_filter":null,"selected_result":null,"selected_index":2,"scroll_offset":{"x":0.0,"y":12.5},)"
                            R"("results":[],"load":{"phase":"loading","request":4},"files":{"location":null,"favorites":["/a"],"favorites_curated":false,"view_mode":0}})");
}

TEST(RetainedRecords, SharedRecordsFollowTheReadingRules) {
  // A record may also be given as an array of its values in field order, and so may the selection
  // nested inside it. Both forms must decode to the same Draft.
  auto from_array = json::decode<Draft>(R"(["hi",[0,2],3])");
  ASSERT_TRUE(from_array);
  EXPECT_EQ(*from_array, draft("hi", 0, 2, 3));
  // The largest 64-bit value, 2^64 - 1, must come through without passing through a double, which
  // would round it. The selection sits at 9 in an empty text and is still accepted, so decoding
  // does not hold a selection to the text's length.
  EXPECT_EQ(json::decode<Draft>(R"({"text":"","selection":{"anchor":9,"head":9},"revision":18446744073709551615})")
                ->revision,
            std::numeric_limits<std::uint64_t>::max());
  // The columns show when each fault is noticed. A missing field is reported at the closing brace,
  // and when several are missing the first in field order is named, so {"revision":1} complains of
  // `text`. A repeated key is reported at the end of its second appearance (column 18), and a bad
  // number at its last digit.
  expect_errors<Draft>({
      {R"({"text":"a","selection":{"anchor":0,"head":0}})", "missing field `revision` at line 1 column 46"},
      {R"({"revision":1})", "missing field `text` at line 1 column 14"},
      {R"({"text":"a","text":"b"})", "duplicate field `text` at line 1 column 18"},
      {R"({"text":"","selection":[0,0],"revision":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 42"},
      {R"({"text":"","selection":[0,0],"revision":1.5})",
       "invalid type: floating point `1.5`, expected u64 at line 1 column 43"},
      {R"(["a",[0,0]])", "invalid length 2, expected struct Draft with 3 elements at line 1 column 11"},
      {R"("a")", "invalid type: string \"a\", expected struct Draft at line 1 column 3"},
  });
  // A variant without data may be written as a bare word or as an object with that word as key and
  // null as value. The refusal joins two choices with "or"; with three or more the message says
  // "one of", as the LoadState cases show.
  expect_errors<ModeLayoutState>({
      {R"({"sidebar":"tucked","footer":{"visible":null},"size":"wide"})", "ok"},
      {R"({"sidebar":"tucked","footer":"visible","size":"huge"})",
       "unknown variant `huge`, expected `thin` or `wide` at line 1 column 52"},
  });
  // The tag may come after the variant's own fields, so the decoder can't rely on seeing "phase"
  // first. Unknown keys are ignored even for a variant with no fields, but a bare string is
  // refused because the tag must sit inside an object or array. In the array form the tag is the
  // first value and isn't counted, hence length 0 for ["loading"].
  expect_errors<LoadState>({
      {R"({"request":4,"phase":"loading"})", "ok"},
      {R"({"phase":"loading"})", "missing field `request` at line 1 column 19"},
      {R"({"phase":"ready","extra":1})", "ok"},
      {R"({"phase":"done"})",
       "unknown variant `done`, expected one of `empty`, `loading`, `ready`, `failed` at line 1 column 16"},
      {R"("ready")", "invalid type: string \"ready\", expected internally tagged enum LoadState at line 1 column 7"},
      // A one-member variant given as a too-short array says "element", not "elements".
      {R"(["loading"])", "invalid length 0, expected struct variant LoadState::Loading with 1 element at line 1 column 11"},
  });
  EXPECT_EQ(json::decode<LoadState>(R"({"request":4,"phase":"loading"})").value(), LoadState::loading(4));
  // An unknown key is skipped together with its whole nested value, so a record written with
  // additional fields still loads.
  EXPECT_EQ(decode_error<FileDocumentRecovery>(R"({"path":"p","draft":)" + kDraft +
                                               R"(,"baseline_sha256":"x","dirty":false,"later":{"a":[1]}})"),
            "ok");
}

TEST(RetainedRecords, CaptureAndMusicDefaultsAndRefusals) {
  // Holds just the title, draft and recording state. The other six fields are absent and must take
  // empty values, and encoding the result must then write all nine keys, with null or [] for those
  // six.
  auto minimal =
      json::decode<CaptureState>(R"({"title":"t","draft":)" + kDraft + R"(,"recording":{"phase":"idle"}})");
  ASSERT_TRUE(minimal) << minimal.error().message;
  EXPECT_FALSE(minimal->captured_at || minimal->recording_owner || minimal->dictation_recovery);
  EXPECT_TRUE(minimal->accepted_voice_receipts.empty());
  EXPECT_EQ(json::encode(*minimal).value(),
            R"({"title":"t","draft":)" + kDraft +
                R"(,"captured_at":null,"recording":{"phase":"idle"},"saved_path":null,"recovery_text":null,"recording_owner":null,"accepted_voice_receipts":[],"dictation_recovery":null})");
  // The array form may stop after its sixth value, not before.
  EXPECT_EQ(decode_error<CaptureState>(R"(["t",)" + kDraft + R"(,null,{"phase":"idle"},null,null])"), "ok");
  // Cutting the message to 62 characters keeps the text up to "elements" and drops the position,
  // which would otherwise have to be recounted whenever kDraft changes. The message names all nine
  // values although six are enough.
  EXPECT_EQ(decode_error<CaptureState>(R"(["t",)" + kDraft + R"(,null,{"phase":"idle"},null])").substr(0, 62),
            "invalid length 5, expected struct CaptureState with 9 elements");
  EXPECT_EQ(decode_error<RecordingState>(R"({"phase":"recording","capture":"c"})"),
            "missing field `started_at_ms` at line 1 column 35");
  // Closes the receipt without "draft_revision". The first case using it is accepted, so that
  // field may be absent, and the two refusals that follow can come only from the audio digest.
  std::string receipt_tail = R"(,"note_sha256":)" + digest_text(1) + R"(,"editor_text_sha256":)" + digest_text(1) + "}";
  EXPECT_EQ(decode_error<AcceptedVoiceReceipt>(R"({"id":"r","owner":"o","audio_sha256":)" + digest_text(1) + receipt_tail),
            "ok");
  EXPECT_NE(decode_error<AcceptedVoiceReceipt>(R"({"id":"r","owner":"o","audio_sha256":"ab")" + receipt_tail), "ok");
  // The loop adds thirty zeros to the opening one, making 31 elements, one short of a digest. A
  // digest of the wrong length must be refused, not padded.
  std::string short_digest = "[0";
  for (int i = 1; i < 31; ++i) short_digest += ",0";
  EXPECT_NE(decode_error<AcceptedVoiceReceipt>(R"({"id":"r","owner":"o","audio_sha256":)" + short_digest + "]" +
                                               receipt_tail),
            "ok");

  // Leaves out "playback_provider" and "playing_track" and puts the selection's tag last. It must
  // still load, with the provider falling back to spotify.
  std::string music = R"({"query":)" + kDraft +
                      R"(,"selection":{"id":"p","title":"T","kind":"playlist"},"tracks":[],"load":{"phase":"empty"},"corner":"top_left"})";
  auto decoded = json::decode<MusicState>(music);
  ASSERT_TRUE(decoded) << decoded.error().message;
  EXPECT_EQ(decoded->playback_provider, PlaybackProvider::spotify);
  // The array form holds all seven values; a short one says how many it has.
  const std::string selection = R"({"id":"p","title":"T","kind":"playlist"})";
  // Unlike the capture's array, this one has no optional tail: even "playback_provider", which the
  // object form may omit, must be present. Six values are refused and seven accepted, with null
  // standing for no playing track.
  EXPECT_EQ(decode_error<MusicState>("[" + kDraft + "]").substr(0, 60),
            "invalid length 1, expected struct MusicState with 7 elements");
  EXPECT_EQ(decode_error<MusicState>("[" + kDraft + R"(,"vlc",)" + selection + R"(,[],{"phase":"empty"},null])")
                .substr(0, 60),
            "invalid length 6, expected struct MusicState with 7 elements");
  EXPECT_EQ(decode_error<MusicState>("[" + kDraft + R"(,"vlc",)" + selection + R"(,[],{"phase":"empty"},null,"top_right"])"),
            "ok");
  EXPECT_EQ(decoded->selection, MusicSelection(MusicPlaylist{"p", "T"}));
  // The enumerator's C++ spelling is not accepted as input; the decoder knows only the written
  // word "appleMusic". Accepting both would hide a mismatch between the encoder and the decoder.
  EXPECT_EQ(decode_error<PlaybackProvider>(R"("apple_music")"),
            "unknown variant `apple_music`, expected one of `spotify`, `appleMusic`, `soundcloud`, `vlc` at line 1 "
            "column 13");
  EXPECT_EQ(decode_error<MusicCorner>(R"("bottom_left")"),
            "unknown variant `bottom_left`, expected one of `top_left`, `top_right`, `bottom_right` at line 1 column 13");
  EXPECT_EQ(decode_error<MusicSelection>(R"({"kind":"history","extra":1})"), "ok");
}

TEST(RetainedRecords, ConversationBrowserTerminalAndSearchRules) {
  // Omits the selected conversation, the namespace and the drafts by namespace. The last two must
  // come back empty rather than stop the load.
  auto conversations =
      json::decode<ConversationsState>(R"({"entry_draft":)" + kDraft + R"(,"conversations":{},"panel":"overview"})");
  ASSERT_TRUE(conversations) << conversations.error().message;
  EXPECT_TRUE(conversations->namespace_name.empty() && conversations->entry_drafts_by_namespace.empty());
  EXPECT_EQ(decode_error<ConversationsView>(R"("settings")"),
            "unknown variant `settings`, expected one of `transcript`, `overview`, `documents`, `model_setup` at line 1 "
            "column 10");
  // A browser state with a key the record does not know (an earlier program's) still loads.
  auto browser = json::decode<BrowserState>(R"({"entry_draft":)" + kDraft +
                                            R"(,"tabs":{},"saved_destinations":[],"recent_destinations":[],)"
                                            R"("entry_drafts_by_tab":{"a":)" + kDraft + "}}");
  ASSERT_TRUE(browser) << browser.error().message;
  EXPECT_TRUE(browser->tabs.empty());
  // Being a list doesn't make a field optional: without "recent_destinations" the record is
  // refused, though an absent "selected_tab" was accepted just above.
  EXPECT_EQ(decode_error<BrowserState>(R"({"entry_draft":)" + kDraft + R"(,"tabs":{},"saved_destinations":[]})")
                .substr(0, 35),
            "missing field `recent_destinations`");

  auto decoded = json::decode<TerminalState>(R"({"sessions":{},"entry_draft":)" + kDraft + "}");
  ASSERT_TRUE(decoded) << decoded.error().message;
  EXPECT_FALSE(decoded->selected_session || decoded->workspace);
  // The layout puts the variant's name as the single key around its content, unlike the records
  // tagged by "phase" or "kind". A bare "Pane" is refused because that variant needs a value. The
  // missing ratio is reported at column 70, the brace that closes the inner object, not at the
  // outer one in column 71.
  expect_errors<PaneLayout>({
      {R"({"Pane":"p1"})", "ok"},
      {R"("Pane")", "invalid type: string \"Pane\", expected enum PaneLayout at line 1 column 6"},
      {R"({"Split":{"axis":"Columns","first":{"Pane":"a"},"second":{"Pane":"b"}}})",
       "missing field `ratio` at line 1 column 70"},
      {R"({"Tile":"p"})", "unknown variant `Tile`, expected `Pane` or `Split` at line 1 column 7"},
  });
  // 4294967296 is 2^32, one more than an unsigned 32-bit number can hold. It must be refused at
  // the number itself, since wrapping would turn the process id into 0.
  expect_errors<RetainedTerminalOwner>({
      {R"({"kind":"shared_tolv","supervisor_socket":"a","daemon_socket":"b","daemon_pid":4294967296,"daemon_socket_device":1,"daemon_socket_inode":1,"uid":1})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 89"},
      {R"({"supervisor_socket":"a"})", "missing field `kind` at line 1 column 25"},
      {R"({"kind":"shared_tolv"})", "missing field `supervisor_socket` at line 1 column 22"},
  });
  EXPECT_EQ(decode_error<TerminalAuthorization>(R"("Locked")"),
            "unknown variant `Locked`, expected one of `review_required`, `allowed`, `locked` at line 1 column 8");

  // Left without its closing brace so that the cases below can either close it or append "files"
  // first. The "all" scope carries a path it has no use for, and that is ignored like any unknown
  // key.
  std::string search =
      R"({"query":)" + kDraft +
      R"(,"scope":{"kind":"all","path":"x"},"selected_index":0,"scroll_offset":{"x":0,"y":0},"results":[],"load":{"phase":"empty"})";
  auto searched = json::decode<SearchState>(search + "}");
  ASSERT_TRUE(searched) << searched.error().message;
  EXPECT_EQ(searched->scope.kind, SearchScope::Kind::all);
  // An absent "files" gives the default preferences, but an explicit null is refused. The default
  // stands in for a missing key, not for a null value.
  EXPECT_EQ(searched->files, FilesPreferences{});
  EXPECT_NE(decode_error<SearchState>(search + R"(,"files":null})"), "ok");
  expect_errors<SearchScope>({
      {R"({"kind":"folder"})", "missing field `path` at line 1 column 17"},
      {R"("all")", "invalid type: string \"all\", expected internally tagged enum SearchScope at line 1 column 5"},
      {R"({"kind":"Folder","path":"x"})",
       "unknown variant `Folder`, expected one of `all`, `applications`, `files`, `folder`, `symbols` at line 1 column "
       "28"},
  });
}

// A value of the wrong shape is refused in the record's own words: the restore notice quotes them.
template <class T>
void expect_shape_refusals(const std::string& short_array, std::size_t present, const std::string& type_text,
                           const std::string& elements_text) {
  // Takes the message for an array that stops too early and compares it up to " at ". That leaves
  // the position free, yet still pins the whole phrase: "struct Draft" would not pass if the
  // message went on with " with 3 elements". The caller must give in `present` the number of
  // values in short_array.
  const std::string length = decode_error<T>(short_array);
  EXPECT_TRUE(length.starts_with("invalid length " + std::to_string(present) + ", expected " + elements_text + " at "))
      << short_array << ": " << length;
  // A bare number is neither an object nor an array, so it fails before any field is read and the
  // message carries the type's name without an element count.
  const std::string type = decode_error<T>("7");
  EXPECT_TRUE(type.starts_with("invalid type: integer `7`, expected " + type_text + " at ")) << type;
}

// The number in each message is the record's full field count, also where fewer values would be
// accepted, as with the capture's nine and the conversations' six. Adding a field to a record
// therefore changes its line here.
TEST(RetainedRecords, EachRecordOfTheWrongShapeIsRefusedInItsOwnWords) {
  expect_shape_refusals<Draft>("[]", 0, "struct Draft", "struct Draft with 3 elements");
  expect_shape_refusals<TextSelection>("[1]", 1, "struct TextSelection", "struct TextSelection with 2 elements");
  expect_shape_refusals<FileDocumentRecovery>(R"(["p",)" + kDraft + "]", 2, "struct FileDocumentRecovery",
                                              "struct FileDocumentRecovery with 4 elements");
  expect_shape_refusals<ModeLayoutState>(R"(["tucked","visible"])", 2, "struct ModeLayoutState",
                                         "struct ModeLayoutState with 3 elements");
  expect_shape_refusals<CaptureState>(R"(["t"])", 1, "struct CaptureState", "struct CaptureState with 9 elements");
  expect_shape_refusals<DictationRecoveryDraft>(R"(["o","t",1])", 3, "struct DictationRecoveryDraft",
                                                "struct DictationRecoveryDraft with 6 elements");
  expect_shape_refusals<AcceptedVoiceReceipt>(R"(["r","o"])", 2, "struct AcceptedVoiceReceipt",
                                              "struct AcceptedVoiceReceipt with 6 elements");
  expect_shape_refusals<MusicState>("[" + kDraft + "]", 1, "struct MusicState", "struct MusicState with 7 elements");
  expect_shape_refusals<ConversationsState>("[" + kDraft + ",{}]", 2, "struct ConversationsState",
                                            "struct ConversationsState with 6 elements");
  expect_shape_refusals<ConversationState>(R"(["t",)" + kDraft + "]", 2, "struct ConversationState",
                                           "struct ConversationState with 5 elements");
  // Every value of the browser's array forms must be there, the optional ones as null.
  expect_shape_refusals<BrowserState>("[" + kDraft + ",{},null,[]]", 4, "struct BrowserState",
                                      "struct BrowserState with 5 elements");
  EXPECT_EQ(decode_error<BrowserState>("[" + kDraft + ",{},null,[],[]]"), "ok");
  expect_shape_refusals<BrowserTabState>(R"(["t",)" + kDraft + ",null]", 3, "struct BrowserTabState",
                                         "struct BrowserTabState with 4 elements");
  // The variants' fields given as a too-short array, and a tagged value that is no object.
  expect_errors<LoadState>({
      {R"(["failed"])", "invalid length 0, expected struct variant LoadState::Failed with 1 element at line 1 column 10"},
      {"7", "invalid type: integer `7`, expected internally tagged enum LoadState at line 1 column 1"},
  });
  // The count leaves out the tag: ["recording","c"] has length 1 of the 2 values that variant
  // needs, and adding the start time makes it acceptable.
  expect_errors<RecordingState>({
      {R"(["starting"])",
       "invalid length 0, expected struct variant RecordingState::Starting with 1 element at line 1 column 12"},
      {R"(["recording","c"])",
       "invalid length 1, expected struct variant RecordingState::Recording with 2 elements at line 1 column 17"},
      {R"(["stopping"])",
       "invalid length 0, expected struct variant RecordingState::Stopping with 1 element at line 1 column 12"},
      {R"(["failed"])", "invalid length 0, expected struct variant RecordingState::Failed with 1 element at line 1 column 10"},
      {R"(["recording","c",5])", "ok"},
      {"7", "invalid type: integer `7`, expected internally tagged enum RecordingState at line 1 column 1"},
  });
  expect_errors<MusicSelection>({
      {R"(["playlist","p"])",
       "invalid length 1, expected struct variant MusicSelection::Playlist with 2 elements at line 1 column 16"},
      {"7", "invalid type: integer `7`, expected internally tagged enum MusicSelection at line 1 column 1"},
  });
  // The conversations' array may stop after its fourth value, its last two taking their defaults.
  EXPECT_EQ(decode_error<ConversationsState>("[" + kDraft + R"(,{},null,"transcript"])"), "ok");
}

// JSON has no way to write NaN or infinity, so the encoder must return an error and produce no
// text. One case sits in a plain record and the other deep in a pane layout, which shows that a
// failure in a nested value reaches the caller.
TEST(RetainedRecords, NonFiniteNumbersFailTheEncodingInsteadOfBreakingTheNextRestore) {
  SearchState search;
  search.scroll_offset.y = std::numeric_limits<double>::quiet_NaN();
  auto encoded = json::encode(search);
  ASSERT_FALSE(encoded);
  EXPECT_EQ(encoded.error().message, kNonFiniteNumberMessage);
  WorkspaceSnapshot workspace;
  workspace.tabs.push_back({"t", "", "g",
                            PaneLayout::of_split(SplitAxis::columns, std::numeric_limits<float>::infinity(),
                                                 PaneLayout::leaf("a"), PaneLayout::leaf("b")),
                            "a", std::nullopt});
  EXPECT_FALSE(json::encode(workspace));
}

// File names are bytes: a Latin-1 folder or note must neither stop the save of everything else
// nor come back altered, while UTF-8 names are written as older records hold them.
TEST(RetainedRecords, FileNamesThatAreNotUtf8SurviveASaveByteForByte) {
  // A \x escape takes in all the hexadecimal digits that follow it. Here "l" and, in the next
  // line, "." end it; a name continuing with a letter from a to f would need the literal split in
  // two. Each of the two bytes stands alone where UTF-8 would require continuation bytes.
  const std::string latin = "/home/u/Archiv-\xe4lt";
  const std::string note = "/home/u/caf\xe9.md";
  expect_golden(FileDocumentRecovery{note, draft("hi", 0, 2, 3), "ab12", true},
                std::string(R"({"path":"\u00002f686f6d652f752f636166e92e6d64","draft":)") + kDraft +
                    R"(,"baseline_sha256":"ab12","dirty":true})");

  // Puts such names in the places where the state keeps a path: search scope, filter, location and
  // favorites, the open document and its conflicts, the capture, and the terminal's session and
  // pane. A new path member belongs here too, since one that is written raw would make the whole
  // text invalid UTF-8.
  RetainedState state;
  state.search.scope = SearchScope{SearchScope::Kind::folder, latin};
  state.search.folder_filter = latin;
  state.search.files.location = latin + "/inner";
  // One plain name beside one that needs the byte form, so the choice is shown to be made for each
  // name and not for the list.
  state.search.files.favorites = {"/home/u", latin};
  state.document = FileDocumentRecovery{note, draft("typed", 5, 5, 1), "", true};
  state.document_recovery_conflicts.push_back(FileDocumentRecovery{latin + "/x.md", {}, "", false});
  state.capture.saved_path = latin + "/memo.md";
  state.terminal.sessions["s"].working_directory = latin;
  state.terminal.workspace.emplace().panes.push_back(RetainedPane{.id = "p", .cwd = std::filesystem::path(latin)});
  // Unrelated to any file name: it stands for the other work that must not be lost because a path
  // elsewhere is not UTF-8.
  state.conversations.entry_draft = Draft::with_text("chat typed after browsing");
  auto encoded = encode_retained_state(state);
  ASSERT_TRUE(encoded) << encoded.error().message;
  // Checked apart from the round trip, because a decoder that let raw bytes through could give
  // back an equal state from text that is not valid JSON.
  EXPECT_TRUE(is_valid_utf8(*encoded));
  auto decoded = decode_retained_state(*encoded);
  ASSERT_TRUE(decoded) << decoded.error().message;
  EXPECT_EQ(*decoded, state);

  // A plain name is itself; a hexadecimal form with a digit missing or wrong is refused.
  expect_errors<FilesPreferences>({
      {R"({"location":"/home/ü","favorites":[],"favorites_curated":false})", "ok"},
      {R"({"location":"\u00002f6","favorites":[],"favorites_curated":false})",
       "invalid file name bytes at line 1 column 23"},
      {R"({"location":null,"favorites":["\u00002fzz"],"favorites_curated":false})",
       "invalid file name bytes at line 1 column 42"},
      // The record holds these four keys; another is skipped and not written back.
      {R"({"location":null,"favorites":[],"favorites_curated":false,"sort_keys":{"/a":1}})", "ok"},
  });
  // The Files view is kept; a file written before it was is read as the column view.
  auto listed = json::decode<FilesPreferences>(R"({"location":null,"favorites":[],"favorites_curated":false,"view_mode":1})");
  ASSERT_TRUE(listed) << listed.error().message;
  EXPECT_EQ(listed->view_mode, 1);
  // Without "view_mode" the record must load with 0, which is also the value a default SearchState
  // writes. Making the key required would refuse the files saved before it existed.
  auto older = json::decode<FilesPreferences>(R"({"location":null,"favorites":[],"favorites_curated":false})");
  ASSERT_TRUE(older) << older.error().message;
  EXPECT_EQ(older->view_mode, 0);
}

}  // namespace retained_records_test
}  // namespace
}  // namespace halvo::retained
