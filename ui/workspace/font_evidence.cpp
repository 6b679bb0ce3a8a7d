/*
 * Picks the interface's monospaced fonts through fontconfig and measures them through the Glaze
 * text system, so a face that fails its checks stops initialization with an error.
 * prepare_native_evidence drives it: it resolves the system face, looks for a preferred code font,
 * falls back to the system face when none is found, checks the pair, probes both and derives the
 * terminal cell from the code font. The first error ends the run, and the receipt is planned only
 * after the fonts have passed. font_evidence_json writes the finished evidence without measuring
 * anything again.
 */
#include "ui/workspace/font_evidence.h"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <set>

#include <unistd.h>

#include <fmt/format.h>

#include "foundation/json/writer.h"
#include "foundation/utf8.h"
#include "platform/fonts/font_checks.h"

namespace halvo::workspace {
namespace {

// Two situations share this text: fontconfig hands out no configuration, or no family could be
// listed for the monospace alias.
constexpr std::string_view kNoFixedPitch = "Fontconfig has no verified fixed-pitch face";
constexpr std::string_view kPreferredLoadFailed = "installed preferred font could not load";
constexpr std::string_view kInvalidTerminalMetrics = "terminal font returned invalid native metrics";
constexpr std::string_view kTerminalLineHeight = "terminal font metrics exceed the bounded line height";

// Each of these handles owns one fontconfig reference, given back when the handle goes out of
// scope; unique_ptr skips the deleter for a null pointer.
struct ConfigDeleter {
  void operator()(FcConfig* c) const { FcConfigDestroy(c); }
};
struct PatternDeleter {
  void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
struct FontSetDeleter {
  void operator()(FcFontSet* s) const { FcFontSetDestroy(s); }
};
using Config = std::unique_ptr<FcConfig, ConfigDeleter>;
using Pattern = std::unique_ptr<FcPattern, PatternDeleter>;
using FontSet = std::unique_ptr<FcFontSet, FontSetDeleter>;

// Reads the first value only. The string belongs to the pattern, so it is copied here and the
// result may outlive the pattern.
std::optional<std::string> pattern_text(FcPattern* p, const char* object) {
  FcChar8* value = nullptr;
  if (FcPatternGetString(p, object, 0, &value) != FcResultMatch || value == nullptr) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(value));
}

// The face must carry the properties read here; one that is absent leaves an empty family, an
// empty optional or a false fixed-pitch flag instead of an error.
ResolvedFont describe(FcPattern* face, FontProvenance provenance, std::optional<std::string> requested) {
  ResolvedFont font;
  font.family = pattern_text(face, FC_FAMILY).value_or("");
  font.postscript_name = pattern_text(face, FC_POSTSCRIPT_NAME);
  font.face_name = pattern_text(face, FC_STYLE);
  font.requested_name = std::move(requested);
  int spacing = FC_PROPORTIONAL;
  // FC_MONO is 100, so a monospaced (100) or character-cell (110) face counts as fixed pitch,
  // while a dual-width one (90) and a face without a spacing value do not.
  font.native_fixed_pitch = FcPatternGetInteger(face, FC_SPACING, 0, &spacing) == FcResultMatch && spacing >= FC_MONO;
  font.provenance = provenance;
  return font;
}

// Folds A to Z only, independent of the locale: 'A' (65) becomes 'a' (97), and bytes outside ASCII
// must be identical. The size test comes first because std::equal gets no end for the second
// range.
bool ascii_iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
           return lower(x) == lower(y);
         });
}

