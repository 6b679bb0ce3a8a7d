/*
 * Checks face selection against real font files and the name and preference rules against a table
 * of reports. The selection tests make files unreadable one after another and watch the choice
 * move on, while the table starts from two accepted faces and changes one field per row.
 */
#include "platform/fonts/font_checks.h"

#include <gtest/gtest.h>

namespace halvo::fonts {
namespace {

// The selection test needs the DejaVu fonts installed in this directory, since FreeType really
// opens the files.
const std::string kDejaVu = "/usr/share/fonts/truetype/dejavu/";

TEST(SelectFamilyFace, PicksTheRegularFaceOfARealFamily) {
  using glaze::FontStyle;
  std::vector<FaceCandidate> sans = {
      {kDejaVu + "DejaVuSans-Bold.ttf", 0, {700, FontStyle::Normal, 1.0f}},
      {kDejaVu + "DejaVuSansCondensed.ttf", 0, {400, FontStyle::Normal, 0.875f}},
      {kDejaVu + "DejaVuSans-Oblique.ttf", 0, {400, FontStyle::Oblique, 1.0f}},
      {kDejaVu + "DejaVuSans-ExtraLight.ttf", 0, {200, FontStyle::Normal, 1.0f}},
      {kDejaVu + "DejaVuSans.ttf", 0, {400, FontStyle::Normal, 1.0f}},
  };
  // The exact match is last in the list, so a selection that simply took the first readable face
  // would fail.
  EXPECT_EQ(select_family_face(sans), 4u);
  // An unreadable best face gives way to the nearest readable one: normal width and style come
  // before weight, and below 400 the lighter faces come first.
  sans[4].file = "/nonexistent/DejaVuSans.ttf";
  EXPECT_EQ(select_family_face(sans), 3u);
  // A file that is there but is no font does not load either; the bold face keeps the normal
  // style and wins over the oblique one.
  sans[3].file = "/etc/hostname";
  EXPECT_EQ(select_family_face(sans), 0u);
}

TEST(SelectFamilyFace, CandidateBound) {
  // Exactly 1024 candidates are still within the bound, so the failure comes from the files not
  // opening.
  std::vector<FaceCandidate> unreadable(kMaxFamilyCandidates, FaceCandidate{"/nonexistent.ttf", 0, {}});
  EXPECT_EQ(select_family_face(unreadable).error().message, kNoReadableFace);
  // One more makes 1025. The bound is tested before any file is opened, so the message changes
  // whatever the added file is.
  unreadable.push_back({kDejaVu + "DejaVuSansMono.ttf", 0, {}});
  EXPECT_EQ(select_family_face(unreadable).error().message, kFamilyTooLarge);
  // An empty list passes the bound and fails like a list without a readable file.
  EXPECT_EQ(select_family_face({}).error().message, kNoReadableFace);
}

TEST(VerifyFace, Table) {
  const NativeFaceReport preferred{"Iosevka Term", "IosevkaTerm-Regular", "Regular", "Iosevka Term", true, false};
  const NativeFaceReport fallback{"DejaVu Sans Mono", std::nullopt, std::nullopt, std::nullopt, true, true};
  struct Case {
    const char* name;
    NativeFaceReport face;
    // Empty when the face must be accepted, otherwise the exact message expected.
    std::optional<std::string_view> failure;
  };
  // Takes the face by value, so each row changes its own copy and the two base faces stay as they
  // are.
  auto with = [](NativeFaceReport face, auto change) {
    change(face);
    return face;
  };
  // The name rows sit on both sides of the 1024-byte limit, and "iosevka term" shows that
  // preferences are compared with case.
  const Case cases[] = {
      {"preferred", preferred, std::nullopt},
      {"fallback", fallback, std::nullopt},
      {"1024-byte name", with(fallback, [](auto& f) { f.name = std::string(1024, 'n'); }), std::nullopt},
      {"1025-byte name", with(fallback, [](auto& f) { f.name = std::string(1025, 'n'); }), kInvalidName},
      {"tab in alias", with(fallback, [](auto& f) { f.first_alias = "Dejavu\tMono"; }), kInvalidName},
      {"empty second alias", with(preferred, [](auto& f) { f.second_alias = ""; }), kInvalidName},
      {"other case", with(preferred, [](auto& f) { f.source_preference = "iosevka term"; }), kNotPreference},
      {"no preference", with(preferred, [](auto& f) { f.source_preference.reset(); }), kNotPreference},
      {"fallback naming Iosevka", with(fallback, [](auto& f) { f.source_preference = "Iosevka"; }), kNotMonospaced},
      {"unverified fallback", with(fallback, [](auto& f) { f.verified_monospaced = false; }), kNotMonospaced},
  };
  for (const auto& c : cases) {
    auto verdict = verify_face(c.face);
    if (c.failure) EXPECT_EQ(verdict.error().message, *c.failure) << c.name;
    else EXPECT_TRUE(verdict) << c.name << ": " << verdict.error().message;
  }
  EXPECT_TRUE(verify_monospace_resolution({preferred, fallback, true}));
  EXPECT_EQ(verify_monospace_resolution({preferred, fallback, false}).error().message, kSystemMonoPreference);
  // This pair has two faults, an unverified second face and the missing consistency; the face's
  // message must win because faces are checked first.
  EXPECT_EQ(verify_monospace_resolution({preferred, with(fallback, [](auto& f) { f.verified_monospaced = false; }), false})
                .error()
                .message,
            kNotMonospaced);
}

}  // namespace
}  // namespace halvo::fonts
