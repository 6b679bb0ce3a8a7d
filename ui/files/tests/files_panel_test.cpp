// The panel's navigation, requests, listings, sort and filter over real folders. Jobs run
// inline here (or are held back to play out races); the program runs them on workers.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "testing/temp_dir.h"
#include "ui/files/files_panel.h"

namespace halvo::ui::files {
namespace {
namespace files_panel_test {

namespace fs = std::filesystem;

class FilesPanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::path(dir_.path()) / "home";
    fs::create_directories(home_ / "Documents" / "Reports");
    for (const char* n : {"img10.png", "img2.png", "img1.png", "Report.txt", "report.txt"})
      std::ofstream(home_ / "Documents" / n) << "x";
    std::ofstream(home_ / "notes.txt") << "hello";
  }

  // Runs every job and what the results start, until none is left.
  static void drain(FilesPanel& panel) {
    for (int round = 0; round < 100; ++round) {
      auto jobs = panel.take_jobs();
      if (jobs.empty()) return;
      for (auto& job : jobs) panel.complete(run_files_job(std::move(job)));
    }
    FAIL() << "jobs never settled";
  }

  static std::vector<std::string> names(const FolderColumn& c) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < c.visible_count(); ++i) out.push_back(c.visible_entry(i).name);
    return out;
  }

  std::string h(const std::string& rest = "") const { return rest.empty() ? home_.string() : (home_ / rest).string(); }

  halvo::testing::TempDir dir_;
  fs::path home_;
};

TEST_F(FilesPanelTest, OpensFolderWithParentColumnAndListsInNaturalOrder) {
  FilesPanel panel(h());
  panel.navigate(h("Documents"), h(), "");
  EXPECT_EQ(panel.status_text(), kOpeningFolder);
  drain(panel);
  ASSERT_EQ(panel.columns().size(), 2u);
  EXPECT_EQ(panel.columns()[0].path, h());
  EXPECT_EQ(panel.columns()[0].selection, h("Documents"));
  EXPECT_EQ(panel.active_column(), 1u);
  EXPECT_EQ(names(panel.columns()[1]),
            (std::vector<std::string>{"Reports", "img1.png", "img2.png", "img10.png", "Report.txt", "report.txt"}));
  EXPECT_EQ(panel.status_text(), "6 items");
  EXPECT_EQ(panel.location(), h("Documents"));
  auto watched = panel.take_watch_set();
  ASSERT_TRUE(watched);
  EXPECT_EQ(*watched, (std::vector<std::string>{h(), h("Documents")}));

  // Home itself and a folder right under "/" get no parent column.
  panel.navigate(h(), std::nullopt, "");
  drain(panel);
  EXPECT_EQ(panel.columns().size(), 1u);
  panel.navigate("/tmp", std::nullopt, "");
  drain(panel);
  EXPECT_EQ(panel.columns().size(), 1u);
}

TEST_F(FilesPanelTest, DeletedSavedFolderOpensHomeWithNotice) {
  FilesPanel panel(h());
  const std::string gone = h("Gone");
  panel.navigate(gone, h(), "");
  drain(panel);
  ASSERT_EQ(panel.columns().size(), 1u);
  EXPECT_EQ(panel.columns()[0].path, h());
  EXPECT_EQ(panel.notice(), "Saved folder no longer exists: " + gone + ". Opened Home instead.");

  panel.navigate(gone, std::nullopt, "");
  drain(panel);
  EXPECT_EQ(panel.folder_error(), "No such file or directory");
  EXPECT_EQ(panel.status_text(), kFolderUnavailable);
}

TEST_F(FilesPanelTest, KeyboardWalksIntoFoldersAndBack) {
  FilesPanel panel(h());
  panel.navigate(h(), std::nullopt, "");
  drain(panel);
  ASSERT_EQ(names(panel.columns()[0]), (std::vector<std::string>{"Documents", "notes.txt"}));
  EXPECT_EQ(panel.columns()[0].selection, std::nullopt);
  panel.move_selection(+1);  // Down selects the first row and shows its folder
  drain(panel);
  ASSERT_EQ(panel.columns().size(), 2u);
  panel.open_selected();  // Enter moves into it
  drain(panel);
  EXPECT_EQ(panel.active_column(), 1u);
  EXPECT_EQ(panel.location(), h("Documents"));
  EXPECT_EQ(panel.columns()[1].selection, h("Documents/Reports"));
  panel.move_selection(-1);  // Up on the first row stays
  panel.move_selection(+1);
  drain(panel);
  EXPECT_EQ(panel.columns()[1].selection, h("Documents/img1.png"));
  EXPECT_EQ(panel.columns().size(), 2u);  // a file opens no column
  panel.step_left();
  drain(panel);
  EXPECT_EQ(panel.active_column(), 0u);
  // At the first column Left puts the parent in front.
  panel.step_left();
  drain(panel);
  EXPECT_EQ(panel.columns()[0].path, dir_.path());
  EXPECT_EQ(panel.columns()[0].selection, h());
}

