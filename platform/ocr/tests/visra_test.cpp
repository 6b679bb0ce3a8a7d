/*
 * Tests image recognition from the selected file to the finished result, and the TSV parser by
 * itself. Some tests render a page and run the installed tesseract; the others put a shell script
 * of that name first on PATH to produce chosen output, failures or a hang. The fixture points
 * TMPDIR at its own folder, so a test can check that the recognition's workspace has gone.
 * Resource exhaustion is tried in a child process, because the lowered memory limit would harm the
 * tests that follow.
 */
#include "platform/ocr/visra.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "glaze/image/image_decoding.h"
#include "platform/files/pdf_preview.h"
#include "testing/pdf_fixture.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace halvo::visra {
namespace {

std::string as_text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The bitwise CRC-32 that PNG uses. The term 0 - (crc & 1) is all ones when the low bit is set and
// zero otherwise, so the polynomial is applied without a branch.
std::uint32_t crc32(std::string_view bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : bytes) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// PNG stores its integers with the high byte first: 13 becomes 00 00 00 0D.
std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// A PNG signature and header chunk alone: enough to be measured, nothing to decode.
std::string png_header_only(std::uint32_t width, std::uint32_t height) {
  // The header data is 4 + 4 + 5 = 13 bytes, the length written below. The checksum covers the
  // chunk type and data but not the length, which is why the type is part of this string.
  std::string ihdr = "IHDR" + be32(width) + be32(height) + std::string("\x08\x00\x00\x00\x00", 5);
  const std::string idat = "IDAT", iend = "IEND";
  return std::string("\x89PNG\r\n\x1a\n", 8) + be32(13) + ihdr + be32(crc32(ihdr)) + be32(0) + idat + be32(crc32(idat)) +
         be32(0) + iend + be32(crc32(iend));
}

std::string white_png(std::uint32_t width, std::uint32_t height) {
  glaze::ImageFrame frame;
  frame.width = width;
  frame.height = height;
  frame.pixels.assign(static_cast<std::size_t>(width) * height * 4, 0xFF);
  return as_text(*glaze::encode_png(frame));
}

constexpr std::string_view kHeader = "level\tpage_num\tblock_num\tpar_num\tline_num\tword_num\tleft\ttop\twidth\theight\tconf\ttext\n";

class VisraTest : public ::testing::Test {
 protected:
  void SetUp() override { image_ = dir_.write("image.png", white_png(100, 50)); }
  // A stand-in tesseract that prints `tsv` (and `then` runs afterwards), first on PATH.
  std::unique_ptr<halvo::testing::ScopedEnv> stub(const std::string& tsv, const std::string& then = "") {
    // The table goes through a file that the script prints with cat, so its tabs and line feeds
    // need no shell quoting.
    tools_.write("out.tsv", tsv);
    tools_.write("tesseract", "#!/bin/sh\ncat '" + tools_ / "out.tsv" + "'\n" + then + "\n", 0755);
    // The old PATH stays behind the tools folder because the script itself needs cat, and some
    // cases sleep, head or tr.
    return std::make_unique<halvo::testing::ScopedEnv>("PATH", tools_.path() + ":" + std::getenv("PATH"));
  }
  bool workspace_empty() const { return std::filesystem::is_empty(scratch_.path()); }
  halvo::testing::TempDir dir_, tools_, scratch_;
  halvo::testing::ScopedEnv tmpdir_{"TMPDIR", scratch_.path()};
  CancelFlag cancel_ = std::make_shared<std::atomic<bool>>(false);
  std::string image_;
};

TEST_F(VisraTest, ReadsTheWordsOfARenderedPage) {
  const std::string pdf = dir_ / "page.pdf";
  halvo::testing::write_text_pdf(pdf, {"first", "Recognise this sentence"});
  auto page = files::preview_pdf(pdf, 2);
  ASSERT_TRUE(page) << page.error();
  const std::string png = dir_.write("page.png", as_text(page->png));
  auto done = recognize_image(png, 7, cancel_);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->result.text, "Recognise this sentence");
  EXPECT_EQ(done->status, kCompleteStatus);
  EXPECT_FALSE(done->result.partial);
  EXPECT_EQ(done->result.mode, 7);
  EXPECT_EQ(done->result.engine, kEngineLabel);
  ASSERT_EQ(done->result.blocks.size(), 1u);
  const OcrBlock& block = done->result.blocks[0];
  EXPECT_GT(block.confidence, 0.5f);
  EXPECT_GT(block.x, 0.0);
  EXPECT_LT(block.x + block.width, 1.0);
  EXPECT_GT(block.y, 0.0);
  EXPECT_LT(block.y + block.height, 1.0);
  EXPECT_TRUE(workspace_empty());