// Applies the configuration's and the default substitutions.
void substitute(FcConfig* config, FcPattern* pattern) {
  // The configuration's rules run first so that they see only what the caller asked for; the
  // defaults then fill in what is still unset. Fontconfig expects both steps before a match or a
  // sort.
  FcConfigSubstitute(config, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
}

// The faces of one family; the best for weight 400, normal width and style, loaded.
Result<std::optional<Pattern>> family_face(FcConfig* config, const std::string& family) {
  Pattern query(FcPatternCreate());
  // The query names nothing but the family, so the list holds its faces of every weight, width and
  // slant, and the choice is left to select_family_face.
  FcPatternAddString(query.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  // Listed patterns carry only the properties named here. describe reads the style, spacing and
  // PostScript name later, so dropping FC_SPACING, for example, would make every face from this
  // function look proportional.
  std::unique_ptr<FcObjectSet, decltype(&FcObjectSetDestroy)> objects(
      FcObjectSetBuild(FC_FAMILY, FC_STYLE, FC_FILE, FC_INDEX, FC_WEIGHT, FC_WIDTH, FC_SLANT, FC_SPACING,
                       FC_POSTSCRIPT_NAME, nullptr),
      &FcObjectSetDestroy);
  FontSet faces(FcFontList(config, query.get(), objects.get()));
  // A family that is not installed is an empty optional rather than an error, which lets callers
  // go on to another candidate.
  if (!faces || faces->nfont == 0) return std::optional<Pattern>();
  // The face the shared selection picks for regular weight, normal width and roman style.
  std::vector<fonts::FaceCandidate> candidates;
  // Adds one candidate per face without skipping any, because the index chosen below is used on
  // faces->fonts as well.
  for (int i = 0; i < faces->nfont; ++i) {
    FcPattern* face = faces->fonts[i];
    fonts::FaceCandidate candidate;
    FcChar8* file = nullptr;
    if (FcPatternGetString(face, FC_FILE, 0, &file) == FcResultMatch && file) candidate.file = reinterpret_cast<char*>(file);
    FcPatternGetInteger(face, FC_INDEX, 0, &candidate.index);
    // These presets stand when a face does not state the property as a plain number: the getters
    // leave the variable untouched if they fail.
    int weight = FC_WEIGHT_REGULAR, width = FC_WIDTH_NORMAL, slant = FC_SLANT_ROMAN;
    FcPatternGetInteger(face, FC_WEIGHT, 0, &weight);
    FcPatternGetInteger(face, FC_WIDTH, 0, &width);
    FcPatternGetInteger(face, FC_SLANT, 0, &slant);
    // Converts fontconfig's weight scale to the OpenType one: regular goes from 80 to 400, bold
    // from 200 to 700.
    candidate.properties.weight = static_cast<float>(FcWeightToOpenType(weight));
    // Width becomes a ratio to normal, which is 100 in fontconfig: a condensed face at 75 gives
    // 0.75.
    candidate.properties.width = static_cast<float>(width) / FC_WIDTH_NORMAL;
    candidate.properties.style = slant == FC_SLANT_ITALIC    ? glaze::FontStyle::Italic
                                 : slant == FC_SLANT_OBLIQUE ? glaze::FontStyle::Oblique
                                                             : glaze::FontStyle::Normal;
    candidates.push_back(std::move(candidate));
  }
  FcPattern* best = faces->fonts[HALVO_TRY(fonts::select_family_face(candidates))];
  // The font set owns its patterns and is destroyed on return. The extra reference keeps the
  // chosen face alive, and the returned Pattern gives that reference back.
  FcPatternReference(best);
  return std::optional<Pattern>(Pattern(best));
}

// Resolves the alias in two stages: the family of fontconfig's best match, then, if that family
// lists no face, a search through the families of a full sort. Either way the face itself comes
// from family_face, so both stages apply the same weight, width and style selection.
Result<ResolvedFont> system_monospace(FcConfig* config) {
  // "monospace" is an alias: fontconfig's match names the family it stands for.
  std::optional<Pattern> face;
  {
    Pattern pattern(FcPatternCreate());
    FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>("monospace"));
    substitute(config, pattern.get());
    FcResult result;
    Pattern matched(FcFontMatch(config, pattern.get(), &result));
    // Only the family name is taken from the match. If there is no match, no name or no listed
    // face, `face` stays empty and the fallback below runs.
    if (matched)
      if (auto family = pattern_text(matched.get(), FC_FAMILY)) face = HALVO_TRY(family_face(config, *family));
  }
  if (!face) {
    Pattern pattern(FcPatternCreate());
    FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>("monospace"));
    substitute(config, pattern.get());
    FcResult result;
    // FcFalse turns trimming off, so fonts that add no new characters to the ones before them stay
    // in the list.
    FontSet sorted(FcFontSort(config, pattern.get(), FcFalse, nullptr, &result));
    // Many faces share a family, so the set reduces them to one lookup per name. It also orders
    // the names by byte value, and that order, not fontconfig's ranking, decides which family is
    // tried first.
    std::set<std::string> families;
    if (sorted)
      for (int i = 0; i < sorted->nfont; ++i)
        if (auto family = pattern_text(sorted->fonts[i], FC_FAMILY)) families.insert(*family);
    // The limit is all or nothing: 16,384 families are still searched, one more empties the set
    // and the function ends with kNoFixedPitch.
    if (families.size() > kMaxMonospaceCandidates) families.clear();
    for (const std::string& family : families) {
      auto found = HALVO_TRY(family_face(config, family));
      if (found) {
        face = std::move(found);
        break;
      }
    }
  }
  if (!face) return fail(std::string(kNoFixedPitch));
  ResolvedFont font = describe(face->get(), FontProvenance::fontconfig_monospace, std::nullopt);
  HALVO_TRY_STATUS(check_resolved_font(font));
  return font;
}

