// Previews of real files (text limits, cut characters, binaries, a named pipe, a 3-page PDF
// through Poppler) and the panel's preview cache and page stepping.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <filesystem>
#include <fstream>

#include "testing/pdf_fixture.h"
#include "testing/temp_dir.h"
#include "ui/files/file_preview.h"
#include "ui/files/files_panel.h"

namespace halvo::ui::files {
namespace {
namespace files_preview_test {

namespace fs = std::filesystem;

void write(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

void drain(FilesPanel& panel) {
  for (int round = 0; round < 100; ++round) {
    auto jobs = panel.take_jobs();
    if (jobs.empty()) return;
    for (auto& job : jobs) panel.complete(run_files_job(std::move(job)));
  }
  FAIL() << "jobs never settled";
}

TEST(FilePreview, TextLimitsCutCharactersAndBinaries) {
  halvo::testing::TempDir dir;
  const fs::path root(dir.path());
  const std::string limit(kTextPreviewLimit, 'a');
  // "é" is two bytes: the last byte of the limit holds its first half.
  const std::string cut = std::string(kTextPreviewLimit - 1, 'b') + "\xC3\xA9" + "tail";
  struct Case {
    const char* name;
    std::string bytes;
    bool text;
    std::size_t length;
    bool truncated;
  } cases[] = {
      {"whole.txt", limit, true, kTextPreviewLimit, false},
      {"longer.txt", limit + "a", true, kTextPreviewLimit, true},
      {"cut.txt", cut, true, kTextPreviewLimit - 1, true},
      {"short-invalid.txt", "ok\xFF", false, 0, false},
      {"long-invalid.txt", "\xFF" + limit, false, 0, false},
      {"zero.txt", std::string("a\0b", 3), false, 0, false},
      {"empty", "", true, 0, false},
  };
  for (const auto& c : cases) {
    write(root / c.name, c.bytes);
    auto preview = make_file_preview((root / c.name).string());
    ASSERT_TRUE(preview) << c.name;
    if (!c.text) {
      EXPECT_TRUE(std::holds_alternative<BinaryPreview>(*preview)) << c.name;
      continue;
    }
    const auto* text = std::get_if<TextPreview>(&*preview);
    ASSERT_NE(text, nullptr) << c.name;
    EXPECT_EQ(text->text.size(), c.length) << c.name;
    EXPECT_EQ(text->truncated, c.truncated) << c.name;
  }
  // An image extension wins over a zero byte, compared after lower-casing.
  write(root / "PHOTO.JPG", std::string("\0\0", 2));
  auto image = make_file_preview((root / "PHOTO.JPG").string());
  ASSERT_TRUE(image);
  ASSERT_TRUE(std::holds_alternative<ImagePreview>(*image));
  EXPECT_EQ(std::get<ImagePreview>(*image).format, "JPG");

  ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);
  auto pipe = make_file_preview((root / "pipe").string());
  ASSERT_FALSE(pipe);
  EXPECT_EQ(pipe.error(), kPreviewNeedsRegularFile);
  EXPECT_FALSE(make_file_preview((root / "missing").string()));
}

class PanelPreviewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::path(dir_.path());
    write(root_ / "a.txt", "alpha");
    write(root_ / "b.txt", "beta");
    halvo::testing::write_text_pdf((root_ / "c.pdf").string(), {"one", "two", "three"});
    fs::create_directory(root_ / "folder");
  }

  void select(FilesPanel& panel, const std::string& name) {
    panel.select_row(panel.active_column(), (root_ / name).string());
  }