// The footer's breadcrumbs run from "/" down to the active column's folder; a crumb of an open
// column selects it, one above the first column puts every folder down to it in front.
TEST_F(FilesPanelTest, BreadcrumbsOpenTheirFolderAboveOrAmongTheColumns) {
  FilesPanel panel(h());
  EXPECT_TRUE(files_breadcrumb_folders(panel).empty());
  panel.navigate(h("Documents/Reports"), std::nullopt, "");
  drain(panel);
  std::vector<std::string> expected;
  for (fs::path p = h("Documents/Reports"); ; p = p.parent_path()) {
    expected.insert(expected.begin(), p.string());
    if (p == p.root_path()) break;
  }
  EXPECT_EQ(files_breadcrumb_folders(panel), expected);
  const auto columns_before = panel.columns().size();
  const std::size_t first_at = expected.size() - columns_before;
  ASSERT_GE(first_at, 3u);

  // An open column: selected, nothing added.
  panel.open_breadcrumb(panel.columns().front().path);
  drain(panel);
  EXPECT_EQ(panel.columns().size(), columns_before);
  EXPECT_EQ(panel.active_column(), 0u);

  // Three levels above the first column: three columns in front, the first of them selected.
  panel.navigate(h("Documents/Reports"), std::nullopt, "");
  drain(panel);
  const std::string first = panel.columns().front().path;
  const std::string three_up = expected[first_at - 3];
  panel.open_breadcrumb(three_up);
  drain(panel);
  ASSERT_EQ(panel.columns().size(), columns_before + 3);
  EXPECT_EQ(panel.active_column(), 0u);
  EXPECT_EQ(panel.columns()[0].path, three_up);
  EXPECT_EQ(panel.columns()[3].path, first);
  EXPECT_EQ(panel.columns()[2].selection, first);
  EXPECT_EQ(panel.location(), three_up);

  // A folder that is no breadcrumb only reloads the chain.
  const auto count = panel.columns().size();
  panel.open_breadcrumb(h("elsewhere"));
  drain(panel);
  EXPECT_EQ(panel.columns().size(), count);
  EXPECT_EQ(panel.columns()[0].path, three_up);
}

TEST_F(FilesPanelTest, SortChangesReSortWithoutReadingAndAreRemembered) {
  FilesPanel panel(h());
  panel.navigate(h("Documents"), std::nullopt, "");
  drain(panel);
  const auto reads = panel.folder_reads();
  panel.sort_by(halvo::files::kSortBySize);
  // A second quick change wins over the first.
  panel.sort_by(halvo::files::kSortByModified);
  auto jobs = panel.take_jobs();
  ASSERT_EQ(jobs.size(), 2u);
  panel.complete(run_files_job(std::move(jobs[1])));
  const auto generation = panel.active()->listing_generation;
  panel.complete(run_files_job(std::move(jobs[0])));  // stale: dropped
  EXPECT_EQ(panel.active()->listing_generation, generation);
  EXPECT_EQ(panel.active()->sort_key, halvo::files::kSortByModified);
  EXPECT_EQ(panel.folder_reads(), reads);
  EXPECT_EQ(panel.folder_sort_keys().at(h("Documents")), halvo::files::kSortByModified);
  // Away and back: the folder keeps its order; name order forgets it.
  panel.navigate(h(), std::nullopt, "");
  drain(panel);
  panel.navigate(h("Documents"), std::nullopt, "");
  drain(panel);
  EXPECT_EQ(panel.active()->sort_key, halvo::files::kSortByModified);
  panel.sort_by(halvo::files::kSortByName);
  drain(panel);
  EXPECT_FALSE(panel.folder_sort_keys().contains(h("Documents")));
}

TEST_F(FilesPanelTest, FilterNarrowsTheActiveColumnAndStalePassesAreDropped) {
  FilesPanel panel(h());
  panel.navigate(h("Documents"), std::nullopt, "");
  drain(panel);
  panel.set_filter("im");
  panel.set_filter("img1");  // the first pass is running; this one waits
  EXPECT_TRUE(panel.filter_engaged());
  EXPECT_EQ(panel.status_text(), kFiltering);
  EXPECT_FALSE(panel.last_state()->selected_path);
  drain(panel);
  EXPECT_EQ(names(*panel.active()), (std::vector<std::string>{"img1.png", "img10.png"}));
  EXPECT_EQ(panel.status_text(), "2 items");
  panel.set_filter("   ");
  EXPECT_EQ(panel.active()->visible_count(), 6u);
  auto before = panel.take_jobs();
  panel.set_filter("   ");  // unchanged: nothing
  EXPECT_TRUE(panel.take_jobs().empty());
  (void)before;
}