  // The same bytes under a new inode: the result may no longer be used.
  std::filesystem::copy_file(png, dir_ / "copy.png");
  // Renaming the copy over the original keeps the path and the bytes but changes the inode, so the
  // digest matches and the identity check is what fails.
  std::filesystem::rename(dir_ / "copy.png", png);
  EXPECT_EQ(verify_result_source(done->result), kImageReplaced);
  // Different bytes are reported as a change, not a replacement, because the digest is compared
  // before the inode.
  dir_.write("page.png", white_png(10, 10));
  EXPECT_EQ(verify_result_source(done->result), kImageChanged);
}

TEST_F(VisraTest, AppliesTheExifOrientationBeforeRecognition) {
  const std::string pdf = dir_ / "page.pdf";
  halvo::testing::write_text_pdf(pdf, {"Sideways words here"});
  const std::string png = dir_.write("page.png", as_text(files::preview_pdf(pdf, 1)->png));
  const std::string jpeg = dir_ / "rotated.jpg";
  // Stored turned a quarter to the left, tagged (EXIF orientation 6) to be shown turned a quarter
  // to the right.
  const std::string plain = dir_ / "plain.jpg";
  ASSERT_EQ(std::system(("/usr/bin/convert " + png + " -rotate -90 " + plain).c_str()), 0);
  std::ifstream in(plain, std::ios::binary);
  std::stringstream read;
  read << in.rdbuf();
  // A 26-byte big-endian TIFF block. The directory offset is 8, its count is 1, the entry starts
  // at 10 and its value, 6, lies at 10 + 8 = 18. The explicit length is needed because the text
  // contains zero bytes.
  const std::string tiff = std::string("MM\0*\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0\x06\0\0\0\0\0\0", 26);
  const std::string app1 = std::string("Exif\0\0", 6) + tiff;
  // 6 + 26 bytes plus the two of the length field give 34, written as 00 22 in hexadecimal.
  const std::size_t length = app1.size() + 2;
  // The new segment goes straight after the two-byte start marker, ahead of the segments the
  // converter wrote.
  std::string bytes = read.str().substr(0, 2) + "\xFF\xE1" + static_cast<char>(length >> 8) + static_cast<char>(length & 0xFF) +
                      app1 + read.str().substr(2);
  dir_.write("rotated.jpg", bytes);
  EXPECT_EQ(read_orientation(bytes), 6);
  auto done = recognize_image(jpeg, 0, cancel_);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->result.text, "Sideways words here");
}

TEST_F(VisraTest, ImageBounds) {
  // 10,000 x 4,001 is 40,010,000 pixels, just over the bound of 40 million; the next case, 10,000
  // x 4,000, meets it exactly.
  EXPECT_EQ(recognize_image(dir_.write("big.png", png_header_only(10'000, 4'001)), 0, cancel_).error(), kTooManyPixels);
  // At the bound the size passes and the (header-only) image reaches the decoder.
  EXPECT_TRUE(recognize_image(dir_.write("edge.png", png_header_only(10'000, 4'000)), 0, cancel_)
                  .error()
                  .starts_with("Decode selected image: "));
  EXPECT_TRUE(recognize_image(dir_.write("doc.pdf", "%PDF-1.4\n"), 0, cancel_)
                  .error()
                  .starts_with("Choose a readable image (PNG, JPEG, TIFF, WebP or BMP), not a PDF: "));
  const std::string huge = dir_ / "huge.png";
  {
    int fd = ::open(huge.c_str(), O_WRONLY | O_CREAT, 0600);
    // ftruncate sets the size without writing data, so the oversized file costs next to no disk
    // space.
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kMaxImageFileBytes + 1)), 0);
    ::close(fd);
  }
  EXPECT_EQ(read_selected_image(huge).error(), "Choose an image smaller than 32 MB and 40 million pixels.");
  ::truncate(huge.c_str(), static_cast<off_t>(kMaxImageFileBytes));
  EXPECT_TRUE(read_selected_image(huge));
  // Nobody writes to this pipe, so a blocking open would wait without end; the call has to return
  // with a refusal.
  ASSERT_EQ(::mkfifo((dir_ / "pipe.png").c_str(), 0600), 0);
  EXPECT_EQ(read_selected_image(dir_ / "pipe.png").error(), "Choose one regular local image file, not a directory or device.");
  EXPECT_TRUE(workspace_empty());
}

