#pragma once
// Visra's text recognition below the view: the chosen image file read under strict bounds, its
// format checked and its orientation applied, tesseract run in a private workspace under a
// deadline with bounded output readers, its TSV turned into lines with positions and
// confidences, and the re-check before any use that the image is still the one that was read.
//
//   auto cancel = std::make_shared<std::atomic<bool>>(false);
//   auto done = visra::recognize_image(path, mode, cancel);   // Recognition or a sentence
//   if (auto stale = visra::verify_result_source(done->result)) ... // before copy, save, insert

#include <sys/types.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvo::visra {

inline constexpr std::uint64_t kMaxImageFileBytes = 33'554'432;
inline constexpr std::uint64_t kMaxImagePixels = 40'000'000;
inline constexpr auto kResultLifetime = std::chrono::seconds(300);
inline constexpr auto kProcessDeadline = std::chrono::seconds(120);
inline constexpr std::size_t kMaxProcessOutputBytes = 4'194'304;
inline constexpr std::size_t kMaxDiagnosticBytes = 65'536;
inline constexpr std::size_t kMaxRecognizedTextBytes = 1'048'575;
inline constexpr std::size_t kTsvFields = 12;
inline constexpr float kLowConfidence = 0.5f;
inline constexpr auto kWaitPoll = std::chrono::milliseconds(20);

inline constexpr std::string_view kEngineLabel = "visra / Tesseract";
inline constexpr std::string_view kCancelled = "Cancelled. No output effect was requested.";
inline constexpr std::string_view kPartialStatus =
    "Partial OCR output. Review the warning and every displayed block before using it.";
inline constexpr std::string_view kCompleteStatus =
    "Recognized locally. Nothing was copied, saved, pasted, executed or sent to an agent.";
inline constexpr std::string_view kImageReplaced = "The selected image was replaced. Read it again.";
inline constexpr std::string_view kImageChanged =
    "The selected image changed. Read it again before copying, saving or inserting.";
inline constexpr std::string_view kResultExpired = "This OCR result expired. Read the image again.";
inline constexpr std::string_view kNothingRecognized = "No text was recognized. Choose a clearer image and retry.";
inline constexpr std::string_view kTooManyPixels = "Choose an image with fewer than 40 million pixels.";

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

struct SelectedImage {
  std::string path;  // canonical, absolute
  std::string bytes;
  std::array<std::uint8_t, 32> sha256{};
  std::uint64_t size = 0;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::optional<std::pair<std::int64_t, std::int64_t>> modified;  // seconds, nanoseconds
};

struct OcrBlock {
  std::string text;
  double x = 0, y = 0, width = 0, height = 0;  // fractions of the image; y from the bottom edge
  float confidence = 0;
};

struct OcrResult {
  std::string text;
  std::vector<OcrBlock> blocks;
  std::vector<std::string> warnings;
  std::string engine{kEngineLabel};
  bool partial = false;
  std::uint8_t mode = 0;
  std::chrono::steady_clock::time_point started;
  std::string source_path;
  std::array<std::uint8_t, 32> source_sha256{};
  std::uint64_t source_size = 0;
  std::uint64_t source_device = 0;
  std::uint64_t source_inode = 0;
};

struct Recognition {
  OcrResult result;
  std::string status;
};

std::expected<SelectedImage, std::string> read_selected_image(const std::string& path);

// The process deadline is the 120 s above; tests of the deadline itself pass a shorter one.
std::expected<Recognition, std::string> recognize_image(const std::string& path, std::uint8_t mode,
                                                        const CancelFlag& cancel,
                                                        std::chrono::milliseconds deadline = kProcessDeadline);

std::optional<std::string> verify_result_source(const OcrResult& result);

std::optional<std::string> check_cancelled(const CancelFlag& cancel,
                                           std::string_view message = kCancelled);

// Tesseract's TSV as recognised lines, with the first row note (none when every row was sound).
struct ParsedTsv {
  std::vector<OcrBlock> lines;
  std::optional<std::string> note;
};
std::expected<ParsedTsv, std::string> parse_tsv(std::string_view text, std::uint32_t width, std::uint32_t height);

// The EXIF orientation (1 to 8; 1 when the image carries none) of PNG, JPEG, WebP or TIFF bytes.
std::expected<std::uint16_t, std::string> read_orientation(std::string_view bytes);

}  // namespace halvo::visra
