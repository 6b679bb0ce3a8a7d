#pragma once
// The program's own tools as the Plugins panel lists them: a fixed table of entries, each of
// which opens another surface of the workspace (or this panel's builder), the search rule that
// filters them, and the rule that says why an entry cannot be opened here.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace halvo::plugins {

enum class NativeAvailability : std::uint8_t { available = 0, release_held = 1, not_implemented = 2, deferred = 3 };

struct NativePluginEntry {
  std::string_view id;
  std::string_view title;
  std::string_view subtitle;
  std::string_view note;
  std::uint8_t kind = 0;  // 0 to 27, the entry's one-byte identity
  NativeAvailability availability = NativeAvailability::available;
};

// Where an available entry leads.
enum class NativePluginTarget : std::uint8_t {
  mobile_pairing, bookmarks, passwords, plugin_builder, personal_apps, diagnose, scheduled_tasks, favorites, voice,
  cubbo, visra, preferences, notes_library, calculator, colors, symbols, system_check, multi_tool, window_commands,
  system_commands,
};

inline constexpr std::size_t kNativePluginCount = 28;

inline constexpr std::string_view kReleaseHeld = "Native release held until its complete workflow is accepted.";
inline constexpr std::string_view kNotAvailable = "Native host or service integration is not available.";
inline constexpr std::string_view kDeferred = "This native device workflow is deferred.";
inline constexpr std::string_view kNoOwner = "No GLAZE owner is available.";
inline constexpr std::string_view kNotConnectedOwner = "Integration required: this native plugin's Root owner is not connected.";

// The 28 entries in their fixed order, keyed by their one-byte identity, as the list filter
// takes them.
struct NativeRow {
  std::uint8_t id = 0;
  const NativePluginEntry* entry = nullptr;
};
std::span<const NativeRow> native_rows();
// The surface an entry of this kind opens, none for kinds without an owner.
std::optional<NativePluginTarget> native_target(std::uint8_t kind);

// Every whitespace-separated word of the query, lower-cased, occurs in the entry's lower-cased
// id, title or subtitle; a query without words matches everything.
bool native_plugin_matches(const NativePluginEntry& entry, std::string_view query);

// Why the entry cannot be opened with these destinations connected; none when it can.
std::optional<std::string_view> native_unavailable_reason(const NativePluginEntry& entry,
                                                          std::span<const NativePluginTarget> connected);

}  // namespace halvo::plugins
