#pragma once
// The music panel's background: style, darkness and aurora motion, kept in "appearance.json" of
// the private store "MusicAppearance". The file is read once when the panel starts and written
// after every change; a change reaches the screen only after its write succeeded.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/result.h"
#include "platform/private_storage/private_storage.h"

namespace halvo::music {

enum class MusicBackdrop : std::uint8_t { aurora = 0, artwork = 1, solid = 2 };

inline constexpr std::uint8_t kMinDarkness = 20;
inline constexpr std::uint8_t kMaxDarkness = 95;
inline constexpr std::uint64_t kAppearanceByteLimit = 4096;
inline constexpr std::string_view kAppearanceStore = "MusicAppearance";
inline constexpr std::string_view kAppearanceEntry = "appearance.json";
inline constexpr std::string_view kAppearanceUnreadable = "Music appearance could not be read.";
inline constexpr std::string_view kAppearanceBadDarkness = "Music appearance contains an invalid darkness value.";
inline constexpr std::string_view kAppearanceUnavailable = "Music appearance is unavailable.";

struct MusicAppearance {
  MusicBackdrop backdrop = MusicBackdrop::aurora;
  std::uint8_t darkness = kMinDarkness;
  bool motion = true;
  friend bool operator==(const MusicAppearance&, const MusicAppearance&) = default;
};

std::string_view backdrop_name(MusicBackdrop backdrop);
// The compact object, keys in field order.
std::string encode_appearance(const MusicAppearance& appearance);
// Missing keys take their defaults, unknown keys are ignored, an array in field order is taken
// too; anything else malformed fails with "Music appearance could not be read.".
Result<MusicAppearance> decode_appearance(std::string_view bytes);

using AppearanceStore = std::shared_ptr<const private_storage::PrivateStore>;
struct LoadedAppearance {
  AppearanceStore store;
  MusicAppearance appearance;
};
// Opens the store under `private_root` and reads the entry; an absent entry gives the defaults.
Result<LoadedAppearance> load_music_appearance(const std::string& private_root);
Status save_music_appearance(const AppearanceStore& store, const MusicAppearance& appearance);

// The change rules; each gives the record the change would make.
MusicAppearance with_backdrop(MusicAppearance appearance, MusicBackdrop backdrop);
MusicAppearance lighter(MusicAppearance appearance);
MusicAppearance darker(MusicAppearance appearance);
// Inverts motion only for the aurora backdrop and while the system does not reduce motion.
MusicAppearance toggle_motion(MusicAppearance appearance, bool system_reduce_motion);

}  // namespace halvo::music