// Goes through the preferences in their listed order and returns the first one that is really
// installed. No hit is an empty optional, not an error; a face that was identified but fails
// check_resolved_font ends the search with that error.
Result<std::optional<ResolvedFont>> preferred_code_font(FcConfig* config) {
  for (std::string_view name : kPreferredCodeFonts) {
    const std::string wanted(name);
    Pattern pattern(FcPatternCreate());
    FcPatternAddString(pattern.get(), FC_POSTSCRIPT_NAME, reinterpret_cast<const FcChar8*>(wanted.c_str()));
    substitute(config, pattern.get());
    FcResult result;
    // A sort ranks the installed fonts by closeness and does not filter them, so its first entry
    // can be an unrelated font when the wanted one is absent. The name comparison further down
    // settles that.
    FontSet sorted(FcFontSort(config, pattern.get(), FcFalse, nullptr, &result));
    std::optional<ResolvedFont> font;
    if (sorted && sorted->nfont > 0) {
      FcPattern* first = sorted->fonts[0];
      FcChar8* file = nullptr;
      // A face without a readable file ends the whole lookup with an error instead of moving on to
      // the next preference.
      if (FcPatternGetString(first, FC_FILE, 0, &file) != FcResultMatch ||
          ::access(reinterpret_cast<char*>(file), R_OK) != 0)
        return fail(std::string(kPreferredLoadFailed));
      font = describe(first, FontProvenance::source_preferred_name, wanted);
    } else {
      // With nothing sorted, the same name is tried as a family name.
      auto face = HALVO_TRY(family_face(config, wanted));
      if (!face) continue;
      font = describe(face->get(), FontProvenance::source_preferred_name, wanted);
    }
    // Either name may match, since the list is searched by PostScript name but a face may carry
    // the wanted text as its family. Without this test the closest substitute would be reported as
    // the preferred font.
    const bool names_it = ascii_iequal(font->family, name) ||
                          (font->postscript_name && ascii_iequal(*font->postscript_name, name));
    if (!names_it) continue;
    HALVO_TRY_STATUS(check_resolved_font(*font));
    return font;
  }
  return std::optional<ResolvedFont>();
}

// Shared by the whole process: repeated calls of prepare_native_evidence initialize fontconfig
// once, and a concurrent caller waits until that is done.
std::once_flag fontconfig_once;

}  // namespace

