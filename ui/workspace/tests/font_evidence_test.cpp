// The font checks, and the evidence of the fonts this machine has installed.

#include <gtest/gtest.h>

#include "glaze/text_system/linux_text_system.h"
#include "ui/workspace/font_evidence.h"

namespace halvo::workspace {
namespace {

std::vector<GlyphAdvanceEvidence> advances(std::array<float, 6> values) {
  std::vector<GlyphAdvanceEvidence> out;
  for (std::size_t i = 0; i < values.size(); ++i) out.push_back({kProbeCharacters[i], values[i]});
  return out;
}

TEST(FontEvidence, ProbeToleranceAndRefusals) {
  EXPECT_TRUE(check_probe_advances("Mono", advances({8, 8.009f, 8, 8, 8, 8})));
  EXPECT_FALSE(check_probe_advances("Mono", advances({8, 8.02f, 8, 8, 8, 8})));
  EXPECT_TRUE(check_probe_advances("Mono", advances({20, 20.019f, 20, 20, 20, 20})));
  auto narrow_space = check_probe_advances("Sans", advances({8, 8, 8, 8, 8, 4}));
  ASSERT_FALSE(narrow_space);
  EXPECT_EQ(narrow_space.error().message, "Glaze native font family Sans: font substituted a proportional or invalid glyph width");
  EXPECT_EQ(check_probe_advances("Mono", advances({0, 8, 8, 8, 8, 8})).error().message,
            "Glaze native font family Mono: monospaced probe has an invalid glyph width");
  auto short_probe = advances({8, 8, 8, 8, 8, 8});
  short_probe.pop_back();
  EXPECT_EQ(check_probe_advances("Mono", short_probe).error().message,
            "Glaze native font family Mono: monospaced probe is incomplete");

  auto height = terminal_line_height(9.6f, 13, -3.5f, 0.2f);
  ASSERT_TRUE(height);
  EXPECT_EQ(*height, 17);
  EXPECT_EQ(terminal_line_height(9.6f, 13, 3.5f, 0).error().message, "terminal font returned invalid native metrics");
  EXPECT_EQ(terminal_line_height(9.6f, 600, -3, 0).error().message, "terminal font metrics exceed the bounded line height");

  ResolvedFont proportional{"DejaVu Sans", std::nullopt, std::nullopt, std::nullopt, false,
                            FontProvenance::fontconfig_monospace};
  EXPECT_EQ(check_resolved_font(proportional).error().message, "native fallback is not a verified monospaced face");
  ResolvedFont iosevka{"Iosevka Term", std::nullopt, std::nullopt, "Iosevka Term", true,
                       FontProvenance::source_preferred_name};
  EXPECT_TRUE(check_resolved_font(iosevka));
  EXPECT_EQ(check_font_pair(iosevka, iosevka).error().message, "system mono cannot use an Iosevka preference");
  iosevka.family = std::string("Bad\nName");
  EXPECT_EQ(check_resolved_font(iosevka).error().message, "native font returned an invalid name");
}

TEST(FontEvidence, InstalledFontsGiveVerifiedEvidence) {
  auto text_system = glaze::TextSystem::create(glaze::LinuxTextSystem::create());
  auto evidence = prepare_native_evidence(std::nullopt, std::nullopt, *text_system);
  ASSERT_TRUE(evidence) << evidence.error().message;
  const FontEvidence& fonts = evidence->fonts;
  EXPECT_EQ(fonts.system_mono.native.provenance, FontProvenance::fontconfig_monospace);
  EXPECT_TRUE(fonts.system_mono.native.native_fixed_pitch);
  EXPECT_EQ(fonts.system_mono.advances.size(), 6u);
  // Without an Iosevka face the code font is the system face.
  if (fonts.code.native.provenance == FontProvenance::fontconfig_monospace)
    EXPECT_EQ(fonts.code.native.family, fonts.system_mono.native.family);
  EXPECT_GT(fonts.terminal.line_height, fonts.terminal.ascent);
  EXPECT_LE(fonts.terminal.descent, 0);
  EXPECT_FALSE(evidence->receipt.has_value());
  EXPECT_EQ(prepare_native_evidence("/tmp/receipt.json", std::nullopt, *text_system).error().message,
            kReceiptNeedsSource);
}

}  // namespace
}  // namespace halvo::workspace