TEST_F(VisraTest, StandInOutputs) {
  struct Case {
    std::string name;
    std::string tsv;
    std::string then;
    std::optional<std::string> failure;  // else a result
    std::optional<std::string> last_warning;
  };
  // The start of a word row up to its height: a box of 20 by 10 at (10, 10). Each case appends the
  // confidence and the text.
  const std::string word = "5\t1\t1\t1\t1\t1\t10\t10\t20\t10\t";
  // Where a result is expected, the bad row is dropped, "kept" survives and the result is partial.
  // Confidences of -1 and 100.5 lie just outside 0 to 100, and the box at 90 with width 20 ends at
  // 110 in an image 100 wide. The failing exit prints the header alone, so there is no text and
  // the process message becomes the error.
  const Case cases[] = {
      {"bad header", "level\tpage\n", "", "Tesseract returned an invalid TSV header; no output was accepted.", {}},
      {"confidence -1 and 100.5", std::string(kHeader) + word + "-1\tlow\n" + word + "100.5\thigh\n" + word + "90\tkept\n", "",
       {}, "OCR returned invalid word geometry/confidence. Output is partial."},
      {"out of image", std::string(kHeader) + "5\t1\t1\t1\t1\t1\t90\t10\t20\t10\t90\toutside\n" + word + "90\tkept\n", "",
       {}, "OCR returned out-of-image geometry. Output is partial."},
      {"no final line feed", std::string(kHeader) + word + "90\tkept", "", {},
       "OCR output ended without a complete final row. Output is partial."},
      {"no words", std::string(kHeader) + "1\t1\t0\t0\t0\t0\t0\t0\t100\t50\t-1\t\n", "",
       "No text was recognized. Choose a clearer image and retry.", {}},
      {"failed exit", std::string(kHeader), "echo 'no language data' >&2; exit 1", "Tesseract failed (1): no language data", {}},
      {"over 4 MiB", std::string(kHeader) + word + "90\tkept\n", "head -c 4194304 /dev/zero | tr '\\0' 'x'", {},
       "OCR output exceeded its 4 MB process limit; output is partial."},
  };
  for (const auto& c : cases) {
    auto path = stub(c.tsv, c.then);
    auto done = recognize_image(image_, 0, cancel_);
    if (c.failure) {
      ASSERT_FALSE(done) << c.name;
      EXPECT_EQ(done.error(), *c.failure) << c.name;
    } else {
      ASSERT_TRUE(done) << c.name << ": " << done.error();
      EXPECT_EQ(done->result.text, "kept") << c.name;
      EXPECT_TRUE(done->result.partial) << c.name;
      EXPECT_EQ(done->status, kPartialStatus) << c.name;
      ASSERT_FALSE(done->result.warnings.empty()) << c.name;
      EXPECT_EQ(done->result.warnings.back(), *c.last_warning) << c.name;
    }
    EXPECT_TRUE(workspace_empty()) << c.name;
  }
}

TEST_F(VisraTest, AHangingProcessIsEndedByCancelOrDeadline) {
  auto path = stub(std::string(kHeader) + "5\t1\t1\t1\t1\t1\t10\t10\t20\t10\t90\tearly\n", "sleep 600");
  auto started = std::chrono::steady_clock::now();
  // The stand-in prints at once and then hangs; three seconds leave its output time to arrive
  // even on a loaded machine.
  auto late = recognize_image(image_, 0, cancel_, std::chrono::seconds(3));
  // A deadline still yields the text that arrived, marked by a warning, whereas the cancelled run
  // below yields an error and no text.
  ASSERT_TRUE(late) << late.error();
  EXPECT_EQ(late->result.text, "early");
  EXPECT_EQ(late->result.warnings.back(), "OCR exceeded its two-minute deadline. Partial output is not a successful recognition.");
  // The script would sleep for 600 seconds, so returning within 20 shows that it was ended and not
  // waited for.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));

  std::thread raise([flag = cancel_] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    flag->store(true);
  });
  auto cancelled = recognize_image(image_, 0, cancel_);
  raise.join();
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error(), kCancelled);
  EXPECT_TRUE(workspace_empty());
}

TEST_F(VisraTest, AMissingTesseractNamesThePackages) {
  // PATH holds just the tools folder, where this test has put no script, so starting the program
  // fails.
  halvo::testing::ScopedEnv path("PATH", tools_.path());
  auto done = recognize_image(image_, 0, cancel_);
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().starts_with("Start local Tesseract OCR: ")) << done.error();
  EXPECT_TRUE(done.error().ends_with(". The Linux package requires tesseract and tesseract-data-eng.")) << done.error();
  // The start error is embedded in a longer sentence; two full stops in a row would mean its own
  // was not removed.
  EXPECT_EQ(done.error().find(".."), std::string::npos) << done.error();
}

