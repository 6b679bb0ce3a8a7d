#pragma once
// One page of a PDF as a PNG, rendered by Poppler's pdfinfo and pdftoppm under GNU timeout. The
// tools read the document from a memory file, never from its path, and each run is bounded in
// time (4 s, then killed 1 s later) and in output. Blocking: the Files panel calls it on a worker.
//
//   auto page = files::preview_pdf("/home/me/report.pdf", 1);  // PdfPreview or a sentence

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

namespace halvo::files {

inline constexpr std::uint64_t kMaxPdfPreviewInputBytes = 33'554'432;
inline constexpr std::size_t kMaxPdfInfoOutputBytes = 65'536;
inline constexpr std::size_t kMaxPdfPageImageBytes = 8'388'608;
inline constexpr std::uint32_t kMaxPdfPageSide = 1200;
inline constexpr std::uint64_t kPdfImageHeaderAllocationLimit = 512ull * 1024 * 1024;

inline constexpr std::string_view kPdfNotRegular = "PDF preview requires a regular file.";
inline constexpr std::string_view kPdfTooLarge = "PDF preview is limited to 32 MiB; open the document to read it.";
inline constexpr std::string_view kPdfPageUnavailable =
    "This PDF could not be previewed. The requested page is unavailable.";
inline constexpr std::string_view kPdfUnreadableImage =
    "This PDF could not be previewed. The renderer returned an unreadable image.";
inline constexpr std::string_view kPdfImageTooLarge =
    "This PDF could not be previewed. The rendered page exceeds its size limit.";
inline constexpr std::string_view kPdfDamaged =
    "This PDF could not be previewed. It may be damaged, locked, or exceed the rendering limits.";
inline constexpr std::string_view kPdfToolsMissing = "Inline PDF preview requires the Poppler command-line tools.";

struct PdfPreview {
  std::vector<std::uint8_t> png;
  std::uint32_t pages = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

std::expected<PdfPreview, std::string> preview_pdf(const std::string& path, std::uint32_t page);

// Runs `tool` with `arguments` under timeout, reading `input` (duplicated; the caller keeps its
// descriptor and its offset matters) as standard input; the tool's standard output, at most `limit`.
std::expected<std::string, std::string> run_poppler_tool(int input, const std::string& tool,
                                                         const std::vector<std::string>& arguments, std::size_t limit);

// The page count of pdfinfo's report, when it has a "Pages:" line that parses.
std::optional<std::uint32_t> pdf_page_count(std::string_view pdfinfo_output);

}  // namespace halvo::files
