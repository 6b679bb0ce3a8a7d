/*
 * Turns one page of a PDF into PNG bytes plus the page count and image size. The document is read
 * once, under a size cap, into an anonymous memory file that both tools take as standard input, so
 * the page count and the rendered page come from the same bytes. The first run checks that the
 * page exists and the second renders it; the memory file must be rewound before each. Failures
 * come back as text, either a fixed sentence or a system or child-process message.
 */
#include "platform/files/pdf_preview.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <span>

#include <fmt/format.h>

#include "foundation/child_process.h"
#include "foundation/private_file.h"
#include "foundation/unique_fd.h"
#include "foundation/utf8.h"
#include "glaze/image/image_decoding.h"

extern char** environ;

namespace halvo::files {
namespace {

// timeout ends a tool after 4 s and kills it 1 s later; this is only the backstop should
// timeout itself hang.
constexpr auto kToolBackstop = std::chrono::seconds(10);

std::string error_text(int error_number) { return std::strerror(error_number); }

// Copies the parent's environment but replaces LC_ALL, which outranks LANG and the other LC_
// variables, so the tools run in the C locale. The old entry is dropped first because a duplicate
// could hide the new one.
std::vector<std::string> tool_environment() {
  std::vector<std::string> environment;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view text(*entry);
    if (text.starts_with("LC_ALL=")) continue;
    environment.emplace_back(text);
  }
  environment.emplace_back("LC_ALL=C");
  return environment;
}

std::string_view trim(std::string_view text) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

// Reads until end of file or until more than `limit` bytes arrived, within the backstop.
std::expected<std::string, std::string> read_bounded(int fd, std::size_t limit,
                                                     std::chrono::steady_clock::time_point until) {
  std::string out;
  char buffer[65536];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    // Running out of time is not an error here: the partial output is returned, and the caller's
    // wait decides what became of the child.
    if (left.count() <= 0) return out;
    pollfd ready{fd, POLLIN, 0};
    int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
    if (polled < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(error_text(errno));
    }
    if (polled == 0) continue;
    // Asks for at most one byte beyond the limit, which is how the caller tells full from too
    // much. With a limit of 65536 and 65536 bytes held, want is 1; if that byte arrives, the size
    // is 65537 and reading stops. The subtraction cannot reach zero, since a larger `out` has
    // already returned.
    std::size_t want = std::min(sizeof buffer, limit + 1 - out.size());
    ssize_t n = ::read(fd, buffer, want);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return std::unexpected(error_text(errno));
    }
    if (n == 0) return out;
    out.append(buffer, static_cast<std::size_t>(n));
    if (out.size() > limit) return out;
  }
}

}  // namespace

std::expected<std::string, std::string> run_poppler_tool(int input, const std::string& tool,
                                                         const std::vector<std::string>& arguments, std::size_t limit) {
  // The duplicate shares its file offset with `input`, so the tool starts reading where the caller
  // left off and moves the caller's position as well.
  UniqueFd stdin_copy(::fcntl(input, F_DUPFD_CLOEXEC, 0));
  if (!stdin_copy) return std::unexpected(error_text(errno));
  ChildSpec launch;
  launch.program = "timeout";
  launch.args = {"--kill-after=1s", "4s", tool};
  launch.args.insert(launch.args.end(), arguments.begin(), arguments.end());
  launch.environment = tool_environment();
  launch.stdin_spec = StdioFd{stdin_copy.get()};
  launch.stdout_spec = StdioPipe{};
  launch.stderr_spec = StdioNull{};
  launch.close_other_descriptors = true;
  auto child = spawn_child(launch);
  stdin_copy.reset();
  if (!child) return std::unexpected("PDF preview could not start: " + child.error().message);
  const auto until = std::chrono::steady_clock::now() + kToolBackstop;
  auto output = read_bounded(child->stdout_fd.get(), limit, until);
  // Closed before waiting: a tool still writing past the limit then gets a broken pipe instead of
  // blocking on a full one until its timeout.
  child->stdout_fd.reset();
  auto exit = wait_child(child->pid, std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::max(until - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration{})));
  // `exit` has two layers: the outer one holds a failed wait, while an empty inner one means the
  // child had not ended in time. Only the second case is killed and waited for again.
  if (exit && !*exit) {
    ::kill(child->pid, SIGKILL);
    exit = wait_child(child->pid, std::chrono::seconds(5));
  }
  if (!output) return std::unexpected(output.error());
  if (!exit) return std::unexpected(exit.error().message);
  if (!*exit) return std::unexpected(std::string(kPdfDamaged));
  const ChildExit& status = **exit;
  // timeout exits with 127 when it cannot find the tool, so that code is kept out of this test and
  // reported below as missing tools. Its code for an expired time limit, 124, lands here, as does
  // output over the limit.
  if (status.signal || (status.exit_code && *status.exit_code != 0 && *status.exit_code != 127) || output->size() > limit)
    return std::unexpected(std::string(kPdfDamaged));
  if (status.exit_code == 127) return std::unexpected(std::string(kPdfToolsMissing));
  return std::move(*output);
}