namespace {
// The last field is true for every provenance except source_preferred_name, the same condition
// check_font_pair passes on for the system face.
fonts::NativeFaceReport report_of(const ResolvedFont& font) {
  return fonts::NativeFaceReport{font.family,         font.postscript_name,
                                 font.face_name,      font.requested_name,
                                 font.native_fixed_pitch, font.provenance != FontProvenance::source_preferred_name};
}
}  // namespace

Status check_resolved_font(const ResolvedFont& font) { return fonts::verify_face(report_of(font)); }

Status check_font_pair(const ResolvedFont& code, const ResolvedFont& system_mono) {
  return fonts::verify_monospace_resolution(
      {report_of(code), report_of(system_mono), system_mono.provenance != FontProvenance::source_preferred_name});
}

// Completeness is checked before anything else: it guarantees six entries, so front() below has an
// element to read.
Status check_probe_advances(std::string_view family, const std::vector<GlyphAdvanceEvidence>& advances) {
  const auto refuse = [&](std::string_view reason) {
    return fail(fmt::format("Glaze native font family {}: {}", family, reason));
  };
  bool complete = advances.size() == kProbeCharacters.size();
  // Compares by position, so the right characters in another order also count as incomplete.
  for (std::size_t i = 0; complete && i < advances.size(); ++i) complete = advances[i].character == kProbeCharacters[i];
  if (!complete) return refuse("monospaced probe is incomplete");
  const float first = advances.front().advance;
  // isnormal rules out NaN, infinity, zero and subnormal values, which leaves the negative widths
  // to the second test.
  if (!std::isnormal(first) || first <= 0) return refuse("monospaced probe has an invalid glyph width");
  // The relative part takes over above 10 px. For a first advance of 8.4 it is only 0.0084, so
  // 0.01 applies: 8.405 passes and 8.42 is refused.
  const float tolerance = std::max(0.001f * first, 0.01f);
  // Each width is compared with the first one, not with its neighbour, so small differences cannot
  // add up along the row.
  for (const GlyphAdvanceEvidence& a : advances)
    if (!std::isnormal(a.advance) || a.advance <= 0 || std::fabs(a.advance - first) > tolerance)
      return refuse("font substituted a proportional or invalid glyph width");
  return {};
}

// Measures the face Glaze finds for the family name alone. Evidence is returned only after
// check_probe_advances accepted it, which is what the preset equal_width_ascii_verified relies on;
// exact_face_verified keeps its false default.
Result<FontSelectionEvidence> probe_monospaced_face(const ResolvedFont& font, glaze::TextSystem& text_system) {
  glaze::Font request;
  request.family = glaze::SharedString(font.family);
  auto id = text_system.font_id(request);
  // The text system refuses a family it does not hold instead of answering with a fallback.
  if (!id) return fail(fmt::format("Glaze substituted its fallback for native font family {}", font.family));
  const glaze::FontMetrics metrics = text_system.font_metrics(*id);
  // Converts font units to pixels at the probe size: with 1000 units per em the factor is 0.014,
  // so an advance of 600 becomes 8.4. A face reporting zero units is divided by 1 instead.
  const float per_unit = kProbeSize / static_cast<float>(metrics.units_per_em ? metrics.units_per_em : 1);
  FontSelectionEvidence evidence;
  evidence.native = font;
  evidence.glaze_requested_family = font.family;
  // The order of kProbeCharacters carries over into the advances, and check_probe_advances depends
  // on it. A missing glyph ends the probe at once.
  for (char32_t c : kProbeCharacters) {
    auto glyph = text_system.platform()->glyph_for_char(*id, c);
    if (!glyph) return fail(fmt::format("Glaze font probe failed for {}: the font has no glyph for U+{:04X}", font.family,
                                        static_cast<std::uint32_t>(c)));
    auto advance = text_system.platform()->advance(*id, *glyph);
    if (!advance) return fail(fmt::format("Glaze font probe failed for {}: {}", font.family, advance.error().message));
    evidence.advances.push_back({c, advance->width * per_unit});
  }
  HALVO_TRY_STATUS(check_probe_advances(font.family, evidence.advances));
  return evidence;
}

