// The terminal workspace kept in the retained interface state: the snapshot taken on every
// change, its validation, and the workspace rebuilt from it.

#include <filesystem>
#include <set>

#include "glaze/platform/fatal.h"
#include "ui/terminal/workspace.h"

namespace halvo::terminal::workspace {

namespace {

PaneLayout layout_from(const retained::PaneLayout& layout) {
  if (!layout.split) return PaneLayout::leaf(layout.pane);
  const auto& s = *layout.split;
  return PaneTree::split(s.axis == retained::SplitAxis::columns ? static_cast<PaneTree::Direction>(Axis::columns)
                                                                 : static_cast<PaneTree::Direction>(Axis::rows),
                         s.ratio, layout_from(s.first), layout_from(s.second));
}

retained::PaneLayout layout_to(const PaneLayout& layout) {
  if (const auto* leaf = std::get_if<PaneTree::Leaf>(&layout.node())) return retained::PaneLayout::leaf(leaf->pane_id);
  const auto& s = std::get<PaneTree::Split>(layout.node());
  return retained::PaneLayout::of_split(
      s.direction == static_cast<PaneTree::Direction>(Axis::columns) ? retained::SplitAxis::columns
                                                                      : retained::SplitAxis::rows,
      s.ratio, layout_to(*s.first), layout_to(*s.second));
}

}  // namespace

std::string restore_failure(std::string_view error) {
  return fmt::format("Terminal workspace restore failed: {}. Using a temporary new workspace; saved bytes are unchanged.",
                     error);
}

namespace {

// A recorded directory the restore may start a pane in: an absolute path of at most PATH_MAX
// bytes without a NUL. Whether it still exists is the pane's start's concern: a folder removed
// since must not discard the whole workspace.
bool recorded_directory_ok(const std::filesystem::path& directory) {
  const std::string& text = directory.native();
  return text.starts_with('/') && text.size() <= 4096 && text.find('\0') == std::string::npos;
}

// A group title as the rename stores one: not blank, already trimmed and within the title bound.
bool group_title_ok(const std::string& title) { return !title.empty() && title_text(title) == title; }

}  // namespace

// The rules run in a fixed order and the first that fails names the fault, so a snapshot with
// two faults always reports the same one.
Status validate_snapshot(const retained::WorkspaceSnapshot& snapshot) {
  if (snapshot.tabs.empty() || snapshot.tabs.size() > kMaxTabs || snapshot.groups.empty() ||
      snapshot.groups.size() > kMaxGroups)
    return refuse(kRestoreBounds);
  std::set<std::string> groups, panes;
  for (const auto& g : snapshot.groups) groups.insert(g.id);
  for (const auto& p : snapshot.panes) panes.insert(p.id);
  std::set<std::string> tabs, placed;
  bool selected_found = false;
  for (const auto& tab : snapshot.tabs) {
    if (tab.id.empty() || !tabs.insert(tab.id).second || !groups.contains(tab.group)) return refuse(kRestoreLayout);
    const auto layout = layout_from(tab.layout);
    std::vector<std::string> ids;
    layout.pane_ids(ids);
    if (!pane_layout_is_valid(layout) || ids.empty() || ids.size() > kMaxPanesPerTab) return refuse(kRestoreLayout);
    for (const auto& id : ids)
      if (!panes.contains(id) || !placed.insert(id).second) return refuse(kRestoreLayout);
    const auto in_tab = [&](const std::string& id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); };
    if (!in_tab(tab.focused) || (tab.zoomed && !in_tab(*tab.zoomed))) return refuse(kRestoreLayout);
    selected_found = selected_found || tab.id == snapshot.selected_tab;
  }
  if (!selected_found) return refuse(kRestoreLayout);
  if (placed.size() != panes.size()) return refuse(kRestoreOrphans);
  std::set<std::string> seen_panes;
  for (const auto& p : snapshot.panes) {
    if (p.id.empty() || !seen_panes.insert(p.id).second || p.commands.size() > kMaxSubmittedCommands)
      return refuse(kRestorePanes);
    // An empty recorded directory is no directory: the pane starts in the default one.
    if (p.cwd && !p.cwd->empty() && !recorded_directory_ok(*p.cwd)) return refuse(kRestorePanes);
  }
  std::set<std::string> seen_groups;
  for (const auto& g : snapshot.groups)
    if (g.id.empty() || !seen_groups.insert(g.id).second || !group_title_ok(g.title)) return refuse(kRestoreGroups);
  return {};
}

TerminalWorkspace TerminalWorkspace::restore(Options options, const retained::WorkspaceSnapshot& snapshot,
                                             glaze::Window* window, Cx& cx, std::optional<std::string>& notice) {
  if (auto valid = validate_snapshot(snapshot); !valid) {
    notice = restore_failure(valid.error().message);
    return create(std::move(options), window, cx);
  }
  notice.reset();
  TerminalWorkspace ws;
  ws.default_directory_ = std::move(options.default_directory);
  ws.draft_font_ = std::move(options.draft_font);
  ws.dark_ = options.dark;
  ws.spawn_ = std::move(options.spawn);
  ws.rename_field_ = cx.app().new_entity<input::TextInput>(
      [](glaze::Context<input::TextInput>& fcx) { return input::TextInput::create(kNamePlaceholder, fcx); });
  ws.command_filter_ = cx.app().new_entity<input::TextInput>(
      [](glaze::Context<input::TextInput>& fcx) { return input::TextInput::create(kHistoryFilterPlaceholder, fcx); });
  for (const auto& g : snapshot.groups) ws.groups_.push_back({g.id, g.title, g.collapsed});
  for (const auto& p : snapshot.panes) {
    ws.attach_pane(p.id, cx, &p);
    auto& pane = ws.panes_.at(p.id);
    pane.submitted.replace(p.commands);
    pane.live_input = p.live_input;
    if (!p.draft.text.empty())
      pane.command_input.update(cx.app(), [&](input::TextInput& f, glaze::Context<input::TextInput>& fcx) {
        f.set_text(p.draft.text, fcx);
      });
  }
  for (const auto& t : snapshot.tabs)
    ws.tabs_.push_back({t.id, t.title, t.group, t.focused, t.zoomed, layout_from(t.layout)});
  ws.selected_tab_ = snapshot.selected_tab;
  return ws;
}

retained::WorkspaceSnapshot TerminalWorkspace::snapshot(const glaze::App& app) const {
  retained::WorkspaceSnapshot out;
  for (const auto& t : tabs_) out.tabs.push_back({t.id, t.title, t.group, layout_to(t.layout), t.focused, t.zoomed});
  for (const auto& g : groups_) out.groups.push_back({g.id, g.title, g.collapsed});
  out.selected_tab = selected_tab_;
  for (const auto& [id, pane] : panes_) {
    const auto& panel = pane.panel.read(app);
    retained::RetainedPane r;
    r.id = id;
    r.session = panel.retained_session();
    r.owner = panel.retained_owner();
    if (auto live = panel.live_snapshot(); live && !live->session.cwd.empty())
      r.cwd = live->session.cwd;
    else
      r.cwd = panel.working_directory();
    r.draft = Draft::with_text(std::string(pane.command_input.read(app).text()));
    r.commands.assign(pane.submitted.entries().begin(), pane.submitted.entries().end());
    r.live_input = pane.live_input;
    out.panes.push_back(std::move(r));
  }
  return out;
}

}  // namespace halvo::terminal::workspace
