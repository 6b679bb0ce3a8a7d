// The panel's commands (view modes, tile sizes, detail flags, edit, open, copy, the sort menu)
// and its favourites (defaults from a real home, restore, add and remove).

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "testing/temp_dir.h"
#include "ui/files/files_layout.h"
#include "ui/files/files_panel.h"
#include "ui/files/files_view.h"

namespace halvo::ui::files {
namespace {
namespace files_commands_test {

namespace fs = std::filesystem;
namespace ev = files_panel_event;

void drain(FilesPanel& panel) {
  for (int round = 0; round < 100; ++round) {
    auto jobs = panel.take_jobs();
    if (jobs.empty()) return;
    for (auto& job : jobs) panel.complete(run_files_job(std::move(job)));
  }
  FAIL() << "jobs never settled";
}

class FilesCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::path(dir_.path()) / "al";
    for (const char* d : {"Desktop", "Documents", "Music", "Documents/Deep"}) fs::create_directories(home_ / d);
    std::ofstream(home_ / "Documents" / "notes.txt") << std::string(kTextPreviewLimit + 5, 'x');
    std::ofstream(home_ / "Documents" / "photo.png") << "png";
  }
  std::string h(const std::string& rest = "") const { return rest.empty() ? home_.string() : (home_ / rest).string(); }

  FilesPanel opened(const std::string& folder) {
    FilesPanel panel(h());
    panel.navigate(folder, std::nullopt, "");
    drain(panel);
    return panel;
  }

  halvo::testing::TempDir dir_;
  fs::path home_;
};

TEST_F(FilesCommandsTest, ViewModesTileSizesAndDetailFlags) {
  FilesPanel panel = opened(h());
  (void)panel.take_notify();
  panel.activate_control("files-view-list");
  EXPECT_EQ(panel.view_mode(), ViewMode::list);
  EXPECT_TRUE(panel.take_notify());
  (void)panel.take_reveal_request();
  panel.activate_control("files-view-list");  // already: no redraw
  EXPECT_FALSE(panel.take_notify());
  panel.activate_control("files-view-gallery");
  EXPECT_FALSE(panel.take_reveal_request());
  panel.activate_control("files-view-columns");
  EXPECT_TRUE(panel.take_reveal_request());

  std::vector<float> sizes;
  for (int i = 0; i < 6; ++i) {
    panel.activate_control("files-gallery-larger");
    sizes.push_back(panel.tile_size());
  }
  EXPECT_EQ(sizes, (std::vector<float>{144, 168, 192, 216, 240, 240}));
  (void)panel.take_notify();
  panel.activate_control("files-gallery-larger");
  EXPECT_FALSE(panel.take_notify());
  for (int i = 0; i < 9; ++i) panel.activate_control("files-gallery-smaller");
  EXPECT_EQ(panel.tile_size(), 72.0f);

  panel.activate_control("files-details-size");
  EXPECT_FALSE(panel.show_size());
  EXPECT_TRUE(panel.show_kind());
  panel.activate_control("files-preview-play");
  panel.activate_control("files-unknown");
  EXPECT_TRUE(panel.take_events().empty());

  // The sort menu: opened by its control, closed by a sort choice.
  panel.activate_control("files-sort-menu");
  EXPECT_TRUE(panel.sort_menu_open());
  panel.activate_control("files-sort-size");
  EXPECT_FALSE(panel.sort_menu_open());
  EXPECT_EQ(panel.active()->sort_key, halvo::files::kSortBySize);
}

TEST_F(FilesCommandsTest, EditOpenAndCopyAskTheWorkspace) {
  FilesPanel panel = opened(h("Documents"));
  const std::size_t column = panel.active_column();
  // A folder: edit opens it.
  panel.select_row(column, h("Documents/Deep"));
  panel.activate_control("files-preview-copy");
  auto events = panel.take_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(std::get<ev::CopyFile>(events[0]).path, h("Documents/Deep"));
  panel.activate_control("files-preview-edit");
  EXPECT_EQ(panel.location(), h("Documents/Deep"));
  drain(panel);

  panel.set_active_column(column);
  // A text file whose preview is still loading opens externally; once loaded it is edited.
  panel.select_row(column, h("Documents/notes.txt"));
  panel.activate_control("files-preview-edit");
  events = panel.take_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<ev::OpenExternally>(events[0]));
  drain(panel);
  panel.activate_control("files-preview-open");
  events = panel.take_events();
  ASSERT_EQ(events.size(), 1u);
  const auto& edit = std::get<ev::EditDocument>(events[0]);
  EXPECT_TRUE(edit.truncated);
  EXPECT_EQ(edit.text.size(), kTextPreviewLimit);

  panel.select_row(column, h("Documents/photo.png"));
  drain(panel);
  panel.activate_control("files-preview-edit");
  events = panel.take_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(std::get<ev::OpenExternally>(events[0]).path, h("Documents/photo.png"));

  // The expanded preview, and no sort menu while it shows.
  panel.activate_control("files-preview-toggle");
  EXPECT_TRUE(panel.expanded_preview_active());
  panel.activate_control("files-sort-menu");
  EXPECT_FALSE(panel.sort_menu_open());
}