// Expects pixels, with the descent zero or negative. Rounding up gives the rows whole pixels:
// ascent 15, descent -4 and gap 0.5 add up to 19.5 and yield 20.
Result<float> terminal_line_height(float advance, float ascent, float descent, float line_gap) {
  if (!std::isfinite(advance) || !std::isfinite(ascent) || !std::isfinite(descent) || !std::isfinite(line_gap) ||
      advance <= 0 || ascent <= 0 || descent > 0)
    return fail(std::string(kInvalidTerminalMetrics));
  const float height = std::max(std::ceil(ascent - descent + line_gap), 1.0f);
  // A negative line gap can shrink the row below the ascent: 15, -1 and -3 give 13, which is
  // refused because glyph tops would not fit. Finite inputs can also overflow to infinity when
  // added, and that is refused too.
  if (ascent > height || height > kMaxTerminalLineHeight || !std::isfinite(height))
    return fail(std::string(kTerminalLineHeight));
  return height;
}

Result<NativeEvidence> prepare_native_evidence(std::optional<std::string> receipt_path,
                                               std::optional<std::pair<std::string, std::string>> source,
                                               glaze::TextSystem& text_system) {
  // The configuration the text system loaded, rather than a second scan of the fonts.
  std::call_once(fontconfig_once, [] { FcInit(); });
  // Takes a reference to the current configuration, which the handle releases on return; FcInit
  // has to come before it so that there is one to share.
  Config config(FcConfigReference(nullptr));
  if (!config) return fail(std::string(kNoFixedPitch));
  const ResolvedFont system_mono = HALVO_TRY(system_monospace(config.get()));
  auto preferred = HALVO_TRY(preferred_code_font(config.get()));
  // Without a preferred font both roles hold the same face, so the pair check and the two probes
  // below then run on identical data.
  const ResolvedFont code = preferred ? *preferred : system_mono;
  HALVO_TRY_STATUS(check_font_pair(code, system_mono));
  NativeEvidence evidence;
  evidence.fonts.code = HALVO_TRY(probe_monospaced_face(code, text_system));
  evidence.fonts.system_mono = HALVO_TRY(probe_monospaced_face(system_mono, text_system));

  glaze::Font request;
  request.family = glaze::SharedString(code.family);
  auto id = text_system.font_id(request);
  if (!id) return fail("terminal M advance could not be measured: " + id.error().message);
  const glaze::FontMetrics metrics = text_system.font_metrics(*id);
  // The same scaling as in the probe, at the terminal's size: 16 px over 1000 units gives 0.016,
  // so an M of 600 units is 9.6 px wide.
  const float per_unit = kTerminalFontSize / static_cast<float>(metrics.units_per_em ? metrics.units_per_em : 1);
  auto glyph = text_system.platform()->glyph_for_char(*id, U'M');
  if (!glyph) return fail(std::string("terminal M advance could not be measured: the font has no glyph for M"));
  auto advance = text_system.platform()->advance(*id, *glyph);
  if (!advance) return fail("terminal M advance could not be measured: " + advance.error().message);
  TerminalMetrics terminal;
  terminal.glaze_family = code.family;
  terminal.advance = advance->width * per_unit;
  terminal.ascent = metrics.ascent * per_unit;
  // Glaze keeps the descent as a positive distance below the baseline; the evidence records it
  // the native way, negative.
  terminal.descent = -metrics.descent * per_unit;
  terminal.line_gap = metrics.line_gap * per_unit;
  // Runs on the unclamped advance, so a zero or negative width is refused here rather than hidden
  // by the minimum below. It also needs the negated descent, as a positive one counts as invalid.
  terminal.line_height = HALVO_TRY(terminal_line_height(terminal.advance, terminal.ascent, terminal.descent,
                                                        terminal.line_gap));
  // Only a positive width gets this far; one under a pixel, such as 0.4, is raised to 1.
  terminal.advance = std::max(terminal.advance, 1.0f);
  evidence.fonts.terminal = std::move(terminal);

  // A source given without a path is ignored, and the receipt stays empty.
  if (receipt_path) {
    if (!source) return fail(std::string(kReceiptNeedsSource));
    evidence.receipt = HALVO_TRY(plan_startup_receipt(*receipt_path, source->first, source->second));
  }
  return evidence;
}

