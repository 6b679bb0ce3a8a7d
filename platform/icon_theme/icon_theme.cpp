/*
 * Finds a folder icon by building candidate paths from theme, base directory, size, context and
 * file name, and taking the first that is a regular file. The user's theme comes from a
 * short-lived gsettings process whose answer is cleaned by theme_from_answer; if that fails, the
 * search goes on with the fallback themes. folder_icon_for puts a process-wide cache in front, so
 * the process and the file checks are paid for once.
 */
#include "platform/icon_theme/icon_theme.h"

#include <sys/stat.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <string_view>

#include "foundation/child_process.h"

namespace halvo::icon_theme {
namespace {

// The order in these four lists is the order of preference, so moving an entry can change which
// icon is found.
constexpr std::array<std::string_view, 3> kFallbackThemes = {"Adwaita", "AdwaitaLegacy", "hicolor"};
constexpr std::array<std::string_view, 6> kSizes = {"48x48", "scalable", "64x64", "32x32", "24x24", "16x16"};
constexpr std::array<std::string_view, 2> kContexts = {"places", "legacy"};
constexpr std::array<std::string_view, 2> kFileNames = {"folder.png", "folder.svg"};
constexpr std::string_view kDefaultDataDirectories = "/usr/local/share:/usr/share";
// timeout ends the query after one second; this only bounds a timeout that itself hangs.
constexpr auto kQueryBackstop = std::chrono::seconds(3);
constexpr std::size_t kMaxAnswerBytes = 4096;

std::optional<std::string> user_theme() {
  ChildSpec launch;
  launch.program = "timeout";
  launch.args = {"1s", "gsettings", "get", "org.gnome.desktop.interface", "icon-theme"};
  launch.close_other_descriptors = true;
  auto done = run_child(launch, "", RunLimits{std::chrono::duration_cast<std::chrono::milliseconds>(kQueryBackstop), kMaxAnswerBytes});
  // timeout exits with a non-zero status when it has to end the query, so a hanging gsettings
  // gives none here, just like a missing or failing one.
  if (!done || !done->exit.success() || done->timed_out) return std::nullopt;
  return theme_from_answer(done->standard_output);
}

// stat follows links, so a link to an icon file counts, while a directory of that name or a
// dangling link does not.
bool regular_file(const std::string& path) {
  struct stat status{};
  return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

}  // namespace

std::optional<std::string> theme_from_answer(std::string_view answer) {
  // Blanks must go before the quotes, because gsettings ends its line after the closing quote:
  // "'Papirus'\n" becomes 'Papirus' and then Papirus.
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!answer.empty() && space(answer.front())) answer.remove_prefix(1);
  while (!answer.empty() && space(answer.back())) answer.remove_suffix(1);
  while (!answer.empty() && answer.front() == '\'') answer.remove_prefix(1);
  while (!answer.empty() && answer.back() == '\'') answer.remove_suffix(1);
  // The name becomes one directory level in find_folder_icon, so it must not be able to lead out
  // of the icon directory.
  if (answer.empty() || answer.find('/') != std::string_view::npos || answer.find("..") != std::string_view::npos)
    return std::nullopt;
  return std::string(answer);
}

std::vector<std::string> icon_base_directories() {
  std::vector<std::string> bases;
  // Without HOME both user directories are left out, even when XDG_DATA_HOME is set.
  if (const char* home = std::getenv("HOME")) {
    const char* data_home = std::getenv("XDG_DATA_HOME");
    bases.push_back((data_home ? std::string(data_home) : std::string(home) + "/.local/share") + "/icons");
    bases.push_back(std::string(home) + "/.icons");
  }
  const char* dirs = std::getenv("XDG_DATA_DIRS");
  std::string_view rest = dirs ? std::string_view(dirs) : kDefaultDataDirectories;
  while (!rest.empty()) {
    auto colon = rest.find(':');
    std::string_view entry = rest.substr(0, colon);
    // "/one::/two" yields "/one", an empty entry that is skipped, and "/two". After the last entry
    // rest becomes empty, which ends the loop.
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    if (!entry.empty()) bases.push_back(std::string(entry) + "/icons");
  }
  return bases;
}

std::optional<std::string> find_folder_icon() {
  std::vector<std::string> themes;
  if (auto theme = user_theme()) themes.push_back(*theme);
  themes.insert(themes.end(), kFallbackThemes.begin(), kFallbackThemes.end());
  const auto bases = icon_base_directories();
  // The theme is the outermost loop, so a 16x16 icon of the user's theme in the last base beats a
  // 48x48 Adwaita icon in the first. Each pair of theme and base costs up to 6 * 2 * 2 = 24
  // checks.
  for (const auto& theme : themes)
    for (const auto& base : bases)
      for (auto size : kSizes)
        for (auto context : kContexts)
          for (auto name : kFileNames) {
            std::string candidate = base + "/" + theme + "/" + std::string(size) + "/" + std::string(context) + "/" + std::string(name);
            if (regular_file(candidate)) return candidate;
          }
  return std::nullopt;
}

IconPath folder_icon_for(const std::string& path) {
  struct stat status{};
  // The path matters only for this check: every directory gets the same icon, and a theme changed
  // later goes unnoticed until the process restarts.
  if (::stat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return nullptr;
  // Initialised once, even under concurrent first calls; read without a lock afterwards.
  static const IconPath cached = [] {
    auto found = find_folder_icon();
    return found ? std::make_shared<const std::string>(std::move(*found)) : IconPath();
  }();
  return cached;
}

}  // namespace halvo::icon_theme
