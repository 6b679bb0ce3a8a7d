/*
 * Holds the launcher preview's stateless rules: which list opens, how long its pages are, what a
 * menu text means and which items can be chosen. turn_page and item_visible both take the page
 * length from page_size, so paging and visibility agree.
 */
#include "ui/launcher_preview/preview_model.h"

#include <algorithm>
#include <charconv>

namespace halvo::launcher_preview {

std::optional<LauncherPreviewMode> mode_for_opening(std::uint8_t kind, bool upper) {
  // The lower list's value for each workspace mode; the upper one is its neighbour below.
  static constexpr std::uint8_t kLower[] = {1, 3, 5, 7, 9, 11};
  if (kind >= std::size(kLower)) return std::nullopt;
  // The lower values are odd, so the XOR gives the even value just below: kind 2 is 5, or 4 for
  // upper. Renumbering the enum breaks this.
  return static_cast<LauncherPreviewMode>(kLower[kind] ^ (upper ? 1 : 0));
}

std::size_t page_size(LauncherPreviewMode mode) {
  switch (mode) {
    case LauncherPreviewMode::Applications:
    case LauncherPreviewMode::TemplateFiles: return 4;
    case LauncherPreviewMode::ConversationSetups: return 5;
    default: return 3;
  }
}

// Must name the same modes that scan reads from disk; scan hands back the prepared rows for the
// others.
bool scanned(LauncherPreviewMode mode) {
  return mode == LauncherPreviewMode::Applications || mode == LauncherPreviewMode::TemplateFiles ||
         mode == LauncherPreviewMode::NoteFiles;
}

std::optional<MenuAction> parse_menu_action(std::string_view text) {
  if (text == "upper") return MenuUpper{};
  if (text == "lower") return MenuLower{};
  if (text == "close") return MenuClose{};
  if (text == "modes") return MenuModes{};
  if (text == "next") return MenuNext{};
  if (text == "previous") return MenuPrevious{};
  if (!text.starts_with("item:")) return std::nullopt;
  const std::string_view digits = text.substr(5);
  std::uint64_t index = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
  // Requires digits to the very end: "item:12" gives 12, while "item:", "item:-1", "item:12x" and
  // an overflowing number are refused.
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return MenuItem{index};
}

std::size_t turn_page(LauncherPreviewMode mode, std::size_t page, std::size_t rows, bool forward) {
  const std::size_t size = page_size(mode);
  // Rounds up: 9 applications at 4 per page make 3 pages. Counting an empty list as one row keeps
  // `pages - 1` from wrapping below zero.
  const std::size_t pages = (std::max<std::size_t>(rows, 1) + size - 1) / size;
  if (forward) return std::min(page + 1, pages - 1);
  return page == 0 ? 0 : page - 1;
}

// `first_visible` is a row index, not a page number: for applications, 4 admits items 4 to 7.
bool item_visible(LauncherPreviewMode mode, std::size_t first_visible, std::uint64_t n) {
  switch (mode) {
    case LauncherPreviewMode::Applications:
    case LauncherPreviewMode::TerminalSessions:
    case LauncherPreviewMode::ConversationSetups:
    case LauncherPreviewMode::WebAddresses:
    case LauncherPreviewMode::TemplateFiles:
      return first_visible <= n && n < first_visible + page_size(mode);
    default: return n <= kMaxListedItem;
  }
}

}  // namespace halvo::launcher_preview
