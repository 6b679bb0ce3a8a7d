/*
 * Checks a saved workspace snapshot rule by rule and returns the sentence of the first rule that
 * fails, or nullopt when all pass. The order matters: bounds come first, then a walk over the tabs
 * that fills the set of placed panes, then the orphan check that reads this set, and last the pane
 * and group records. collect_panes flattens each tab's split tree for that walk.
 */
#include "ui/workspace/terminal_restore.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

#include <fmt/format.h>

namespace halvo::workspace {
namespace {

// The panes of a layout in order; false when the layout is not well formed (an empty pane id,
// a split ratio that is not strictly between 0 and 1).
bool collect_panes(const retained::PaneLayout& layout, std::vector<std::string>& out, std::size_t depth = 0) {
  // Bounds the recursion on a deeply nested layout. Each split has two non-empty sides, so a tree
  // of 8 panes is at most 7 deep and the limit of 16 refuses no valid layout.
  if (depth > 2 * kRestoreMaxPanesPerTab) return false;
  if (!layout.is_split()) {
    if (layout.pane.empty()) return false;
    out.push_back(layout.pane);
    return out.size() <= kRestoreMaxPanesPerTab;
  }
  const auto& split = *layout.split;
  // NaN would pass both comparisons, so isfinite is what refuses it.
  if (!std::isfinite(split.ratio) || split.ratio <= 0 || split.ratio >= 1) return false;
  return collect_panes(split.first, out, depth + 1) && collect_panes(split.second, out, depth + 1);
}

bool has_control(std::string_view text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

std::size_t scalar_count(std::string_view text) {
  std::size_t n = 0;
  // Skips UTF-8 continuation bytes (10xxxxxx), so a two-byte "é" counts as one character.
  for (unsigned char c : text)
    if ((c & 0xc0) != 0x80) ++n;
  return n;
}

// A group title as the terminal keeps it: trimmed, not empty, at most 32 characters, no controls.
bool title_accepted(std::string_view title) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  if (title.empty() || kSpace.find(title.front()) != std::string_view::npos ||
      kSpace.find(title.back()) != std::string_view::npos)
    return false;
  return scalar_count(title) <= kRestoreMaxTitleChars && !has_control(title);
}

// A recorded directory the terminal would start a session in: absolute, without NUL bytes.
bool directory_accepted(const std::filesystem::path& path) {
  const std::string& text = path.native();
  return !text.empty() && text.front() == '/' && text.find('\0') == std::string::npos;
}

}  // namespace

std::optional<std::string_view> validate_terminal_snapshot(const retained::WorkspaceSnapshot& snapshot) {
  if (snapshot.tabs.empty() || snapshot.tabs.size() > kRestoreMaxTabs || snapshot.groups.empty() ||
      snapshot.groups.size() > kRestoreMaxGroups)
    return kTerminalBoundsInvalid;

  std::set<std::string> group_ids, pane_records, tab_ids, placed;
  for (const auto& group : snapshot.groups) group_ids.insert(group.id);
  for (const auto& pane : snapshot.panes) pane_records.insert(pane.id);
  for (const auto& tab : snapshot.tabs) {
    if (tab.id.empty() || !tab_ids.insert(tab.id).second || !group_ids.contains(tab.group)) return kTerminalLayoutInvalid;
    std::vector<std::string> panes;
    if (!collect_panes(tab.layout, panes) || panes.empty()) return kTerminalLayoutInvalid;
    const auto in_layout = [&](const std::string& id) { return std::find(panes.begin(), panes.end(), id) != panes.end(); };
    if (!in_layout(tab.focused) || (tab.zoomed && !in_layout(*tab.zoomed))) return kTerminalLayoutInvalid;
    // placed spans all tabs, so a pane shown twice is refused whether the repeat is in one tab or
    // in two.
    for (const auto& pane : panes)
      if (!pane_records.contains(pane) || !placed.insert(pane).second) return kTerminalLayoutInvalid;
  }
  for (const auto& pane : snapshot.panes)
    if (!placed.contains(pane.id)) return kTerminalOrphans;

  std::set<std::string> seen;
  for (const auto& pane : snapshot.panes) {
    // Two records with the same id collapse into one entry of pane_records and pass the tab walk,
    // so duplicates are caught here.
    if (pane.id.empty() || !seen.insert(pane.id).second || pane.commands.size() > kRestoreMaxHistory)
      return kTerminalPanesInvalid;
    if (pane.cwd && !directory_accepted(*pane.cwd)) return kTerminalPanesInvalid;
  }
  for (const auto& group : snapshot.groups)
    if (group.id.empty() || !title_accepted(group.title)) return kTerminalGroupsInvalid;
  return std::nullopt;
}

std::string terminal_restore_notice(std::string_view error) {
  return fmt::format("Terminal workspace restore failed: {}. Using a temporary new workspace; saved bytes are unchanged.",
                     error);
}

}  // namespace halvo::workspace