// The first line starting with "Pages:" decides. "Pages:   12\r" trims to "12" and gives 12;
// "Pages: 12 x" leaves characters unparsed and gives nothing, as does 4294967296, which overflows
// 32 bits.
std::optional<std::uint32_t> pdf_page_count(std::string_view output) {
  const std::string text = replace_invalid_utf8(output);
  std::string_view rest(text);
  while (!rest.empty()) {
    auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!line.starts_with("Pages:")) continue;
    std::string_view number = trim(line.substr(6));
    std::uint32_t pages = 0;
    auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), pages);
    if (ec != std::errc() || ptr != number.data() + number.size() || number.empty()) return std::nullopt;
    return pages;
  }
  return std::nullopt;
}

std::expected<PdfPreview, std::string> preview_pdf(const std::string& path, std::uint32_t page) {
  std::string document;
  {
    // O_NONBLOCK keeps the open from hanging on a FIFO without a writer; the regular-file check
    // below then rejects it.
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!file) return std::unexpected("PDF preview: " + error_text(errno));
    struct stat status{};
    if (::fstat(file.get(), &status) != 0) return std::unexpected(error_text(errno));
    if (!S_ISREG(status.st_mode)) return std::unexpected(std::string(kPdfNotRegular));
    char buffer[65536];
    for (;;) {
      ssize_t n = ::read(file.get(), buffer, sizeof buffer);
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected("PDF preview: " + error_text(errno));
      }
      if (n == 0) break;
      document.append(buffer, static_cast<std::size_t>(n));
      // Counts the bytes actually read rather than trusting the reported size, so a file growing
      // meanwhile is still capped. Exactly 33554432 bytes pass.
      if (document.size() > kMaxPdfPreviewInputBytes) return std::unexpected(std::string(kPdfTooLarge));
    }
  }
  UniqueFd memory(::memfd_create("halvo-pdf-preview", MFD_CLOEXEC));
  if (!memory) return std::unexpected("PDF preview: " + error_text(errno));
  if (auto written = write_all(memory.get(), document); !written) return std::unexpected(written.error().message);
  // Writing left the offset at the end, where the tool would read an empty document.
  if (::lseek(memory.get(), 0, SEEK_SET) != 0) return std::unexpected(error_text(errno));

  auto info = run_poppler_tool(memory.get(), "pdfinfo", {"-"}, kMaxPdfInfoOutputBytes);
  if (!info) return std::unexpected(info.error());
  auto pages = pdf_page_count(*info);
  // Pages count from 1: a three-page document accepts 1 to 3.
  if (!pages || page == 0 || page > *pages) return std::unexpected(std::string(kPdfPageUnavailable));

  // pdfinfo moved the shared offset, so the second tool needs its own rewind.
  if (::lseek(memory.get(), 0, SEEK_SET) != 0) return std::unexpected(error_text(errno));
  const std::string number = std::to_string(page);
  // First and last page are the same number, and -scale-to fits the longer side to 1200 pixels: a
  // 595 by 842 point page becomes about 848 by 1200.
  auto png = run_poppler_tool(memory.get(), "pdftoppm",
                              {"-f", number, "-l", number, "-singlefile", "-cropbox", "-scale-to",
                               std::to_string(kMaxPdfPageSide), "-png", "-"},
                              kMaxPdfPageImageBytes);
  if (!png) return std::unexpected(png.error());
  auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(png->data()), png->size());
  // The header alone is read; its decoder allocates nothing near the 512 MiB limit.
  auto size = glaze::read_image_size(bytes);
  if (!size) return std::unexpected(std::string(kPdfUnreadableImage));
  if (size->width < 1 || size->width > kMaxPdfPageSide || size->height < 1 || size->height > kMaxPdfPageSide)
    return std::unexpected(std::string(kPdfImageTooLarge));
  PdfPreview preview;
  preview.png.assign(bytes.begin(), bytes.end());
  preview.pages = *pages;
  preview.width = size->width;
  preview.height = size->height;
  return preview;
}

}  // namespace halvo::files
