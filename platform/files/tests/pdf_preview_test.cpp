/*
 * Runs preview_pdf against a generated two-page document, awkward inputs and misbehaving
 * command-line tools. Tool failures are staged by writing shell scripts named pdfinfo or pdftoppm
 * into a temporary directory and putting that directory on PATH before the call. The last test
 * feeds report text straight to the page count parser.
 */
#include "platform/files/pdf_preview.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "testing/pdf_fixture.h"
#include "testing/temp_dir.h"

namespace halvo::files {
namespace {
namespace pdf_preview_test {

// Puts a directory of stand-in tools first on PATH for the life of the object.
class PathOverride {
 public:
  // The old value is copied before setenv replaces it. An unset PATH is remembered as an empty
  // string.
  explicit PathOverride(const std::string& path) : old_(std::getenv("PATH") ? std::getenv("PATH") : "") {
    ::setenv("PATH", path.c_str(), 1);
  }
  ~PathOverride() { ::setenv("PATH", old_.c_str(), 1); }
  PathOverride(const PathOverride&) = delete;
  PathOverride& operator=(const PathOverride&) = delete;

 private:
  std::string old_;
};

class PdfPreviewTest : public ::testing::Test {
 protected:
  void SetUp() override { halvo::testing::write_text_pdf(pdf_, {"Halvo first page", "Second page text"}); }
  // Mode 0755 makes the script executable, so a PATH lookup can run it. Writing the same name
  // again replaces the earlier script.
  std::string stub(const std::string& name, const std::string& script) {
    return tools_.write(name, "#!/bin/sh\n" + script + "\n", 0755);
  }
  halvo::testing::TempDir dir_;
  halvo::testing::TempDir tools_;
  // Built from dir_, so it must stay declared after it: members are initialized in declaration
  // order.
  std::string pdf_ = dir_ / "two-pages.pdf";
};

TEST_F(PdfPreviewTest, RendersTheRequestedPageWithItsLongerSideAt1200Pixels) {
  for (std::uint32_t page : {1u, 2u}) {
    auto preview = preview_pdf(pdf_, page);
    ASSERT_TRUE(preview) << preview.error();
    EXPECT_EQ(preview->pages, 2u);
    EXPECT_EQ(std::max(preview->width, preview->height), 1200u);
    EXPECT_GT(std::min(preview->width, preview->height), 0u);
    ASSERT_GT(preview->png.size(), 8u);
    // A PNG signature is eight bytes long and starts with 0x89 followed by the letters PNG, so
    // index 1 holds 'P'.
    EXPECT_EQ(preview->png[1], 'P');
  }
}

TEST_F(PdfPreviewTest, PagesOutsideTheDocumentAreUnavailable) {
  // Pages count from 1, so 0 lies just below the range and 3 just past the two pages.
  for (std::uint32_t page : {0u, 3u}) {
    auto preview = preview_pdf(pdf_, page);
    ASSERT_FALSE(preview);
    EXPECT_EQ(preview.error(), kPdfPageUnavailable) << page;
  }
}

TEST_F(PdfPreviewTest, SpecialFilesAreRefusedWithoutBlocking) {
  const std::string fifo = dir_ / "pipe.pdf";
  // A plain blocking open of a FIFO for reading waits for a writer. None exists here, so such an
  // open would hang the test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo, dir_.path(), std::string("/dev/null")}) {
    auto preview = preview_pdf(path, 1);
    ASSERT_FALSE(preview);
    EXPECT_EQ(preview.error(), kPdfNotRegular) << path;
  }
}

TEST_F(PdfPreviewTest, InputBoundIs32MiB) {
  const std::string at_bound = dir_ / "at-bound.pdf";
  const std::string over = dir_ / "over.pdf";
  for (auto [path, size] : {std::pair{at_bound, kMaxPdfPreviewInputBytes}, std::pair{over, kMaxPdfPreviewInputBytes + 1}}) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    // Extending an empty file with ftruncate sets its length without writing the data, and the
    // content reads as zeros.
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ::close(fd);
  }
  // The bytes at the bound reach the tools (and are no PDF); one byte more never does.
  EXPECT_EQ(preview_pdf(at_bound, 1).error(), kPdfDamaged);
  EXPECT_EQ(preview_pdf(over, 1).error(), kPdfTooLarge);
}

TEST_F(PdfPreviewTest, AnEncryptedDocumentIsDamagedOrLocked) {
  const std::string locked = dir_ / "locked.pdf";
  ASSERT_EQ(std::system(("qpdf --encrypt secret owner 256 -- " + pdf_ + " " + locked).c_str()), 0);
  // The file opens only with a password, and preview_pdf is given none, so it reports the same
  // error as for a damaged file.
  EXPECT_EQ(preview_pdf(locked, 1).error(), kPdfDamaged);
}

TEST_F(PdfPreviewTest, AToolThatHangsIsEndedByTheTimeout) {
  // With exec, sleep replaces the shell, so a termination signal sent to the tool's process
  // reaches the sleep itself.
  stub("pdfinfo", "exec sleep 30");
  // The stub directory comes first and hides the real pdfinfo, while the other tools are still
  // found further along.
  PathOverride path(tools_.path() + ":" + std::getenv("PATH"));
  auto started = std::chrono::steady_clock::now();
  auto preview = preview_pdf(pdf_, 1);
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(preview);
  EXPECT_EQ(preview.error(), kPdfDamaged);
  EXPECT_LT(took, std::chrono::seconds(9));  // 4 s and the start of two processes
}

TEST_F(PdfPreviewTest, AToolIgnoringTerminationIsKilledASecondLater) {
  // The shell ignores TERM and its children inherit that. The loop would last about 30 s (300
  // times 0.1 s), so finishing within the limit below requires a kill.
  stub("pdfinfo", "trap '' TERM; i=0; while [ $i -lt 300 ]; do sleep 0.1; i=$((i+1)); done");
  PathOverride path(tools_.path() + ":" + std::getenv("PATH"));
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(preview_pdf(pdf_, 1).error(), kPdfDamaged);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));  // 4 s, then 1 s to the kill
}