TEST_F(FilesPanelTest, OpenRequestsAnswerExactlyOnce) {
  FilesPanel panel(h());
  panel.navigate(h(), std::nullopt, "");
  drain(panel);
  std::vector<OpenOutcome> answers;
  const auto reply = [&](OpenOutcome o) { answers.push_back(std::move(o)); };

  // A regular file fails and keeps the columns.
  panel.begin_open_request(h("notes.txt"), reply, std::make_shared<std::atomic<bool>>(false));
  drain(panel);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].error(), kBrowseRequiresDirectory);
  EXPECT_EQ(panel.columns()[0].path, h());

  // A folder succeeds once its listing loaded.
  panel.begin_open_request(h("Documents"), reply, std::make_shared<std::atomic<bool>>(false));
  drain(panel);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[1].value(), fs::canonical(home_ / "Documents").string());
  EXPECT_EQ(panel.location(), fs::canonical(home_ / "Documents").string());

  // Superseded by a newer request, cancelled before validation, and failed at shutdown.
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  panel.begin_open_request(h(), reply, cancel);
  panel.begin_open_request(h("Documents"), reply, nullptr);
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[2].error(), kOpenSuperseded);
  panel.cancel_for_shutdown();
  ASSERT_EQ(answers.size(), 4u);
  EXPECT_EQ(answers[3].error(), kShuttingDown);
  drain(panel);
  EXPECT_EQ(answers.size(), 4u);

  panel.begin_open_request(h(), reply, cancel);
  cancel->store(true);
  drain(panel);
  ASSERT_EQ(answers.size(), 5u);
  EXPECT_EQ(answers[4].error(), kOpenCancelled);
  panel.begin_open_request(h(), reply, cancel);  // already cancelled: answered at once
  ASSERT_EQ(answers.size(), 6u);
  EXPECT_EQ(answers[5].error(), kOpenCancelled);
  EXPECT_FALSE(panel.open_request_pending());

  // A panel released while a request waits answers it once, as it goes.
  {
    FilesPanel released(h());
    released.begin_open_request(h("Documents"), reply, nullptr);
    ASSERT_EQ(answers.size(), 6u);
  }
  ASSERT_EQ(answers.size(), 7u);
  EXPECT_EQ(answers[6].error(), kClosedBeforeOpened);
}

TEST_F(FilesPanelTest, ChangedFolderRelistsAndDropsAVanishedSelection) {
  FilesPanel panel(h());
  panel.navigate(h("Documents"), std::nullopt, "");
  drain(panel);
  panel.move_selection(+1);
  panel.move_selection(+1);
  drain(panel);
  EXPECT_EQ(panel.active()->selection, h("Documents/img1.png"));
  fs::remove(home_ / "Documents" / "img1.png");
  panel.reload_changed({h("Documents"), h("Documents")});
  auto jobs = panel.take_jobs();
  // The changed folder, the home column holding it, and the preview of the file selected in it.
  EXPECT_EQ(jobs.size(), 3u);
  for (auto& job : jobs) panel.complete(run_files_job(std::move(job)));
  drain(panel);
  EXPECT_EQ(panel.active()->selection, h("Documents/Reports"));
  EXPECT_EQ(panel.active()->visible_count(), 5u);
}

}  // namespace files_panel_test
}  // namespace
}  // namespace halvo::ui::files

namespace halvo::ui::files {
namespace {
namespace files_panel_test {

TEST_F(FilesPanelTest, AssistiveTechnologyPressesOnlyTheRowItWasShown) {
  FilesPanel panel(h());
  panel.navigate(h("Documents"), h(), "");
  drain(panel);
  const FolderColumn& column = panel.columns()[1];
  const std::uint64_t id = column.id, generation = column.listing_generation;
  const std::string img2 = h("Documents/img2.png");
  ASSERT_EQ(column.visible_entry(2).path, img2);
  const struct {
    std::uint64_t column, generation;
    std::size_t position;
    std::uint64_t hash;
  } stale[] = {{id + 100, generation, 2, row_path_hash(img2)},
               {id, generation + 1, 2, row_path_hash(img2)},
               {id, generation, 99, row_path_hash(img2)},
               {id, generation, 3, row_path_hash(img2)}};
  for (const auto& s : stale) EXPECT_EQ(panel.activate_row(s.column, s.generation, s.position, s.hash), kStaleRow);
  EXPECT_EQ(panel.activate_row(id, generation, 2, row_path_hash(img2)), std::nullopt);
  ASSERT_NE(panel.selected_entry(), nullptr);
  EXPECT_EQ(panel.selected_entry()->path, img2);

  // A re-listing gives the column a new generation: a press from the old tree is refused.
  panel.reload_listings();
  drain(panel);
  EXPECT_EQ(panel.activate_row(id, generation, 2, row_path_hash(img2)), kStaleRow);
}

}  // namespace files_panel_test
}  // namespace
}  // namespace halvo::ui::files
