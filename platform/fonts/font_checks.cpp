/*
 * Picks a family's regular face by trial opening with FreeType, and checks the names and flags
 * that resolved faces report. The checks build on each other: a pair is verified face by face, and
 * a face name by name, with the first failure returned.
 */
#include "platform/fonts/font_checks.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>

#include "foundation/utf8.h"

namespace halvo::fonts {

Result<std::size_t> select_family_face(const std::vector<FaceCandidate>& candidates) {
  // Refused before any file is touched.
  if (candidates.size() > kMaxFamilyCandidates) return fail(std::string(kFamilyTooLarge));
  // A candidate counts once FreeType opens its face; a missing or damaged file is passed over.
  FT_Library library = nullptr;
  if (FT_Init_FreeType(&library) != 0) return fail(std::string(kNoReadableFace));
  std::vector<std::size_t> readable;
  std::vector<glaze::FaceProperties> properties;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    FT_Face face = nullptr;
    // Opened only to see whether it loads, and closed at once; the matching uses the properties
    // the caller supplied.
    if (FT_New_Face(library, candidates[i].file.c_str(), candidates[i].index, &face) != 0) continue;
    FT_Done_Face(face);
    readable.push_back(i);
    properties.push_back(candidates[i].properties);
  }
  FT_Done_FreeType(library);
  auto best = glaze::match_face(properties, glaze::FaceProperties{400, glaze::FontStyle::Normal, 1.0f});
  if (!best) return fail(std::string(kNoReadableFace));
  // The match is a position among the readable faces and must be mapped back: if only candidates 0
  // and 2 open, match 1 means candidate 2.
  return readable[*best];
}

Status check_native_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxNativeNameBytes || !is_valid_utf8(name) || text_has_control_character(name))
    return fail(std::string(kInvalidName));
  return {};
}

Status verify_face(const NativeFaceReport& face) {
  HALVO_TRY_STATUS(check_native_name(face.name));
  // An alias or preference may be absent, but one that is present must be a valid name, so an
  // empty string fails.
  for (const auto* name : {&face.first_alias, &face.second_alias, &face.source_preference})
    if (*name) HALVO_TRY_STATUS(check_native_name(**name));
  // A fallback is accepted on its monospaced flag alone and must not carry a source preference.
  if (face.native_fallback) {
    if (face.source_preference || !face.verified_monospaced) return fail(std::string(kNotMonospaced));
    return {};
  }
  if (!face.source_preference ||
      std::find(kSourcePreferences.begin(), kSourcePreferences.end(), *face.source_preference) == kSourcePreferences.end())
    return fail(std::string(kNotPreference));
  return {};
}

Status verify_monospace_resolution(const MonospaceResolution& resolution) {
  HALVO_TRY_STATUS(verify_face(resolution.first));
  HALVO_TRY_STATUS(verify_face(resolution.second));
  // Checked last, so a fault in either face is reported ahead of a mismatch of the pair.
  if (!resolution.consistent) return fail(std::string(kSystemMonoPreference));
  return {};
}

}  // namespace halvo::fonts
