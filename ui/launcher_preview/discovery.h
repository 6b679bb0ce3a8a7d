#pragma once
// The launcher preview's background work: the scan that lists the installed desktop
// applications in recency order (or the note and template files of the note folders), the
// launch of an application through the desktop with the recency list it keeps, and the guarded
// read of a template file. Plain values in, plain values out; nothing here touches an entity.
//
//   auto rows = scan(state_root, LauncherPreviewMode::Applications, {}, {}, DiscoveryRoots::system());
//   if (auto launched = launch_application(state_root, rows[0] desktop path); !launched) show(launched.error());

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/launcher_preview/preview_model.h"

namespace halvo::launcher_preview {

inline constexpr std::string_view kRecencyStore = "Launcher";
inline constexpr std::string_view kRecencyKey = "applications.json";
inline constexpr std::size_t kMaxRecentApplications = 128;
inline constexpr std::size_t kMaxEntriesPerDirectory = 4096;
inline constexpr std::size_t kMaxDesktopFileBytes = 65'536;
inline constexpr std::size_t kMaxApplicationRows = 2048;
inline constexpr std::size_t kMaxNoteFolders = 64;
inline constexpr std::size_t kMaxNoteRows = 512;
inline constexpr std::size_t kMaxTemplateBytes = 65'536;

inline constexpr std::string_view kLaunchFailed = "The desktop could not launch the selected application";
inline constexpr std::string_view kTemplateTooLarge = "Choose a regular template no larger than 64 KiB";
inline constexpr std::string_view kTemplateChanged = "The template changed while loading; select it again";

// Where the scan looks: the application folders in order, and the icon theme and pixmap roots.
struct DiscoveryRoots {
  std::vector<std::filesystem::path> application_dirs;
  std::filesystem::path icons = "/usr/share/icons";
  std::filesystem::path pixmaps = "/usr/share/pixmaps";
  // HOME's ".local/share/applications" (when HOME is set), "/usr/share/applications" and
  // "/usr/local/share/applications".
  static DiscoveryRoots system();
};

// What one desktop file gives: an application row's name and icon value, when it is one.
struct DesktopEntry {
  std::string name;
  std::optional<std::string> icon_value;
};
std::optional<DesktopEntry> parse_desktop_entry(std::string_view text);

// The icon file for an icon value, or none.
std::optional<std::string> resolve_icon(std::string_view value, const DiscoveryRoots& roots);

// The rows of `mode`: the scanned applications, notes or templates, or `prepared` unchanged
// for the modes that are not scanned. Never fails: errors drop the file or folder affected.
std::vector<LauncherPreviewItem> scan(const std::filesystem::path& state_root, LauncherPreviewMode mode,
                                      const std::vector<std::filesystem::path>& folders,
                                      std::vector<LauncherPreviewItem> prepared, const DiscoveryRoots& roots);

// Starts the application through `gio launch`, waits for gio, and moves the path to the front
// of the recency list.
std::expected<void, std::string> launch_application(const std::filesystem::path& state_root,
                                                    const std::string& desktop_path);

// The recency list as stored, most recent first; empty when absent or unreadable.
std::vector<std::string> read_recency(const std::filesystem::path& state_root);

// A template's text: a regular file of at most 64 KiB that did not change while it was read.
std::expected<std::string, std::string> read_template(const std::filesystem::path& path);

}  // namespace halvo::launcher_preview
