/*
 * Turns the manager's state into a flat list of lines in drawing order, and keeps no state of its
 * own between calls. build_catalogue_page writes the common head first, then either the open
 * editor's form or the chosen section's list, never both. Each control carries an action text,
 * either a bare verb such as "save" or a verb, a colon and a record id, and that text is what ties
 * a drawn button to its record. Quicklinks are sorted by ordered_quicklinks on the way, while
 * commands and registries keep the order the state gives them.
 */
#include "ui/settings_catalogues/catalogue_page.h"

#include <algorithm>
#include <tuple>

#include <fmt/format.h>

namespace halvo::settings_catalogues {
namespace {

constexpr std::string_view kCheckedMark = "✓";
constexpr std::string_view kUncheckedMark = "○";

std::string check_label(bool checked, std::string_view text) {
  return fmt::format("{} {}", checked ? kCheckedMark : kUncheckedMark, text);
}

CatalogueLine controls_line(std::vector<CatalogueControl> controls) {
  return CatalogueLine{CatalogueLine::Kind::controls, {}, std::move(controls)};
}
// The line is made in its place: a long text moved in with it trips GCC 12's bounds analysis.
void add_text_line(CataloguePage& page, CatalogueLine::Kind kind, std::string_view text) {
  CatalogueLine& line = page.lines.emplace_back();
  line.kind = kind;
  line.text = text;
}
CatalogueLine row_line(std::string text, std::vector<CatalogueControl> controls) {
  return CatalogueLine{CatalogueLine::Kind::row, std::move(text), std::move(controls)};
}

// Folds only the bytes A to Z, whatever the locale, so the bytes of a multi-byte UTF-8 letter pass
// through unchanged: "Été" stays "Été" and sorts after every plain ASCII name.
std::string lower_ascii(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lowered;
}

// A field line holds the field's name and not its contents; the view uses that name to find both
// the label and the panel's input. The check marks do come from the editor state, so a toggled
// option shows only once the page is built again.
void add_editor(CataloguePage& page, const CatalogueEditor& editor) {
  add_text_line(page, CatalogueLine::Kind::field, "name");
  switch (editor.kind) {
    case EditorKind::command:
      add_text_line(page, CatalogueLine::Kind::field, "target");
      // Option actions carry no record id, because the state holds at most one editor and the
      // option belongs to that one.
      page.lines.push_back(controls_line({{"environment", check_label(editor.load_shell_environment, "Load shell environment")},
                                          {"confirmation", check_label(editor.require_confirmation, "Require confirmation")},
                                          {"show-confirmation", check_label(editor.show_confirmation, "Show confirmation")}}));
      add_text_line(page, CatalogueLine::Kind::note, kCommandNote);
      break;
    case EditorKind::quicklink:
      add_text_line(page, CatalogueLine::Kind::field, "target");
      add_text_line(page, CatalogueLine::Kind::field, "application");
      page.lines.push_back(controls_line({{"root-search", check_label(editor.show_in_root_search, "Show in root search")}}));
      break;
    case EditorKind::registry:
      for (std::string_view field : {"owner", "repository", "directory", "revision"})
        add_text_line(page, CatalogueLine::Kind::field, field);
      page.lines.push_back(controls_line({{"enabled", check_label(editor.enabled, "Enabled")}}));
      add_text_line(page, CatalogueLine::Kind::note, kRegistryNote);
      break;
  }
  // Added after the switch so that the form of each kind ends with the same two controls.
  page.lines.push_back(controls_line({{"save", "Save"}, {"cancel", "Cancel"}}));
}

void add_quicklinks(CataloguePage& page, const std::vector<QuicklinkEntry>& entries) {
  page.lines.push_back(controls_line({{"import", "Import JSON / SQLite…"}, {"export", "Export JSON…"}}));
  add_text_line(page, CatalogueLine::Kind::field, "export-name");
  // The pointers lead into entries, which the caller keeps alive for the whole loop.
  for (const QuicklinkEntry* entry : ordered_quicklinks(entries)) {
    const std::string id = uuid_text(entry->id);
    // The presence of a pin decides, not its number, so a pin of 0 still counts as pinned.
    const bool pinned = entry->pin.has_value();
    // One "pin:" action serves both directions and only the label changes, so whoever handles it
    // must work out the direction from the record. A pinned link named Docs reads "Pinned · Docs"
    // with its template on the second line.
    page.lines.push_back(row_line(fmt::format("{}{}\n{}", pinned ? "Pinned · " : "", entry->name, entry->template_text),
                                  {{"edit:" + id, "Edit"}, {"pin:" + id, pinned ? "Unpin" : "Pin"}, {"remove:" + id, "Remove"}}));
  }
}

void add_commands(CataloguePage& page, const std::vector<CommandEntry>& entries) {
  for (const auto& entry : entries) {
    const std::string id = uuid_text(entry.id);
    std::string text = entry.name + "\n" + entry.command;
    // A command with a source offers a copy and nothing that would change it; the source is shown
    // as a third line of text.
    if (entry.read_only_source) {
      text += "\nRead-only · " + *entry.read_only_source;
      page.lines.push_back(row_line(std::move(text), {{"copy:" + id, "Copy to Halvo"}}));
    } else {
      page.lines.push_back(row_line(std::move(text), {{"copy:" + id, "Copy"}, {"edit:" + id, "Edit"}, {"remove:" + id, "Remove"}}));
    }
  }
}

void add_registries(CataloguePage& page, const std::vector<RegistryEntry>& entries) {
  add_text_line(page, CatalogueLine::Kind::plugins_button, "Manage reviewed Plugins");
  for (const auto& entry : entries) {
    // The manager finds registries by id; a renamed or UUID-named registry has no other key.
    const std::string& key = entry.id;
    // As with pins, "toggle:" is the same action whether the registry is on or off. The second
    // line reads owner/repository / directory @ revision.
    page.lines.push_back(row_line(fmt::format("{} · {}\n{}/{} / {} @ {}", entry.name, entry.enabled ? "Enabled" : "Disabled",
                                              entry.owner, entry.repository, entry.directory, entry.revision),
                                  {{"edit:" + key, "Edit"},
                                   {"toggle:" + key, entry.enabled ? "Disable" : "Enable"},
                                   {"remove:" + key, "Remove"}}));
  }
}

}  // namespace

std::string_view catalogue_field_label(std::string_view field) {
  static constexpr std::pair<std::string_view, std::string_view> kLabels[] = {
      {"name", "Name"},
      {"target", "Command or quicklink template"},
      {"application", "Open with desktop-entry ID (optional)"},
      {"owner", "GitHub owner"},
      {"repository", "GitHub repository"},
      {"directory", "Registry directory"},
      {"revision", "Git revision"},
      {"export-name", "Export filename"},
  };
  for (const auto& [name, label] : kLabels)
    if (name == field) return label;
  // This hands back the caller's own view, so for an unknown field the result lives only as long
  // as the text passed in; the known labels are literals and last for the whole program.
  return field;
}

std::string uuid_text(const std::array<std::uint8_t, 16>& id) {
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < id.size(); ++i) {
    // Hyphens go in before bytes 4, 6, 8 and 10, which groups the digits 8-4-4-4-12; 32 digits and
    // 4 hyphens make the 36 characters reserved above.
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text += fmt::format("{:02x}", id[i]);
  }
  return text;
}

