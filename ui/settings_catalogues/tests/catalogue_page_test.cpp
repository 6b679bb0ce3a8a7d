/*
 * Feeds hand-made manager state to the page builder and checks the lines and controls that come
 * out, with no window or store involved. A typical test fills a CatalogueManagerState, calls
 * build_catalogue_page with a section and a busy flag, and reduces the returned lines to plain
 * strings so that order and wording can be compared at once. The registry test goes one step
 * further and passes a control's action through handle_action to a fake manager that records it.
 * Row pointers refer into the page, so the page has to stay alive while they are used.
 */
#include "ui/settings_catalogues/catalogue_page.h"

#include <gtest/gtest.h>

namespace halvo::settings_catalogues {
namespace {
namespace catalogue_page_test {

// Ids from this helper differ only in their last byte, and the fixed first byte makes the byte
// order visible in text: uuid(2) appears as ab000000-0000-0000-0000-000000000002.
std::array<std::uint8_t, 16> uuid(std::uint8_t last) {
  std::array<std::uint8_t, 16> id{};
  id[0] = 0xab;
  id[15] = last;
  return id;
}

std::vector<std::string> row_texts(const CataloguePage& page) {
  std::vector<std::string> rows;
  for (const auto& line : page.lines)
    if (line.kind == CatalogueLine::Kind::row) rows.push_back(line.text);
  return rows;
}

// The pointer refers into `page.lines`, so callers keep the page in a named variable; a temporary
// page would leave it dangling. It is null when the page has no row, hence the ASSERT_TRUE before
// each use.
const CatalogueLine* first_row(const CataloguePage& page) {
  for (const auto& line : page.lines)
    if (line.kind == CatalogueLine::Kind::row) return &line;
  return nullptr;
}

std::vector<std::string> labels(const CatalogueLine& line) {
  std::vector<std::string> out;
  for (const auto& control : line.controls) out.push_back(control.label);
  return out;
}

// Stands in for the catalogue manager: it finds registries by id, as the real one does.
struct FakeManager {
  CatalogueManagerState state;
  std::vector<std::string> actions;
  // The returned handler captures `this`, so the fake must outlive it.
  CatalogueActionHandler handler() {
    return [this](std::string_view action) -> std::optional<std::string> {
      // Recorded before the lookup, so a refused action shows up in `actions` too.
      actions.emplace_back(action);
      // Only edits are looked up; other actions are accepted as they come. "edit:" is five
      // characters long, so substr(5) leaves the bare id.
      if (action.starts_with("edit:")) {
        for (const auto& registry : state.registries)
          if (registry.id == action.substr(5)) return std::nullopt;
        return std::string("The registry was removed.");
      }
      return std::nullopt;
    };
  }
};

TEST(CataloguePage, QuicklinksListPinnedFirstThenByName) {
  CatalogueManagerState state;
  // Alpha stands first in the state and beta carries pin 0, so beta can lead the page only because
  // it is pinned.
  state.quicklinks = {{uuid(2), "Alpha", "https://a/{q}", std::nullopt}, {uuid(1), "beta", "https://b/{q}", 0}};
  EXPECT_EQ(row_texts(build_catalogue_page(state, CatalogueSection::quicklinks, false)),
            (std::vector<std::string>{"Pinned · beta\nhttps://b/{q}", "Alpha\nhttps://a/{q}"}));
  // Without the pin, beta loses both its "Pinned · " prefix and its place at the top.
  state.quicklinks[1].pin.reset();
  EXPECT_EQ(row_texts(build_catalogue_page(state, CatalogueSection::quicklinks, false)),
            (std::vector<std::string>{"Alpha\nhttps://a/{q}", "beta\nhttps://b/{q}"}));

  auto page = build_catalogue_page(state, CatalogueSection::quicklinks, false);
  const CatalogueLine* row = first_row(page);
  ASSERT_TRUE(row);
  EXPECT_EQ(labels(*row), (std::vector<std::string>{"Edit", "Pin", "Remove"}));
  // The same action in three forms: bare for the manager, with "settings.catalogue." in front as
  // the element id, and with "catalogue:" in front as the token.
  EXPECT_EQ(row->controls[0].action, "edit:ab000000-0000-0000-0000-000000000002");
  EXPECT_EQ(row->controls[0].element_id(), "settings.catalogue.edit:ab000000-0000-0000-0000-000000000002");
  EXPECT_EQ(row->controls[0].token(), "catalogue:edit:ab000000-0000-0000-0000-000000000002");
}

TEST(CataloguePage, ReadOnlyCommandsOfferOnlyACopy) {
  CatalogueManagerState state;
  // The fourth value is what makes Build read-only: with "team.json" there, the row gains a third
  // text line and loses Edit and Remove. Build copy has none and keeps its full set of controls.
  state.commands = {{uuid(1), "Build", "make", std::string("team.json")}, {uuid(2), "Build copy", "make", std::nullopt}};
  auto page = build_catalogue_page(state, CatalogueSection::commands, false);
  EXPECT_EQ(row_texts(page), (std::vector<std::string>{"Build\nmake\nRead-only · team.json", "Build copy\nmake"}));
  std::vector<std::vector<std::string>> rows;
  for (const auto& line : page.lines)
    if (line.kind == CatalogueLine::Kind::row) rows.push_back(labels(line));
  EXPECT_EQ(rows, (std::vector<std::vector<std::string>>{{"Copy to Halvo"}, {"Copy", "Edit", "Remove"}}));
}

TEST(CataloguePage, RegistryActionsReachTheManagerByIdEvenAfterARename) {
  FakeManager manager;
  // The closing `false` is the enabled state: it gives the row "Disabled" in its text and "Enable"
  // as the label of its toggle.
  manager.state.registries = {{"5f0c9a52-1111-4222-8333-944445555666", "Team listings", "halvo", "registry", "listings",
                               "main", false}};
  auto page = build_catalogue_page(manager.state, CatalogueSection::extensions, false);
  ASSERT_EQ(page.lines[1].kind, CatalogueLine::Kind::plugins_button);
  const CatalogueLine* row = first_row(page);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->text, "Team listings · Disabled\nhalvo/registry / listings @ main");
  EXPECT_EQ(labels(*row), (std::vector<std::string>{"Edit", "Enable", "Remove"}));
  EXPECT_EQ(row->controls[1].action, "toggle:5f0c9a52-1111-4222-8333-944445555666");
  // The fake answers nullopt to an edit only when the id matches a registry, so this shows that
  // the action carries the id and not the display name.
  EXPECT_EQ(handle_action(manager.handler(), row->controls[0].action), std::nullopt);
  EXPECT_EQ(manager.actions, (std::vector<std::string>{"edit:5f0c9a52-1111-4222-8333-944445555666"}));
}

TEST(CataloguePage, AnOpenEditorHidesTheLists) {
  CatalogueManagerState state;
  // A saved quicklink is present so that the empty row list below comes from the open editor and
  // not from an empty catalogue.
  state.quicklinks = {{uuid(1), "beta", "https://b/{q}", 0}};
  state.editor = CatalogueEditor{.kind = EditorKind::quicklink, .show_in_root_search = true};
  state.error = "Wait for the current catalogue operation.";
  auto page = build_catalogue_page(state, CatalogueSection::quicklinks, true);
  EXPECT_TRUE(row_texts(page).empty());
  // Flattens the page into one list in display order: a field becomes "field " plus its name, a
  // control becomes action=label, and other lines give their text. One comparison then covers both
  // content and order.
  std::vector<std::string> shape;
  for (const auto& line : page.lines) {
    switch (line.kind) {
      case CatalogueLine::Kind::field: shape.push_back("field " + line.text); break;
      case CatalogueLine::Kind::controls:
        for (const auto& control : line.controls) shape.push_back(control.action + "=" + control.label);
        break;
      default: shape.push_back(line.text);
    }
  }
  // The busy line and the error sit between the toolbar and the editor's fields. The tick in the
  // root-search label comes from `show_in_root_search` being true.
  EXPECT_EQ(shape, (std::vector<std::string>{"new=Add", "reload=Reload", "Working…",
                                             "Wait for the current catalogue operation.", "field name", "field target",
                                             "field application", "root-search=✓ Show in root search", "save=Save",
                                             "cancel=Cancel"}));
}

TEST(CataloguePage, FieldLabels) {
  EXPECT_EQ(catalogue_field_label("application"), "Open with desktop-entry ID (optional)");
  EXPECT_EQ(catalogue_field_label("export-name"), "Export filename");
  // A name without a label of its own comes back unchanged.
  EXPECT_EQ(catalogue_field_label("colour"), "colour");
}

}  // namespace catalogue_page_test
}  // namespace
}  // namespace halvo::settings_catalogues
