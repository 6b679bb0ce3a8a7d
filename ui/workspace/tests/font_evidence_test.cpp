// The font checks, and the evidence of the fonts this machine has installed.

#include <gtest/gtest.h>

#include "foundation/json/value.h"
#include "glaze/text_system/linux_text_system.h"
#include "ui/workspace/font_evidence.h"

namespace halvo::workspace {
namespace {
namespace font_evidence_test {

// Pairs widths with kProbeCharacters by position, so values[1] belongs to "M". A braced list with
// fewer than six numbers would be filled up with zeros and not shortened, which is why the
// incomplete probe below is made with pop_back.
std::vector<GlyphAdvanceEvidence> advances(std::array<float, 6> values) {
  std::vector<GlyphAdvanceEvidence> out;
  for (std::size_t i = 0; i < values.size(); ++i) out.push_back({kProbeCharacters[i], values[i]});
  return out;
}

TEST(FontEvidence, ProbeToleranceAndRefusals) {
  // These three calls bracket the tolerance: at width 8 a difference of 0.009 passes and 0.02 does
  // not, while at width 20 a difference of 0.019 still passes.
  EXPECT_TRUE(check_probe_advances("Mono", advances({8, 8.009f, 8, 8, 8, 8})));
  EXPECT_FALSE(check_probe_advances("Mono", advances({8, 8.02f, 8, 8, 8, 8})));
  EXPECT_TRUE(check_probe_advances("Mono", advances({20, 20.019f, 20, 20, 20, 20})));
  auto narrow_space = check_probe_advances("Sans", advances({8, 8, 8, 8, 8, 4}));
  ASSERT_FALSE(narrow_space);
  EXPECT_EQ(narrow_space.error().message, "Glaze native font family Sans: font substituted a proportional or invalid glyph width");
  // A zero width also differs from its neighbours, yet it must get the message for an invalid
  // width and not the one for a substituted font.
  EXPECT_EQ(check_probe_advances("Mono", advances({0, 8, 8, 8, 8, 8})).error().message,
            "Glaze native font family Mono: monospaced probe has an invalid glyph width");
  auto short_probe = advances({8, 8, 8, 8, 8, 8});
  short_probe.pop_back();
  EXPECT_EQ(check_probe_advances("Mono", short_probe).error().message,
            "Glaze native font family Mono: monospaced probe is incomplete");

  // The descent is negative below the baseline, so the height adds its size: 13 + 3.5 + 0.2 =
  // 16.7, which becomes 17 whole pixels.
  auto height = terminal_line_height(9.6f, 13, -3.5f, 0.2f);
  ASSERT_TRUE(height);
  EXPECT_EQ(*height, 17);
  // The same descent with its sign turned is refused as invalid; the next call has proper signs
  // but is too tall.
  EXPECT_EQ(terminal_line_height(9.6f, 13, 3.5f, 0).error().message, "terminal font returned invalid native metrics");
  EXPECT_EQ(terminal_line_height(9.6f, 600, -3, 0).error().message, "terminal font metrics exceed the bounded line height");

  // The false is the fixed-pitch flag. Coming from fontconfig's monospace query does not make up
  // for it.
  ResolvedFont proportional{"DejaVu Sans", std::nullopt, std::nullopt, std::nullopt, false,
                            FontProvenance::fontconfig_monospace};
  EXPECT_EQ(check_resolved_font(proportional).error().message, "native fallback is not a verified monospaced face");
  ResolvedFont iosevka{"Iosevka Term", std::nullopt, std::nullopt, "Iosevka Term", true,
                       FontProvenance::source_preferred_name};
  EXPECT_TRUE(check_resolved_font(iosevka));
  // The font has just passed on its own; only its use as the system mono face is refused.
  EXPECT_EQ(check_font_pair(iosevka, iosevka).error().message, "system mono cannot use an Iosevka preference");
  // Changes nothing but the name, so the line feed in it must be what causes the refusal.
  iosevka.family = std::string("Bad\nName");
  EXPECT_EQ(check_resolved_font(iosevka).error().message, "native font returned an invalid name");
}

// The receipt's "fonts" member: the two selections, the terminal metrics and the serif
// preparation, which Linux reports as unsupported.
TEST(FontEvidence, TheReceiptFormNamesEachSelection) {
  // Filled in by hand, so the result does not depend on installed fonts.
  FontEvidence e;
  e.code.native = {"Iosevka Term", "IosevkaTerm-Regular", std::nullopt, "Iosevka Term", true,
                   FontProvenance::source_preferred_name};
  e.code.glaze_requested_family = "Iosevka Term";
  e.code.advances = advances({8, 8, 8, 8, 8, 8});
  // No provenance is assigned here, so the "fontconfig_monospace" expected below comes from the
  // default of the field.
  e.system_mono.native.family = "DejaVu Sans Mono";
  e.terminal.glaze_family = "Iosevka Term";
  auto text = font_evidence_json(e);
  ASSERT_TRUE(text) << text.error().message;
  auto value = json::parse(*text);
  ASSERT_TRUE(value) << value.error().message;
  const json::Value* code = value->find("code");
  EXPECT_EQ(code->find("native")->find("provenance")->as_string(), "source_preferred_name");
  // The face name was given as nullopt and must appear as a JSON null; if the member were left
  // out, find would have nothing to point to.
  EXPECT_TRUE(code->find("native")->find("face_name")->is_null());
  ASSERT_EQ(code->find("advances")->as_array().size(), 6u);
  EXPECT_EQ(code->find("advances")->as_array()[1].find("character")->as_string(), "M");
  EXPECT_EQ(value->find("system_mono")->find("native")->find("provenance")->as_string(), "fontconfig_monospace");
  EXPECT_EQ(value->find("terminal")->find("font_size")->as_double(), kTerminalFontSize);
  EXPECT_EQ(value->find("native_serif")->find("status")->as_string(), "unsupported");
}

// Runs on whatever fonts the machine has, so it checks how the values relate and not particular
// names or sizes.
TEST(FontEvidence, InstalledFontsGiveVerifiedEvidence) {
  auto text_system = glaze::TextSystem::create(glaze::LinuxTextSystem::create());
  auto evidence = prepare_native_evidence(std::nullopt, std::nullopt, *text_system);
  ASSERT_TRUE(evidence) << evidence.error().message;
  const FontEvidence& fonts = evidence->fonts;
  EXPECT_EQ(fonts.system_mono.native.provenance, FontProvenance::fontconfig_monospace);
  EXPECT_TRUE(fonts.system_mono.native.native_fixed_pitch);
  EXPECT_EQ(fonts.system_mono.advances.size(), 6u);
  // Without an Iosevka face the code font is the system face.
  if (fonts.code.native.provenance == FontProvenance::fontconfig_monospace) {
    EXPECT_EQ(fonts.code.native.family, fonts.system_mono.native.family);
  }
  EXPECT_GT(fonts.terminal.line_height, fonts.terminal.ascent);
  EXPECT_LE(fonts.terminal.descent, 0);
  EXPECT_FALSE(evidence->receipt.has_value());
  // A receipt path without the second argument is an error, whereas leaving out both, as above,
  // just gives no receipt.
  EXPECT_EQ(prepare_native_evidence("/tmp/receipt.json", std::nullopt, *text_system).error().message,
            kReceiptNeedsSource);
}

}  // namespace font_evidence_test
}  // namespace
}  // namespace halvo::workspace
