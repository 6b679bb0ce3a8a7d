// The state receipt: member order, the layout rectangles, the fourteen draft lengths, the
// accessibility member only while active, and the private replace-by-rename write.

#include "ui/workspace_view/state_receipt.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "foundation/json/value.h"
#include "foundation/json/writer.h"
#include "foundation/private_file.h"
#include "testing/temp_dir.h"

namespace halvo::workspace_view {
namespace {
namespace state_receipt_test {

// Checks the receipt text that `build_state_receipt` makes from a `ReceiptInputs`, and the file
// that `export_state` writes from it. `inputs()` is the common baseline: a test takes a fresh
// copy, changes the fields it is about, then builds and usually parses the document again. Member
// order is read from the raw text, because lookups by name in the parsed value would not notice a
// change of order. The expected numbers follow from the baseline's viewport of 816 by 616 and
// margin of 8, so changing those here changes the results in several tests.
ReceiptInputs inputs() {
  ReceiptInputs in;
  in.source_digest = std::string(64, 'a');
  in.pid = 42;
  in.view.mode = WorkspaceMode::chat;
  in.view.presentation = ShellPresentation::Expanded;
  in.view.viewport_width = 816;
  in.view.viewport_height = 616;
  in.view.margin = 8;
  in.view.sidebar_shown = false;
  in.view.footer_shown = true;
  in.draft_lengths[WorkspaceMode::chat] = 5;
  return in;
}

// Depends on the document being indented by two spaces a level: a nested key has a space, not a
// quote, in the third column and is skipped. For `  "pid": 42,` the closing quote is at index 6,
// so the key is the 6 - 3 = 3 characters from index 3.
std::vector<std::string> top_level_keys(const std::string& text) {
  std::vector<std::string> keys;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with("  \"")) keys.push_back(line.substr(3, line.find('"', 3) - 3));
  return keys;
}

TEST(StateReceipt, MembersInOrderWithLayoutAndDrafts) {
  auto text = build_state_receipt(inputs());
  ASSERT_TRUE(text) << text.error().message;
  const std::vector<std::string> expected = {
      "source_digest", "pid", "mode", "fonts", "presentation", "global_hotkey", "launcher_display", "bar_cycle",
      "sidebar_visible", "footer_visible", "shell", "sheet", "sidebar", "footer", "draft_lengths", "browser", "music",
      "notes_selection", "notes_editor_bytes", "catalogue", "card_paint", "replacement_verified", "files", "settings",
      "chat", "symbols", "window", "compact_material"};
  EXPECT_EQ(top_level_keys(*text), expected);  // no "accessibility" while inactive
  auto value = json::parse(*text);
  ASSERT_TRUE(value) << value.error().message;
  EXPECT_EQ(value->find("presentation")->as_string(), "Expanded");
  // The baseline hides the sidebar, which is reported with width 0 and not left out.
  EXPECT_EQ(value->find("sidebar")->find("size")->find("width")->as_double(), 0);
  // The footer's 52 loses the margin of 8 twice, which leaves 36.
  EXPECT_EQ(value->find("footer")->find("size")->find("height")->as_double(), 52 - 2 * 8);
  const auto& drafts = value->find("draft_lengths")->as_array();
  // Only Chat was given a length, yet every mode has its row, a pair of key and length.
  ASSERT_EQ(drafts.size(), 14u);
  EXPECT_EQ(drafts[0].as_array()[0].as_string(), "files");
  // Row 3 is Chat's, and carries the 5 set in the baseline.
  EXPECT_EQ(drafts[3].as_array()[1].as_unsigned(), 5u);
  EXPECT_TRUE(value->find("fonts")->is_null());
  // "window" ends with "content_geometry": its closing brace is followed by the window's.
  auto content_geometry = text->find("\n    \"content_geometry\": {");
  ASSERT_NE(content_geometry, std::string::npos);
  auto closing = text->find("\n    }", content_geometry);
  // The ten characters are six for the inner brace with its line break and indent, and four for
  // the outer one. A member added after `content_geometry` would put a comma between them.
  EXPECT_EQ(text->substr(closing, 10), "\n    }\n  }");
  EXPECT_EQ(value->find("card_paint")->find("contact")->as_string().size(), 9u);
}

TEST(StateReceipt, AccessibilityWhileActiveAndHotkeyStoppedFlag) {
  auto in = inputs();
  // A default value is enough to make the member appear: its presence depends on the optional
  // being set, not on what it holds.
  in.accessibility = ReceiptAccessibility{};
  in.accessibility->mailbox.received = 3;
  in.global_hotkey = "Listening";
  // The stopped flag wins over the state text, so "Listening" must not reach the receipt.
  in.hotkey_listener_stopped = true;
  auto value = json::parse(*build_state_receipt(in));
  ASSERT_TRUE(value);
  EXPECT_EQ(value->find("global_hotkey")->as_string(), "Unavailable");
  EXPECT_EQ(value->find("accessibility")->find("mailbox")->find("received")->as_unsigned(), 3u);
  // Counters left at their defaults are written too, so the size stays 11 with only `received`
  // set.
  EXPECT_EQ(value->find("accessibility")->find("mailbox")->as_object().size(), 11u);
}

// The window member carries the frame asked of the native window and what was observed;
// without a request both say so.
TEST(StateReceipt, TheWindowNamesTheRequestedAndObservedFrames) {
  auto in = inputs();
  auto value = json::parse(*build_state_receipt(in));
  ASSERT_TRUE(value);
  const json::Value* window = value->find("window");
  EXPECT_TRUE(window->find("requested")->is_null());
  // With no observed frame given, the size falls back to the baseline viewport's width.
  EXPECT_EQ(window->find("observed")->find("size")->find("width")->as_double(), 816);
  EXPECT_FALSE(window->find("content_geometry")->find("transition_pending")->as_bool());
  // The requested y has a half that the observed one lacks, so a receipt that rounded the request
  // or reported the observed frame in its place would fail below.
  in.requested_window = ReceiptRect{739, 475.5, 442, 129};
  in.observed_window = ReceiptRect{739, 476, 442, 129};
  in.native_placement_observed = true;
  in.transition_pending = true;
  value = json::parse(*build_state_receipt(in));
  ASSERT_TRUE(value);
  window = value->find("window");
  EXPECT_EQ(window->find("requested")->find("origin")->find("y")->as_double(), 475.5);
  EXPECT_EQ(window->find("requested")->find("size")->find("height")->as_double(), 129);
  EXPECT_EQ(window->find("observed")->find("origin")->find("x")->as_double(), 739);
  EXPECT_TRUE(window->find("native_placement_observed")->as_bool());
  EXPECT_TRUE(window->find("content_geometry")->find("transition_pending")->as_bool());
}

// The window member lists every key in its order, and carries the geometry state and the
// platform's answers as given: a value, none, or the platform's failure.
TEST(StateReceipt, TheWindowCarriesTheGeometryStateAndThePlatformsAnswers) {
  auto in = inputs();
  std::vector<std::string> keys;
  {
    auto text = build_state_receipt(in);
    ASSERT_TRUE(text) << text.error().message;
    const auto begin = text->find("\n  \"window\": {");
    // The first brace at two spaces followed by a comma closes the window member, since nested
    // objects close deeper. The comma is there because `compact_material` comes after it.
    const auto end = text->find("\n  },", begin);
    std::istringstream lines(text->substr(begin, end - begin));
    for (std::string line; std::getline(lines, line);)
      if (line.starts_with("    \"")) keys.push_back(line.substr(5, line.find('"', 5) - 5));
  }
  const std::vector<std::string> expected = {
      "geometry_observation_error", "native_geometry", "controlled_native_frame", "resizability",
      "minimum_frame_requested", "minimum_frame_request_support", "minimum_frame_observed", "minimum_frame_error",
      "input_frame_ready", "input_owner_change", "requested", "canonical_surface", "fitted_surface",
      "transition_target", "observed_content", "geometry_authority", "observed", "usable_work_area",
      "native_placement_observed", "error", "rendered_fit_verified", "content_geometry"};
  EXPECT_EQ(keys, expected);

  // One row of the table: `set` changes a fresh baseline, and the window member named `key` must
  // then equal `json`.
  struct Case {
    const char* what;
    std::function<void(ReceiptInputs&)> set;
    const char* key;
    std::string json;  // the member's value, compact
  };
  // Writing the parsed member again drops the document's line breaks and indentation, so the table
  // can hold one-line strings. Whole doubles keep their ".0", as in 480.0.
  const auto compact_json = [](const json::Value& v) {
    json::Writer w;
    w.value(v);
    return *std::move(w).finish();
  };
  // Where the platform is asked, an optional becomes "Ok", with null when it is empty, and a
  // string becomes "Err". Rows with an empty setter pin what the baseline alone gives.
  const Case cases[] = {
      {"nothing asked", [](ReceiptInputs&) {}, "minimum_frame_requested", "null"},
      {"resizable", [](ReceiptInputs& r) { r.resizability = std::optional<bool>(true); }, "resizability", R"({"Ok":true})"},
      {"resizability unknown", [](ReceiptInputs&) {}, "resizability", R"({"Ok":null})"},
      {"resizability failed", [](ReceiptInputs& r) { r.resizability = std::string("unsupported"); }, "resizability",
       R"({"Err":"unsupported"})"},
      {"minimum observed",
       [](ReceiptInputs& r) {
         r.minimum_frame_observed = std::optional(ReceiptObservedMinimum{{480, 144}, "NativeTracking"});
       },
       "minimum_frame_observed", R"({"Ok":{"size":{"height":144.0,"width":480.0},"support":"NativeTracking"}})"},
      {"no minimum observed", [](ReceiptInputs&) {}, "minimum_frame_observed", R"({"Ok":null})"},
      {"minimum unreadable", [](ReceiptInputs& r) { r.minimum_frame_observed = std::string("no frame"); },
       "minimum_frame_observed", R"({"Err":"no frame"})"},
      {"minimum asked",
       [](ReceiptInputs& r) {
         // The size and the kind of support are separate fields; this row compares only the
         // support.
         r.minimum_frame_requested = ReceiptSize{480, 144};
         r.minimum_frame_request_support = "WindowManagerHint";
       },
       "minimum_frame_request_support", R"("WindowManagerHint")"},
      {"the user's frame",
       [](ReceiptInputs& r) {
         // The frame's numbers are x, y, width and height, in that order.
         r.controlled_native_frame = ReceiptControlledFrame{"NativeControlIdentity { … }", {10, 20, 900, 700}};
       },
       "controlled_native_frame",
       R"({"frame":{"origin":{"x":10.0,"y":20.0},"size":{"height":700.0,"width":900.0}},"identity":"NativeControlIdentity { … }"})"},
      {"the user's frame decides", [](ReceiptInputs& r) { r.native_explicit_geometry = true; }, "geometry_authority",
       R"("native-explicit")"},
      {"the workspace decides", [](ReceiptInputs&) {}, "geometry_authority", R"("application")"},
      {"a transition pending", [](ReceiptInputs& r) { r.transition_target = ReceiptSize{400, 208}; }, "transition_target",
       R"({"height":208.0,"width":400.0})"},
      {"surfaces as computed",
       [](ReceiptInputs& r) {
         // The two widths differ so that a mix-up of the surfaces shows. With neither set, as in
         // the row after this one, the canonical surface is the viewport less both margins: 816 -
         // 16 = 800 by 616 - 16 = 600.
         r.canonical_surface = ReceiptSize{1271.808, 777.6};
         r.fitted_surface = ReceiptSize{1200, 777.6};
       },
       "fitted_surface", R"({"height":777.6,"width":1200.0})"},
      {"no surfaces computed: the content", [](ReceiptInputs&) {}, "canonical_surface", R"({"height":600.0,"width":800.0})"},
      {"frame ready", [](ReceiptInputs& r) { r.input_frame_ready = true; }, "input_frame_ready", "true"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Hides the outer `in` on purpose of isolation: what one row sets cannot carry over into the
    // next.
    auto in = inputs();
    c.set(in);
    auto value = json::parse(*build_state_receipt(in));
    ASSERT_TRUE(value);
    const json::Value* member = value->find("window")->find(c.key);
    // Stops the test before the null pointer is dereferenced, for instance when a key in the table
    // is misspelt.
    ASSERT_NE(member, nullptr);
    EXPECT_EQ(compact_json(*member), c.json);
  }
}

TEST(StateReceipt, InvalidUtf8PathFailsTheWholeDocument) {
  auto in = inputs();
  // The byte 0xff cannot occur in UTF-8. The builder must answer with an error instead of dropping
  // the member or replacing the byte.
  in.browser_profile_directory = std::string("/tmp/\xff");
  auto text = build_state_receipt(in);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().message, "path contains invalid UTF-8 characters");
}

TEST(StateReceipt, ExportWritesPrivatelyByRenameAndOnlyWhenAsked) {
  halvo::testing::TempDir dir;
  const std::string path = dir.path() + "/receipt.json";
  // Answers every name with the same path, so the name of the variable asked for is not checked
  // here.
  auto env = [&](std::string_view) -> std::optional<std::string> { return path; };
  // Without a path the export returns false, and the next check shows that nothing was created at
  // the place used later.
  EXPECT_FALSE(export_state(inputs(), [](std::string_view) { return std::optional<std::string>(); }));
  EXPECT_NE(::access(path.c_str(), F_OK), 0);

  // A link planted at the path is replaced, not followed.
  const std::string target = dir.path() + "/elsewhere";
  { std::ofstream(target) << "keep"; }
  ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
  ASSERT_TRUE(export_state(inputs(), env));
  struct stat st{};
  // `lstat` describes the entry itself; `stat` would follow a remaining link and report the
  // regular file behind it, so the test would pass wrongly.
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  // The mask keeps the permission bits only; 0600 is read and write for the owner and nothing for
  // others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The unchanged text proves the write did not go through the link.
  auto kept = read_bounded_file(target, 64);
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, "keep");

  // A folder that does not exist: one line on standard error, nothing else.
  auto missing = [&](std::string_view) -> std::optional<std::string> { return dir.path() + "/no/such/receipt.json"; };
  ::testing::internal::CaptureStderr();
  // The failure comes back as false and a message; it must not end the program.
  EXPECT_FALSE(export_state(inputs(), missing));
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(err.starts_with("State receipt failed: ")) << err;
  // Exactly one line break means the message is terminated and does not spill over several lines.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
}

}  // namespace state_receipt_test
}  // namespace
}  // namespace halvo::workspace_view