// Runs one recognition with address space for `stacks` more thread stacks than the process
// holds now, prints what it says and ends: how a machine out of threads is met.
[[noreturn]] void recognize_with_room_for(const std::string& image, double stacks) {
  pthread_attr_t attr;
  std::size_t stack = 0;
  // The default attributes give the stack size a new thread reserves, which is the unit in which
  // `stacks` is counted.
  pthread_getattr_default_np(&attr);
  pthread_attr_getstacksize(&attr, &stack);
  unsigned long long held_kib = 0;
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmSize:")) held_kib = std::strtoull(line.c_str() + 7, nullptr, 10);
  // VmSize is in KiB. With 0.5 the first reader's stack does not fit; with 1.5 one fits and the
  // second does not.
  const rlim_t limit = held_kib * 1024 + static_cast<rlim_t>(stacks * static_cast<double>(stack));
  const rlimit room{limit, limit};
  setrlimit(RLIMIT_AS, &room);
  auto done = recognize_image(image, 0, std::make_shared<std::atomic<bool>>(false));
  std::fprintf(stderr, "%s\n", done ? "recognized" : done.error().c_str());
  std::fflush(stderr);
  // Ends without destructors or exit handlers, which might need memory the limit no longer grants;
  // stderr was flushed above for the pattern match.
  std::_Exit(0);
}

TEST_F(VisraTest, AReaderThatCannotStartEndsTheRecognition) {
  // This style starts the test binary afresh for each death test instead of carrying on in a plain
  // fork, so the child's address space is measured in a new process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto path = stub(std::string(kHeader) + "5\t1\t1\t1\t1\t1\t10\t10\t20\t10\t90\tword\n", "sleep 600");
  // No room for the output reader; room for it but not for the diagnostic reader. Either way
  // the stand-in, which would hang, is ended and the recognition says which reader failed.
  EXPECT_EXIT(recognize_with_room_for(image_, 0.5), ::testing::ExitedWithCode(0), "OCR output reader failed");
  EXPECT_EXIT(recognize_with_room_for(image_, 1.5), ::testing::ExitedWithCode(0), "OCR diagnostic reader failed");
  // The runs' own temporary folders lie below this one; no recognition workspace is left there.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(scratch_.path()))
    EXPECT_FALSE(entry.path().filename().string().starts_with("halvo-visra-")) << entry.path();
}

TEST_F(VisraTest, AResultExpiresAfter300Seconds) {
  auto path = stub(std::string(kHeader) + "5\t1\t1\t1\t1\t1\t10\t10\t20\t10\t90\tword\n");
  auto done = recognize_image(image_, 0, cancel_);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(verify_result_source(done->result), std::nullopt);
  // Moving the start back stands in for waiting. The age is then at least the full lifetime, and
  // reaching it is enough to expire.
  done->result.started -= kResultLifetime;
  EXPECT_EQ(verify_result_source(done->result), kResultExpired);
}

TEST(ParseTsv, WordsOfOneLineJoinAndTheNextLineStartsABlock) {
  std::string tsv(kHeader);
  // Confidences 0 and 100 are the accepted extremes and average to 0.5 after scaling; the carriage
  // return must not end up in the text.
  tsv += "5\t1\t1\t1\t1\t1\t0\t0\t10\t10\t0\tHello\r\n";
  tsv += "5\t1\t1\t1\t1\t2\t20\t5\t30\t10\t100\tworld\n";
  // The line number changes from 1 to 2, which starts a new block, and the tab inside the last
  // field stays part of the text.
  tsv += "5\t1\t1\t1\t2\t1\t0\t20\t10\t10\t50\tnext\textra\n";
  auto parsed = parse_tsv(tsv, 100, 40);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->note, std::nullopt);
  ASSERT_EQ(parsed->lines.size(), 2u);
  EXPECT_EQ(parsed->lines[0].text, "Hello world");
  EXPECT_DOUBLE_EQ(parsed->lines[0].x, 0.0);
  EXPECT_DOUBLE_EQ(parsed->lines[0].width, 0.5);
  EXPECT_DOUBLE_EQ(parsed->lines[0].height, 15.0 / 40);
  // The two boxes reach from y = 0 to y = 15 in an image 40 high; measured from the bottom edge,
  // the block starts at 1 - 15/40 = 0.625.
  EXPECT_DOUBLE_EQ(parsed->lines[0].y, 1.0 - 15.0 / 40);
  EXPECT_FLOAT_EQ(parsed->lines[0].confidence, 0.5f);
  EXPECT_EQ(parsed->lines[1].text, "next\textra");
  EXPECT_EQ(parse_tsv(tsv, 0, 40).error(), "OCR image dimensions cannot be zero.");
}

}  // namespace
}  // namespace halvo::visra