namespace {

// These texts end up in the JSON, so changing one changes the output. The return after the switch
// covers a value outside the enumerators.
std::string_view provenance_name(FontProvenance p) {
  switch (p) {
    case FontProvenance::source_preferred_name: return "source_preferred_name";
    case FontProvenance::app_kit_system_monospaced: return "app_kit_system_monospaced";
    case FontProvenance::fontconfig_monospace: return "fontconfig_monospace";
    case FontProvenance::direct_write_enumerated_monospaced: return "direct_write_enumerated_monospaced";
  }
  return "fontconfig_monospace";
}

// An absent value is written as null, which keeps the key in the output.
void optional_text(json::Writer& w, std::string_view key, const std::optional<std::string>& value) {
  w.key(key);
  if (value) w.string(*value);
  else w.null();
}

// Members appear in the order of these calls, and the comma operator guarantees that each key is
// written before its value.
void selection_json(json::Writer& w, const FontSelectionEvidence& e) {
  w.begin_object();
  w.key("native");
  w.begin_object();
  w.key("family"), w.string(e.native.family);
  optional_text(w, "postscript_name", e.native.postscript_name);
  optional_text(w, "face_name", e.native.face_name);
  optional_text(w, "requested_name", e.native.requested_name);
  w.key("native_fixed_pitch"), w.boolean(e.native.native_fixed_pitch);
  w.key("provenance"), w.string(provenance_name(e.native.provenance));
  w.end_object();
  w.key("glaze_requested_family"), w.string(e.glaze_requested_family);
  w.key("probe_size"), w.floating32(e.probe_size);
  w.key("advances");
  w.begin_array();
  for (const auto& a : e.advances) {
    w.begin_object();
    // The probe characters are ASCII.
    w.key("character"), w.string(a.character < 0x80 ? std::string(1, static_cast<char>(a.character)) : std::string("?"));
    w.key("advance"), w.floating32(a.advance);
    w.end_object();
  }
  w.end_array();
  w.key("equal_width_ascii_verified"), w.boolean(e.equal_width_ascii_verified);
  w.key("exact_face_verified"), w.boolean(e.exact_face_verified);
  w.end_object();
}

}  // namespace

// The caller gets the text or the writer's error. Finishing consumes the writer, so it has to be
// the last step.
Result<std::string> font_evidence_json(const FontEvidence& evidence) {
  json::Writer w;
  w.begin_object();
  w.key("code");
  selection_json(w, evidence.code);
  w.key("system_mono");
  selection_json(w, evidence.system_mono);
  w.key("terminal");
  const TerminalMetrics& t = evidence.terminal;
  w.begin_object();
  w.key("glaze_family"), w.string(t.glaze_family);
  w.key("font_size"), w.floating32(t.font_size);
  w.key("advance"), w.floating32(t.advance);
  w.key("line_height"), w.floating32(t.line_height);
  w.key("ascent"), w.floating32(t.ascent);
  w.key("descent"), w.floating32(t.descent);
  w.key("line_gap"), w.floating32(t.line_gap);
  w.key("exact_native_metrics_verified"), w.boolean(t.exact_native_metrics_verified);
  w.end_object();
  w.key("native_serif");
  w.begin_object();
  // Fixed text, because SerifPreparation has no status of its own; only the platform and the
  // reason come from the evidence.
  w.key("status"), w.string("unsupported");
  w.key("platform"), w.string(evidence.native_serif.platform);
  w.key("reason"), w.string(evidence.native_serif.reason);
  w.end_object();
  w.end_object();
  return std::move(w).finish();
}

}  // namespace halvo::workspace