TEST_F(FilesCommandsTest, DefaultFavoritesAndTheirRestore) {
  EXPECT_EQ(default_favorites(h()), (std::vector<std::string>{h(), h("Desktop"), h("Documents"), h("Music")}));
  fs::create_directory(home_ / ".Trash");
  EXPECT_EQ(default_favorites(h()).back(), h(".Trash"));

  FilesPanel panel = opened(h());
  panel.start_default_favorites();
  drain(panel);
  ASSERT_EQ(panel.favorites().size(), 5u);
  EXPECT_FALSE(panel.favorites_curated());
  // Home and its folders are favourites: nothing to add at home; /tmp can be added.
  EXPECT_FALSE(panel.can_add_current_folder());

  // Right-click Music, then the open command removes it; the saved list comes back as it was.
  panel.open_favorite_menu(h("Music"));
  panel.move_selection(1);  // refused while the menu is open
  panel.open_selected();
  EXPECT_FALSE(panel.favorite_menu());
  EXPECT_TRUE(panel.favorites_curated());
  const auto state = panel.take_state_event();
  ASSERT_TRUE(state);
  EXPECT_TRUE(state->favorites_curated);
  const std::vector<std::string> expected{h(), h("Desktop"), h("Documents"), h(".Trash")};
  EXPECT_EQ(state->favorites, expected);

  FilesPanel restarted(h());
  restarted.restore_favorites(state->favorites, true);
  restarted.start_default_favorites();  // a curated list takes no defaults
  drain(restarted);
  EXPECT_EQ(restarted.favorites(), expected);

  // Restore keeps a folder only when no kept one lies inside it.
  FilesPanel ordered(h());
  ordered.restore_favorites({h("Documents"), h()}, true);
  EXPECT_EQ(ordered.favorites(), (std::vector<std::string>{h("Documents")}));
  ordered.restore_favorites({h(), h("Documents")}, true);
  EXPECT_EQ(ordered.favorites(), (std::vector<std::string>{h(), h("Documents")}));
  // A list that was never curated is ignored.
  FilesPanel plain(h());
  plain.restore_favorites({h("Documents")}, false);
  EXPECT_TRUE(plain.favorites().empty());

  const std::string other = (fs::path(dir_.path()) / "other").string();
  fs::create_directory(other);
  FilesPanel elsewhere = opened(other);
  elsewhere.restore_favorites({h(), h("Documents")}, true);
  EXPECT_TRUE(elsewhere.can_add_current_folder());
  elsewhere.add_current_folder_to_favorites();
  EXPECT_EQ(elsewhere.favorites().back(), other);
  EXPECT_FALSE(elsewhere.can_add_current_folder());
}

TEST_F(FilesCommandsTest, AReloadGivesEveryColumnTheNextGenerationAndLoadsThePreviewAgain) {
  FilesPanel panel = opened(h("Documents"));  // columns home and Documents
  panel.select_row(1, h("Documents/notes.txt"));
  drain(panel);
  ASSERT_TRUE(panel.preview());
  ASSERT_EQ(panel.columns().size(), 2u);
  const auto last = std::max(panel.columns()[0].listing_generation, panel.columns()[1].listing_generation);
  panel.reload_listings();
  EXPECT_EQ(panel.columns()[0].listing_generation, last + 1);
  EXPECT_EQ(panel.columns()[1].listing_generation, last + 2);
  // The preview was reset; the selection unchanged, it comes back from the cache.
  EXPECT_TRUE(panel.preview());
  EXPECT_EQ(panel.preview_loads(), 1u);
  drain(panel);
  EXPECT_EQ(panel.selected_entry()->path, h("Documents/notes.txt"));
}

TEST(FavoriteLook, GlyphsAndLabels) {
  const std::optional<std::string> home = "/home/alice";
  struct Case {
    std::string path, glyph, label;
    bool plain;
  } cases[] = {
      {"/home/alice", "\u2302", "Home", false},
      {"/home/alice/Music", "\u266B", "Music", false},
      {"/home/alice/.Trash", "\U0001F5D1", "Trash", false},
      {"/srv/Trash", "\U0001F5D1", "Trash", false},
      {"/srv/projects", "\U0001F4C1", "projects", true},
      {"/", "\U0001F4C1", "/", true},
      {"/srv/documents", "\U0001F4C1", "documents", true},
  };
  for (const auto& c : cases) {
    const auto look = favorite_look(c.path, home);
    EXPECT_EQ(look.glyph, c.glyph) << c.path;
    EXPECT_EQ(look.label, c.label) << c.path;
    EXPECT_EQ(look.plain, c.plain) << c.path;
  }
  EXPECT_EQ(favorite_look("/", std::optional<std::string>("/")).label, "Home");
}

TEST(GalleryGrid, TilesPerRowWidthAndRows) {
  // 600 wide: inner 568, (568 + 12) / 132 = 4 tiles of (568 - 36) / 4 = 133.
  const auto grid = gallery_grid(600, 120, 10, true);
  EXPECT_EQ(grid.per_row, 4u);
  EXPECT_FLOAT_EQ(grid.tile, 133.0f);
  EXPECT_FLOAT_EQ(grid.row_height, 133.0f + 6 + 12 + 33);
  EXPECT_EQ(grid.rows, 3u);
  // Narrower than one tile: one column, never below 72; no details: captions of 18.
  const auto narrow = gallery_grid(50, 240, 3, false);
  EXPECT_EQ(narrow.per_row, 1u);
  EXPECT_FLOAT_EQ(narrow.tile, 128.0f);
  EXPECT_FLOAT_EQ(narrow.row_height, 128.0f + 6 + 12 + 18);
  EXPECT_EQ(narrow.rows, 3u);
}

}  // namespace files_commands_test
}  // namespace
}  // namespace halvo::ui::files
