#include "platform/fonts/font_checks.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "foundation/unique_fd.h"
#include "foundation/utf8.h"

namespace halvo::fonts {

Result<std::size_t> select_family_face(const std::vector<FaceCandidate>& candidates) {
  // Refused before any file is touched.
  if (candidates.size() > kMaxFamilyCandidates) return fail(std::string(kFamilyTooLarge));
  std::vector<std::size_t> readable;
  std::vector<glaze::FaceProperties> properties;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    UniqueFd fd(::open(candidates[i].file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) continue;
    readable.push_back(i);
    properties.push_back(candidates[i].properties);
  }
  auto best = glaze::match_face(properties, glaze::FaceProperties{400, glaze::FontStyle::Normal, 1.0f});
  if (!best) return fail(std::string(kNoReadableFace));
  return readable[*best];
}

Status check_native_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxNativeNameBytes || !is_valid_utf8(name) || has_control_character(name))
    return fail(std::string(kInvalidName));
  return {};
}

Status verify_face(const NativeFaceReport& face) {
  HALVO_TRY_STATUS(check_native_name(face.name));
  for (const auto* name : {&face.first_alias, &face.second_alias, &face.source_preference})
    if (*name) HALVO_TRY_STATUS(check_native_name(**name));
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
  if (!resolution.consistent) return fail(std::string(kSystemMonoPreference));
  return {};
}

}  // namespace halvo::fonts