// The result borrows from entries: the vector must outlive the pointers and must not be resized or
// reordered while they are in use.
std::vector<const QuicklinkEntry*> ordered_quicklinks(const std::vector<QuicklinkEntry>& entries) {
  using Key = std::tuple<bool, std::string, std::array<std::uint8_t, 16>, std::size_t>;
  // false sorts before true, so the key starts with "not pinned": a pinned "Zed" gives (false,
  // "zed") and comes before an unpinned "alpha" with (true, "alpha").
  std::vector<std::pair<Key, const QuicklinkEntry*>> keyed;
  keyed.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i)
    keyed.push_back({Key{!entries[i].pin.has_value(), lower_ascii(entries[i].name), entries[i].id, i}, &entries[i]});
  // std::sort does not keep equal elements in order, but the position at the end of each key makes
  // all keys differ, so the same input gives the same order on each build. Comparing the keys
  // alone keeps addresses out of it.
  std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<const QuicklinkEntry*> ordered;
  for (const auto& [key, entry] : keyed) ordered.push_back(entry);
  return ordered;
}

CataloguePage build_catalogue_page(const CatalogueManagerState& state, CatalogueSection section, bool working) {
  CataloguePage page;
  page.lines.push_back(controls_line({{"new", "Add"}, {"reload", "Reload"}}));
  // Being busy adds a line but removes no control, so actions can still arrive during a background
  // job and the manager has to refuse them itself.
  if (working) add_text_line(page, CatalogueLine::Kind::working, kWorking);
  if (state.error) add_text_line(page, CatalogueLine::Kind::error, *state.error);
  if (state.notice) add_text_line(page, CatalogueLine::Kind::notice, *state.notice);
  // An open editor takes the place of the list, and its own kind picks the form; section plays no
  // part in that case.
  if (state.editor) {
    add_editor(page, *state.editor);
    return page;
  }
  switch (section) {
    case CatalogueSection::quicklinks: add_quicklinks(page, state.quicklinks); break;
    case CatalogueSection::commands: add_commands(page, state.commands); break;
    case CatalogueSection::extensions: add_registries(page, state.registries); break;
  }
  return page;
}

std::optional<std::string> handle_action(const CatalogueActionHandler& manager, std::string_view action) {
  // Calling an empty std::function would throw. With no manager the result is none, which a caller
  // cannot tell from an action that was accepted.
  if (!manager) return std::nullopt;
  return manager(action);
}

}  // namespace halvo::settings_catalogues