  halvo::testing::TempDir dir_;
  fs::path root_;
};

TEST_F(PanelPreviewTest, ACacheHitReadsNothingAndAChangedFileLoadsAgain) {
  FilesPanel panel(std::nullopt);
  panel.navigate(root_.string(), std::nullopt, "");
  drain(panel);
  select(panel, "a.txt");
  EXPECT_TRUE(panel.preview_loading());
  drain(panel);
  ASSERT_TRUE(panel.preview());
  EXPECT_EQ(std::get<TextPreview>(*panel.preview()).text, "alpha");
  select(panel, "b.txt");
  drain(panel);
  EXPECT_EQ(panel.preview_loads(), 2u);

  // Back to a.txt: served from the cache, no file read at all (only its catalogue details load).
  select(panel, "a.txt");
  for (const auto& job : panel.take_jobs()) EXPECT_TRUE(std::holds_alternative<DetailsJob>(job));
  EXPECT_EQ(std::get<TextPreview>(*panel.preview()).text, "alpha");
  EXPECT_EQ(panel.preview_loads(), 2u);

  // A folder shows no preview.
  select(panel, "folder");
  EXPECT_FALSE(panel.preview_path());
  drain(panel);

  // a.txt changes (new time): the listing's time differs from the cached one.
  write(root_ / "a.txt", "again");
  struct utimbuf times {1'000'000, 1'000'000};
  ASSERT_EQ(::utime((root_ / "a.txt").c_str(), &times), 0);
  panel.reload_listings();
  drain(panel);
  select(panel, "a.txt");
  drain(panel);
  EXPECT_EQ(std::get<TextPreview>(*panel.preview()).text, "again");
  EXPECT_EQ(panel.preview_loads(), 3u);

  // Hiding the pane while a preview loads discards it.
  select(panel, "b.txt");
  select(panel, "c.pdf");
  ASSERT_TRUE(panel.preview_loading());
  auto jobs = panel.take_jobs();
  panel.set_preview_shown(false);
  for (auto& job : jobs) panel.complete(run_files_job(std::move(job)));
  EXPECT_FALSE(panel.preview());
  EXPECT_FALSE(panel.preview_path());
}

// A change reported in the previewed file's own folder loads its preview again from the file,
// even when its time did not move; a change elsewhere keeps it. A preview that fails is the
// panel's reported error.
TEST_F(PanelPreviewTest, AChangeInThePreviewedFilesFolderLoadsItAgain) {
  FilesPanel panel(std::nullopt);
  panel.navigate(root_.string(), std::nullopt, "");
  drain(panel);
  select(panel, "a.txt");
  drain(panel);
  ASSERT_EQ(std::get<TextPreview>(*panel.preview()).text, "alpha");
  struct stat before {};
  ASSERT_EQ(::stat((root_ / "a.txt").c_str(), &before), 0);
  write(root_ / "a.txt", "gamma");
  struct utimbuf same {before.st_atime, before.st_mtime};
  ASSERT_EQ(::utime((root_ / "a.txt").c_str(), &same), 0);

  panel.reload_changed({(root_ / "folder").string()});
  drain(panel);
  EXPECT_EQ(std::get<TextPreview>(*panel.preview()).text, "alpha");
  panel.reload_changed({root_.string()});
  drain(panel);
  ASSERT_TRUE(panel.preview());
  EXPECT_EQ(std::get<TextPreview>(*panel.preview()).text, "gamma");
  EXPECT_EQ(panel.preview_loads(), 2u);

  ASSERT_EQ(::mkfifo((root_ / "pipe").c_str(), 0600), 0);
  panel.reload_listings();
  drain(panel);
  (void)panel.take_state_event();
  select(panel, "pipe");
  drain(panel);
  auto event = panel.take_state_event();
  ASSERT_TRUE(event);
  EXPECT_EQ(event->error, std::string(kPreviewNeedsRegularFile));
}

TEST_F(PanelPreviewTest, PdfPagesStepOneAtATimeAndALatePageIsDropped) {
  FilesPanel panel(std::nullopt);
  panel.navigate(root_.string(), std::nullopt, "");
  drain(panel);
  select(panel, "c.pdf");
  drain(panel);
  ASSERT_TRUE(panel.preview());
  const auto* pdf = std::get_if<PdfFilePreview>(&*panel.preview());
  ASSERT_NE(pdf, nullptr);
  const auto* page = std::get_if<std::shared_ptr<const halvo::files::PdfPreview>>(&pdf->page);
  ASSERT_TRUE(page && *page) << std::get<std::string>(pdf->page);
  EXPECT_EQ((*page)->pages, 3u);
  EXPECT_EQ(panel.pdf_page(), 1u);

  panel.activate_control("files-preview-previous");  // page 0: nothing
  EXPECT_TRUE(panel.take_jobs().empty());
  panel.activate_control("files-preview-next");
  panel.activate_control("files-preview-next");  // a render is in flight
  EXPECT_EQ(panel.pdf_page_loads(), 1u);
  drain(panel);
  EXPECT_EQ(panel.pdf_page(), 2u);
  ASSERT_TRUE(panel.pdf_page_image());
  EXPECT_FALSE(panel.pdf_page_image()->png.empty());

  panel.activate_control("files-preview-next");
  panel.activate_control("files-preview-next");
  drain(panel);
  EXPECT_EQ(panel.pdf_page(), 3u);
  panel.activate_control("files-preview-next");  // the last page
  EXPECT_TRUE(panel.take_jobs().empty());

  // A page render that lands after the selection moved changes nothing.
  panel.activate_control("files-preview-previous");
  auto jobs = panel.take_jobs();
  ASSERT_EQ(jobs.size(), 1u);
  select(panel, "a.txt");
  drain(panel);
  for (auto& job : jobs) panel.complete(run_files_job(std::move(job)));
  EXPECT_EQ(panel.pdf_page(), 1u);
  EXPECT_EQ(std::get<TextPreview>(*panel.preview()).text, "alpha");
  EXPECT_FALSE(panel.pdf_page_image());
}

}  // namespace files_preview_test
}  // namespace
}  // namespace halvo::ui::files
