// A small end-to-end command: previews one page of a PDF (writing the two-page test PDF there
// first when the file does not exist), reads the page's text back through the OCR intake, and
// captures that text as a note into a folder. With --no-hard-links the folder behaves as FAT
// does (every hard link refused), so the capture takes the exclusive-create path.
//
//   desk_preview_read <pdf> <page> <notes folder> [--no-hard-links]

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>

#include "platform/files/note_capture.h"
#include "platform/files/pdf_preview.h"
#include "platform/ocr/visra.h"
#include "testing/pdf_fixture.h"

namespace {
int refuse_links(int, const char*, int, const char*, int) {
  errno = EPERM;
  return -1;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s <pdf> <page> <notes folder> [--no-hard-links]\n", argv[0]);
    return 2;
  }
  const std::string pdf = argv[1];
  const auto page = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10));
  if (argc > 4 && std::strcmp(argv[4], "--no-hard-links") == 0) halvo::files::seams::set_link_for_testing(&refuse_links);
  if (!std::filesystem::exists(pdf))
    halvo::testing::write_text_pdf(pdf, {"First page", "Second page words"});

  auto preview = halvo::files::preview_pdf(pdf, page);
  if (!preview) {
    std::fprintf(stderr, "%s\n", preview.error().c_str());
    return 1;
  }
  std::printf("page %u of %u: %u x %u PNG, %zu bytes\n", page, preview->pages, preview->width, preview->height,
              preview->png.size());
  const std::string png = (std::filesystem::temp_directory_path() / ("desk-preview-" + std::to_string(::getpid()) + ".png")).string();
  {
    std::FILE* out = std::fopen(png.c_str(), "wb");
    if (out == nullptr) return 1;
    std::fwrite(preview->png.data(), 1, preview->png.size(), out);
    std::fclose(out);
  }
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  auto read = halvo::visra::recognize_image(png, 0, cancel);
  std::filesystem::remove(png);
  if (!read) {
    std::fprintf(stderr, "%s\n", read.error().c_str());
    return 1;
  }
  std::printf("%s\n%s\n", read->status.c_str(), read->result.text.c_str());

  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  halvo::files::LocalDateTime when{local.tm_year + 1900, static_cast<std::uint8_t>(local.tm_mon + 1),
                                   static_cast<std::uint8_t>(local.tm_mday), static_cast<std::uint8_t>(local.tm_hour),
                                   static_cast<std::uint8_t>(local.tm_min), static_cast<std::uint8_t>(local.tm_sec)};
  auto note = halvo::files::write_captured_note(argv[3], when, read->result.text + "\n");
  if (!note) {
    std::fprintf(stderr, "%s\n", note.error().message.c_str());
    return 1;
  }
  std::printf("note: %s\n", note->c_str());
  return 0;
}
