#pragma once
// Which installed monospaced fonts the interface uses, and the proof that they work: the
// system's fixed-pitch face from fontconfig, a preferred code font when one is installed, both
// probed glyph by glyph through the Glaze text system, and the terminal font's metrics.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/result.h"
#include "glaze/text_system/text_system.h"
#include "platform/fonts/font_checks.h"
#include "ui/workspace/startup_receipt.h"

namespace halvo::workspace {

inline constexpr std::size_t kMaxMonospaceCandidates = 16'384;
inline constexpr float kProbeSize = 14;
inline constexpr float kTerminalFontSize = 16;
inline constexpr float kMaxTerminalLineHeight = 512;
inline constexpr auto kPreferredCodeFonts = fonts::kSourcePreferences;
inline constexpr std::array<char32_t, 6> kProbeCharacters = {U'i', U'M', U'W', U'0', U'm', U' '};

enum class FontProvenance : std::uint8_t {
  source_preferred_name,
  app_kit_system_monospaced,
  fontconfig_monospace,
  direct_write_enumerated_monospaced,
};

struct ResolvedFont {
  std::string family;
  std::optional<std::string> postscript_name;
  std::optional<std::string> face_name;
  std::optional<std::string> requested_name;
  bool native_fixed_pitch = false;
  FontProvenance provenance = FontProvenance::fontconfig_monospace;
};

struct GlyphAdvanceEvidence {
  char32_t character = 0;
  float advance = 0;
};

struct FontSelectionEvidence {
  ResolvedFont native;
  std::string glaze_requested_family;
  std::vector<GlyphAdvanceEvidence> advances;
  float probe_size = kProbeSize;
  bool equal_width_ascii_verified = true;
  bool exact_face_verified = false;
};

struct TerminalMetrics {
  std::string glaze_family;
  float font_size = kTerminalFontSize;
  float advance = 0, line_height = 0, ascent = 0, descent = 0, line_gap = 0;
  bool exact_native_metrics_verified = false;
};

struct SerifPreparation {
  std::string platform = "linux";
  std::string reason = "Source AppKit system serif has no verified native equivalent on this OS";
};

struct FontEvidence {
  FontSelectionEvidence code;
  FontSelectionEvidence system_mono;
  TerminalMetrics terminal;
  SerifPreparation native_serif;  // always unsupported on Linux
};

// The families the interface asks Glaze for, with the evidence that they work: an
// application-wide global once native initialization passed.
struct FontEvidenceGlobal {
  glaze::SharedString code_family;
  glaze::SharedString system_mono_family;
  FontEvidence evidence;
};

// The evidence as the state receipt writes it: compact JSON, members in their fixed order.
Result<std::string> font_evidence_json(const FontEvidence& evidence);

// What native initialization hands the start routine.
struct NativeEvidence {
  FontEvidence fonts;
  std::optional<StartupReceiptPlan> receipt;
};

// The single check of one resolved font, and of the code and system pair.
Status check_resolved_font(const ResolvedFont& font);
Status check_font_pair(const ResolvedFont& code, const ResolvedFont& system_mono);

// The six advances at the probe size must all be equal within max(0.1 %, 0.01 px).
Status check_probe_advances(std::string_view family, const std::vector<GlyphAdvanceEvidence>& advances);

Result<FontSelectionEvidence> probe_monospaced_face(const ResolvedFont& font, glaze::TextSystem& text_system);

// Line height, or the error for metrics that cannot draw a terminal grid.
Result<float> terminal_line_height(float advance, float ascent, float descent, float line_gap);

// The fonts, then the receipt plan. The receipt path may be absent; a path without a recorded
// source identity is refused.
Result<NativeEvidence> prepare_native_evidence(std::optional<std::string> receipt_path,
                                               std::optional<std::pair<std::string, std::string>> source,
                                               glaze::TextSystem& text_system);

}  // namespace halvo::workspace
