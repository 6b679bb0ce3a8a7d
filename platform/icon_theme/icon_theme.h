#pragma once
// The desktop's own folder icon, found once per process: the GNOME icon theme (asked through
// gsettings under a one-second timeout) and the common themes after it, searched through the
// freedesktop icon directories in a fixed order. Nothing is reported; not finding one is an
// answer too, and it is cached like a found one.
//
//   if (auto icon = icon_theme::folder_icon_for(path)) use(*icon);  // shared path of the file

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace halvo::icon_theme {

using IconPath = std::shared_ptr<const std::string>;

// The user theme from gsettings' answer: trimmed, its single quotes removed; none when empty or
// holding "/" or "..".
std::optional<std::string> theme_from_answer(std::string_view answer);

// Where icon themes live, in search order, from HOME, XDG_DATA_HOME and XDG_DATA_DIRS.
std::vector<std::string> icon_base_directories();

// The search itself, uncached: the path of the first existing icon file, or none.
std::optional<std::string> find_folder_icon();

// For a directory (links followed) the process-wide cached icon, searched on first use; for
// anything else none, without searching.
IconPath folder_icon_for(const std::string& path);

}  // namespace halvo::icon_theme
