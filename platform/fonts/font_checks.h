#pragma once
// The checks the font set-up applies before any resolved face is used: the regular face of a
// family chosen from a bounded candidate list, the names a native face reports, a face against
// the allowed source preferences, and the terminal font's pair. Pure checks on values the
// caller built; nothing on success, a fixed message on failure.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/result.h"
#include "glaze/text_system/font_match.h"

namespace halvo::fonts {

inline constexpr std::size_t kMaxFamilyCandidates = 1'024;
inline constexpr std::size_t kMaxNativeNameBytes = 1'024;
inline constexpr std::array<std::string_view, 9> kSourcePreferences = {
    "IosevkaTermNFM", "Iosevka Term Nerd Font Mono", "Iosevka Nerd Font Mono", "IosevkaTermNF",
    "Iosevka Term Nerd Font", "Iosevka NFM", "Iosevka Term", "Iosevka", "Iosevka Fixed"};

inline constexpr std::string_view kFamilyTooLarge = "Fontconfig family exceeds its candidate bound";
inline constexpr std::string_view kNoReadableFace = "Fontconfig family has no readable native face";
inline constexpr std::string_view kInvalidName = "native font returned an invalid name";
inline constexpr std::string_view kNotMonospaced = "native fallback is not a verified monospaced face";
inline constexpr std::string_view kNotPreference = "font does not name a source preference";
inline constexpr std::string_view kSystemMonoPreference = "system mono cannot use an Iosevka preference";

// One face fontconfig listed for a family.
struct FaceCandidate {
  std::string file;
  int index = 0;
  glaze::FaceProperties properties;
};

// The candidate (its position in the list) nearest weight 400, normal width and style by the CSS
// matching rules, among those whose file can be read.
Result<std::size_t> select_family_face(const std::vector<FaceCandidate>& candidates);

struct NativeFaceReport {
  std::string name;
  std::optional<std::string> first_alias;
  std::optional<std::string> second_alias;
  std::optional<std::string> source_preference;
  bool verified_monospaced = false;
  bool native_fallback = false;
};

struct MonospaceResolution {
  NativeFaceReport first;
  NativeFaceReport second;
  bool consistent = false;
};

Status check_native_name(std::string_view name);
Status verify_face(const NativeFaceReport& face);
Status verify_monospace_resolution(const MonospaceResolution& resolution);

}  // namespace halvo::fonts
