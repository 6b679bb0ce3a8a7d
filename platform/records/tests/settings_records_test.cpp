/*
 * Checks the JSON text formats of preferences, source configurations, quicklink files and note
 * audio receipts, in both directions where a record is also written. Most cases take one accepted
 * text and change a small piece of it, so a failure points at a single rule. Expected errors are
 * compared with their wording and often their column, which makes the messages part of the tested
 * contract. The preferences tests share a counting probe, and a test that reads the counter has to
 * reset it first.
 */
#include <gtest/gtest.h>

#include <set>

#include "platform/records/note_audio_receipt.h"
#include "platform/records/preferences_record.h"
#include "platform/records/quicklink_records.h"
#include "platform/records/tests/record_test_support.h"

namespace halvo::records::test {
namespace {
namespace settings_records_test {

// Shared by the whole test binary and raised by each decode that falls back to the probe, so its
// value means nothing until a test sets it to zero.
int probe_calls = 0;
ShapeFamily squared_probe() {
  ++probe_calls;
  return ShapeFamily::squared;
}

// Leaves out shapeFamily, material, windowSpacingOverride, cycleOrder, hidden and
// sourceConfiguration, the six keys that may be absent. Numbers such as 14 and 1 are written as
// integers on purpose: the fields behind them are floating point and come back out as 14.0 and
// 1.0.
const std::string kMinimalPreferences =
    R"({"version":1,"showMenuBar":true,"showDock":false,"appearance":"dark","reduceMotion":false,)"
    R"("fullKeyboardAccess":false,"fileSearchFolders":["~"],"ignoredPatterns":[],"showHiddenFiles":false,)"
    R"("previewEnabled":true,"noteFolders":[],"snippetFolders":[],"sourceChannels":[],"webSearchProvider":"private",)"
    R"("terminalInputLocked":false,"terminalHiddenInput":false,"terminalScrollback":10000,"terminalFontSize":14,)"
    R"("windowGapMultiplier":1,"windowInsetMultiplier":1.5,"windowGlideDuration":0.25,"windowGlideCurve":"ease",)"
    R"("disabledApplications":[],"visiblePlugins":["calc"]})";

// Replaces the first occurrence only. Passing "{" therefore hits the opening brace and puts a new
// key at the front of the object. A pattern that is not found fails the test but returns the text
// unchanged, so a stale pattern cannot pass silently.
std::string with(std::string text, std::string_view from, std::string_view to) {
  auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Folds success into the word "ok", so accepted and refused inputs can be compared as plain
// strings.
std::string preferences_error(const std::string& text) {
  auto result = decode_preferences(text, squared_probe);
  return result ? "ok" : result.error().message;
}

TEST(PreferencesRecord, DefaultsAndTheProbeAskedOnlyWhenNeeded) {
  probe_calls = 0;
  auto prefs = decode_preferences(kMinimalPreferences, squared_probe);
  ASSERT_TRUE(prefs.has_value()) << prefs.error().message;
  // The text names no shapeFamily, so the decoder has to ask the probe, and it must ask exactly
  // once.
  EXPECT_EQ(probe_calls, 1);
  EXPECT_EQ(prefs->shape_family, ShapeFamily::squared);
  EXPECT_EQ(prefs->material, Material::matte);
  EXPECT_FALSE(prefs->window_spacing_override);
  EXPECT_TRUE(prefs->cycle_order.empty());
  EXPECT_FALSE(prefs->source_configuration.has_value());
  EXPECT_EQ(prefs->terminal_font_size, 14.0f);

  // Encoding writes all keys, including those the input lacked, in a fixed order; the comparison
  // is on the exact text, so reordering the fields breaks it.
  std::string text = encode_preferences(*prefs).value();
  EXPECT_EQ(text,
            R"({"version":1,"showMenuBar":true,"showDock":false,"appearance":"dark","shapeFamily":"squared",)"
            R"("material":"matte","reduceMotion":false,"fullKeyboardAccess":false,"fileSearchFolders":["~"],)"
            R"("ignoredPatterns":[],"showHiddenFiles":false,"previewEnabled":true,"noteFolders":[],"snippetFolders":[],)"
            R"("sourceChannels":[],"webSearchProvider":"private","terminalInputLocked":false,"terminalHiddenInput":false,)"
            R"("terminalScrollback":10000,"terminalFontSize":14.0,"windowSpacingOverride":false,"windowGapMultiplier":1.0,)"
            R"("windowInsetMultiplier":1.5,"windowGlideDuration":0.25,"windowGlideCurve":"ease","disabledApplications":[],)"
            R"("visiblePlugins":["calc"],"cycleOrder":[],"hidden":[],"sourceConfiguration":null})");
  // The encoded text now carries shapeFamily, so decoding it again must leave the probe alone.
  // Otherwise a stored choice could change with the machine it is read on.
  probe_calls = 0;
  auto back = decode_preferences(text, squared_probe);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(probe_calls, 0);
  EXPECT_EQ(*back, *prefs);
  EXPECT_EQ(encode_preferences(*back).value(), text);

  auto rounded = decode_preferences(with(kMinimalPreferences, "{", R"({"shapeFamily":"rounded",)"), squared_probe);
  EXPECT_EQ(rounded->shape_family, ShapeFamily::rounded);
  // Material is accepted here in its object form, a single key with a null value, while the
  // encoder writes the plain string form seen above.
  auto glass = decode_preferences(with(kMinimalPreferences, "{", R"({"material":{"glass":null},)"), squared_probe);
  EXPECT_EQ(glass->material, Material::glass);
}

TEST(PreferencesRecord, RefusesWhatTheStrictTableDoesNotAllow) {
  // Two required fields are gone, yet the error must name version: the one listed first in the
  // table is reported, not the last one or both.
  const std::string without_version_and_dock =
      with(with(kMinimalPreferences, R"("version":1,)", ""), R"("showDock":false,)", "");
  EXPECT_EQ(preferences_error(without_version_and_dock).substr(0, 23), "missing field `version`");
  EXPECT_TRUE(preferences_error(with(kMinimalPreferences, R"("dark")", R"("Dark")"))
                  .starts_with("unknown variant `Dark`, expected one of `system`, `dark`, `light`, `olive`, `terracotta` at"));
  // Each replacement sits just outside what is allowed: a negative count, 4294967296 as the first
  // value past 32 bits, 256 as the first past 8 bits, and null for shapeFamily, which may be
  // absent but not null.
  for (auto [from, to] : {std::pair{"10000", "-1"}, std::pair{"10000", "4294967296"}, std::pair{R"("version":1)", R"("version":256)"},
                          std::pair{R"("showMenuBar":true)", R"("shapeFamily":null,"showMenuBar":true)"}})
    EXPECT_NE(preferences_error(with(kMinimalPreferences, from, to)), "ok") << to;
  // Unlike shapeFamily, sourceConfiguration accepts an explicit null, which is also how the
  // encoder writes an empty one.
  EXPECT_EQ(preferences_error(with(kMinimalPreferences, "{", R"({"sourceConfiguration":null,)")), "ok");
  std::string extra = preferences_error(with(kMinimalPreferences, "{", R"({"newer":1,)"));
  EXPECT_TRUE(extra.starts_with("unknown field `newer`, expected one of `version`, `showMenuBar`, `showDock`, "
                                "`appearance`, `shapeFamily`, `material`, `reduceMotion`, "))
      << extra;
  // Column 8 is the closing quote of "newer", so the key is refused before its value is looked at.
  EXPECT_TRUE(extra.ends_with("`cycleOrder`, `hidden`, `sourceConfiguration` at line 1 column 8"))
      << extra;
}

// The spoken-reply voice is not a preference of this file: a file naming it is refused like
// any other with a key of its own.
TEST(PreferencesRecord, ASpokenReplyVoiceKeyIsAnUnknownField) {
  EXPECT_TRUE(preferences_error(with(kMinimalPreferences, "{", R"({"elevenLabsVoiceId":"voice_1-x",)"))
                  .starts_with("unknown field `elevenLabsVoiceId`, expected one of `version`"));
}

TEST(SourceConfigurationRecord, LenientInsideTheStrictPreferences) {
  expect_golden(SourceConfiguration{{"/a"}, {{"/n", SourceKind::journal}}, {"*.o"}, {"/x"}},
                R"({"file_roots":["/a"],"content_roots":[{"path":"/n","kind":"journal"}],"ignored_patterns":["*.o"],)"
                R"("excluded_directories":["/x"]})");
  // The extra key x passes here although the preferences around this record refuse unknown keys.
  // Lenient still means complete: a missing list is reported at the closing brace, column 58.
  expect_errors<SourceConfiguration>({
      {R"({"file_roots":[],"content_roots":[{"kind":"note","path":"/p"}],"ignored_patterns":[],"excluded_directories":[],"x":{}})",
       "ok"},
      {R"({"file_roots":[],"content_roots":[],"ignored_patterns":[]})",
       "missing field `excluded_directories` at line 1 column 58"},
  });
  expect_errors<SourceRoot>({
      {R"({"path":"/p","kind":"notes"})",
       "unknown variant `notes`, expected one of `note`, `snippet`, `document`, `journal` at line 1 column 27"},
  });
}

TEST(QuicklinkRecords, BothFileFormsWithTheirDefaults) {
  auto bare = read_quicklinks_file(R"([{"name":"Docs","link":"https://d"}])");
  ASSERT_TRUE(bare.has_value()) << bare.error().message;
  ASSERT_EQ(bare->size(), 1u);
  // An entry without an id is given a random version 4 one, and without a creation time the time
  // of reading.
  EXPECT_EQ((*bare)[0].id.version(), 4);
  EXPECT_TRUE((*bare)[0].shows_in_root_search);
  EXPECT_FALSE((*bare)[0].pinned_at.has_value());
  // The 35 characters are 19 for date and time, a point, nine fraction digits and six for the
  // offset, which is why the offset starts at index 29.
  EXPECT_EQ((*bare)[0].created_at.size(), 35u);
  EXPECT_EQ((*bare)[0].created_at.substr(29), "+00:00");
  auto again = read_quicklinks_file(R"([{"name":"Docs","link":"https://d"}])");
  // Ids are made anew on each read, so reading the same bare list twice gives entries that do not
  // compare equal.
  EXPECT_NE((*again)[0].id, (*bare)[0].id);

  auto document = read_quicklinks_file(
      R"({"version":1,"quicklinks":[{"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","name":"n","link":"l",)"
      R"("openWithBundleID":null,"pinnedAt":null,"createdAt":"2024-01-01T00:00:00Z"}],"other":true})");
  ASSERT_TRUE(document.has_value()) << document.error().message;
  EXPECT_EQ((*document)[0].id.to_string(), "67e55044-10b1-426f-9247-bb680e5fe0c8");
  // A given timestamp keeps its own spelling, here with Z and no fraction, instead of being
  // rewritten in the generated form.
  EXPECT_EQ((*document)[0].created_at, "2024-01-01T00:00:00Z");
  expect_golden((*document)[0],
                R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","name":"n","link":"l","openWithBundleID":null,)"
                R"("showsInRootSearch":true,"pinnedAt":null,"createdAt":"2024-01-01T00:00:00Z"})");

  // Well-formed JSON that fits neither file form gets this one general message, whichever field
  // was wrong. Broken syntax and an unsupported version keep messages of their own, as the cases
  // below show.
  const std::string untagged = "The quicklinks file is not valid JSON: data did not match any variant of untagged enum Import";
  struct Case {
    std::string_view text;
    std::string error;
  };
  const Case cases[] = {
      {R"({"version":2,"quicklinks":[]})", "Unsupported quicklinks document version."},
      {R"({"quicklinks":[]})", untagged},
      {R"([{"id":"nope","name":"n","link":"l"}])", untagged},
      {R"([{"name":"n","link":"l","showsInRootSearch":null}])", untagged},
      {R"([{"name":"n"])", "The quicklinks file is not valid JSON: expected `,` or `}` at line 1 column 13"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_quicklinks_file(c.text).error().message, c.error) << c.text;
  // The first element is the version and the second the list, so an outer array is not necessarily
  // a bare list of quicklinks.
  EXPECT_EQ(read_quicklinks_file(R"([1,[]])").value().size(), 0u);  // the document's array form
  EXPECT_TRUE(read_quicklinks_file(R"([1,[{"name":"n","link":"l"}]])").has_value());
}

TEST(NoteAudioReceipt, ReadsStraightFromTextWithDigestsAndSegments) {
  // The capture time is 2 to the power 80, which no 64-bit integer holds, so the golden text
  // proves that all its digits survive. The other numbers agree with each other: 96000 frames at
  // 48000 a second make 2000 milliseconds.
  const Uuid owner = Uuid::parse("67e55044-10b1-426f-9247-bb680e5fe0c8").value();
  AudioSegment segment{owner, owner, "/r/halvo-audio-x.wav", {48000, 2}, 96000,
                       static_cast<__int128>(1) << 80, -3600, 0, false};
  NoteAudioReceipt receipt{1, "att-1", owner, "/notes/n.md", "/notes/.halvo-attachments/a.wav", std::nullopt,
                           "audio-link", 96000, 2000, {}, {json::Digest{}}, {segment}};
  // A digest is written as an array of 32 numbers, not as a hex string.
  std::string zeros = "0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0";
  expect_golden(receipt,
                R"({"version":1,"id":"att-1","owner":"67e55044-10b1-426f-9247-bb680e5fe0c8","note":"/notes/n.md",)"
                R"("audio":"/notes/.halvo-attachments/a.wav","metadata":null,"link":"audio-link","frames":96000,)"
                R"("duration_millis":2000,"audio_sha256":[)" + zeros + R"(],"source_sha256":[[)" + zeros +
                    R"(]],"segments":[{"owner":"67e55044-10b1-426f-9247-bb680e5fe0c8",)"
                    R"("token":"67e55044-10b1-426f-9247-bb680e5fe0c8","path":"/r/halvo-audio-x.wav",)"
                    R"("format":{"sample_rate":48000,"channels":2},"frames":96000,)"
                    R"("captured_unix_nanos":1208925819614629174706176,"captured_offset_seconds":-3600,"sequence":0,)"
                    R"("interrupted":false}]})");
  // Holds the required fields after version and id, without the outer braces, so each case can put
  // its own keys in front and keep its error column small.
  const std::string base = R"("note":"/n","audio":"/a","link":"l","frames":1,"duration_millis":1,"audio_sha256":[)" +
                           zeros + R"(],"source_sha256":[],"segments":[])";
  // Owner and metadata may be absent or null, and unknown keys are skipped with whatever they
  // nest. A repeated key is still refused, at column 26, where the second "id" ends and before its
  // value is read.
  expect_errors<NoteAudioReceipt>({
      {R"({"version":1,"id":"i",)" + base + "}", "ok"},
      {R"({"version":1,"id":"i","owner":null,"metadata":null,"extra":{"a":[1,{}]},)" + base + "}", "ok"},
      {R"({"version":1,"id":"i","id":"j",)" + base + "}", "duplicate field `id` at line 1 column 26"},
      {"{" + base + "}", "missing field `version` at line 1 column 182"},
      {R"({"version":256,"id":"i",)" + base + "}", "invalid value: integer `256`, expected u8 at line 1 column 14"},
      {R"({"version":1,"id":"i","metadata":5,)" + base + "}",
       "invalid type: integer `5`, expected path string at line 1 column 34"},
  });
}

}  // namespace settings_records_test
}  // namespace
}  // namespace halvo::records::test