TEST_F(PdfPreviewTest, OutputOverItsBoundIsRefusedEvenWhenTheToolSucceeds) {
  stub("pdfinfo", "echo 'Pages:          1'");
  // 8388609 bytes is 8 MiB (8 × 1048576) plus one. The stub exits with success, so the refusal has
  // to come from the size.
  stub("pdftoppm", "head -c 8388609 /dev/zero");
  PathOverride path(tools_.path() + ":" + std::getenv("PATH"));
  EXPECT_EQ(preview_pdf(pdf_, 1).error(), kPdfDamaged);
}

TEST_F(PdfPreviewTest, ReportsWithoutAPageCountOrWithAnUnreadableImage) {
  stub("pdfinfo", "echo 'Title: none'");
  {
    PathOverride path(tools_.path() + ":" + std::getenv("PATH"));
    EXPECT_EQ(preview_pdf(pdf_, 1).error(), kPdfPageUnavailable);
  }
  // With a page count now reported, the run gets past the page check and reaches the image.
  stub("pdfinfo", "echo 'Pages: 1'");
  stub("pdftoppm", "printf 'not an image'");
  PathOverride path(tools_.path() + ":" + std::getenv("PATH"));
  EXPECT_EQ(preview_pdf(pdf_, 1).error(), kPdfUnreadableImage);
}

TEST_F(PdfPreviewTest, MissingPopplerToolsAreNamed) {
  // Only timeout itself is on this PATH: it exits with 127 for the missing tool.
  std::filesystem::create_symlink("/usr/bin/timeout", tools_ / "timeout");
  PathOverride path(tools_.path());
  EXPECT_EQ(preview_pdf(pdf_, 1).error(), kPdfToolsMissing);
}

TEST(PdfPageCount, ReadsTheFirstPagesLine) {
  // The first matching line wins, so the later 3 is ignored.
  EXPECT_EQ(pdf_page_count("Title: x\nPages:          12\nPages: 3\n"), 12u);
  // 4294967296 is 2^32, one more than 32 bits can hold. The result is no count, not a value
  // wrapped to 0.
  EXPECT_EQ(pdf_page_count("Pages: 4294967296\n"), std::nullopt);
  EXPECT_EQ(pdf_page_count("Pages: two\n"), std::nullopt);
  // The label must start the line; a leading space is enough to rule it out.
  EXPECT_EQ(pdf_page_count(" Pages: 2\n"), std::nullopt);
}

}  // namespace pdf_preview_test
}  // namespace
}  // namespace halvo::files
