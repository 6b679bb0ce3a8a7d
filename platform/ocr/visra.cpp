/*
 * Reads the text of a local image with the tesseract program and returns it as blocks with a
 * position and a confidence. recognize_image drives the work: it loads the file into memory,
 * decodes it and turns it upright, writes a PNG into a private folder, runs the process while two
 * threads drain its pipes, and parses the TSV it prints. The file's size, digest, device and inode
 * travel with the result, and verify_result_source compares them with the file again before the
 * result is returned. Cancellation is a shared flag polled between steps. Output cut short can
 * still be returned, marked partial.
 */
#include "platform/ocr/visra.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <span>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "foundation/child_process.h"
#include "foundation/private_file.h"
#include "foundation/unique_fd.h"
#include "foundation/utf8.h"
#include "foundation/uuid/uuid.h"
#include "glaze/image/image_decoding.h"

extern char** environ;

namespace halvo::visra {
namespace {

std::string error_text(int error_number) { return std::strerror(error_number); }

// Returns a view into the argument, so the text behind it has to outlive the result.
std::string_view trim(std::string_view text) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

// A sentence of a lower layer placed inside ours: its closing full stop would double ours.
std::string inner(std::string text) {
  while (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

// ---- TSV ----

constexpr std::string_view kTsvHeader = "level\tpage_num\tblock_num\tpar_num\tline_num\tword_num\tleft\ttop\twidth\theight\tconf\ttext";
constexpr std::string_view kIncompleteFinalRow = "OCR output ended without a complete final row. Output is partial.";
constexpr std::string_view kIncompleteRow = "OCR returned an incomplete TSV row. Output is partial.";
constexpr std::string_view kInvalidGeometry = "OCR returned invalid word geometry/confidence. Output is partial.";
constexpr std::string_view kOutOfImage = "OCR returned out-of-image geometry. Output is partial.";

// The whole field must be a number: "12x" stops short of the end, "-1" has a sign an unsigned
// value does not take, and 4294967296 overflows. Each gives nothing.
std::optional<std::uint32_t> parse_u32(std::string_view text) {
  std::uint32_t value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<double> parse_number(std::string_view text) {
  double value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars also reads "nan" and "inf". A NaN would pass the range checks in parse_tsv, since
  // its comparisons with < and > are false, so non-finite values are refused here.
  if (text.empty() || ec != std::errc() || ptr != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

// Collects the words of one text line. The four numbers identify the line; right and bottom are
// edges, not sizes, so boxes merge with min and max. It is created from a first word, so `words`
// is at least 1 and the average cannot divide by zero.
struct LineBuilder {
  std::uint32_t page = 0, block = 0, paragraph = 0, line = 0;
  std::string text;
  double left = 0, top = 0, right = 0, bottom = 0;
  double confidence_sum = 0;
  std::size_t words = 0;
};

// Turns pixels into fractions of the image, with y measured from the bottom edge. Words covering x
// 0 to 50 and y 0 to 15 in a 100 by 40 image give width 0.5, height 0.375 and y 1 - 0.375 = 0.625;
// confidences 0 and 100 give 0.5.
OcrBlock finish_line(const LineBuilder& b, double width, double height) {
  OcrBlock block;
  block.text = b.text;
  block.x = b.left / width;
  block.y = 1.0 - b.bottom / height;
  block.width = (b.right - b.left) / width;
  block.height = (b.bottom - b.top) / height;
  block.confidence = static_cast<float>(b.confidence_sum / static_cast<double>(b.words) / 100.0);
  return block;
}

// ---- images ----

glaze::ImageFrame apply_orientation(glaze::ImageFrame frame, std::uint16_t orientation) {
  if (orientation <= 1 || orientation > 8) return frame;
  const std::uint32_t w = frame.width, h = frame.height;
  // Orientations 5 to 8 include a quarter turn or a diagonal flip, so width and height change
  // places.
  const bool swaps = orientation >= 5;
  glaze::ImageFrame out;
  out.width = swaps ? h : w;
  out.height = swaps ? w : h;
  out.pixels.resize(frame.pixels.size());
  for (std::uint32_t y = 0; y < out.height; ++y) {
    for (std::uint32_t x = 0; x < out.width; ++x) {
      // Works backwards from each output pixel to its source, so no output pixel is left unset.
      // For orientation 6 and a source 3 wide and 2 high, the output is 2 by 3, and its top left
      // pixel comes from source (0, 1), the bottom left.
      std::uint32_t sx = x, sy = y;
      switch (orientation) {
        case 2: sx = w - 1 - x; break;
        case 3: sx = w - 1 - x; sy = h - 1 - y; break;
        case 4: sy = h - 1 - y; break;
        case 5: sx = y; sy = x; break;
        case 6: sx = y; sy = h - 1 - x; break;
        case 7: sx = w - 1 - y; sy = h - 1 - x; break;
        case 8: sx = w - 1 - y; sy = x; break;
        default: break;
      }
      // Pixels are four bytes each. The source row is stepped by w, the old width, and the output
      // row by the new one; the index is widened before multiplying.
      std::memcpy(&out.pixels[(static_cast<std::size_t>(y) * out.width + x) * 4],
                  &frame.pixels[(static_cast<std::size_t>(sy) * w + sx) * 4], 4);
    }
  }
  return out;
}

std::array<std::uint8_t, 32> sha256(std::string_view bytes) {
  std::array<std::uint8_t, 32> digest{};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
  return digest;
}

// ---- the process ----

// Drains a pipe to its end, keeping at most `keep` bytes; more than that is counted, not kept.
struct BoundedReader {
  std::string kept;
  std::uint64_t total = 0;
  std::optional<std::string> failure;
  // The reader itself broke (no thread, or no memory for what it keeps), not the pipe.
  bool broke = false;
  // An exception leaving a thread's function would end the whole program, so running out of memory
  // is recorded in `broke` and reported after the join.
  void run(int fd, std::size_t keep) {
    try {
      drain(fd, keep);
    } catch (const std::bad_alloc&) {
      broke = true;
    }
  }
  void drain(int fd, std::size_t keep) {
    char buffer[65536];
    for (;;) {
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        failure = error_text(errno);
        return;
      }
      if (n == 0) return;
      total += static_cast<std::uint64_t>(n);
      // Reading goes on once `keep` is reached; otherwise the pipe would fill and the process
      // would block on its next write.
      if (kept.size() < keep) kept.append(buffer, std::min(static_cast<std::size_t>(n), keep - kept.size()));
    }
  }
};

// The reader's thread, or nothing (and the reader marked broken) when none can be started.
std::optional<std::thread> start_reader(BoundedReader& reader, int fd, std::size_t keep) {
  try {
    // The thread writes into the caller's reader, which must stay alive, and be left unread, until
    // the thread is joined.
    return std::thread([&reader, fd, keep] { reader.run(fd, keep); });
  } catch (const std::system_error&) {
    reader.broke = true;
    return std::nullopt;
  }
}

// Tesseract looks for its language data under TESSDATA_PREFIX; without the variable, a setting
// from the user's session cannot redirect it.
std::vector<std::string> environment_without_tessdata() {
  std::vector<std::string> environment;
  for (char** entry = environ; entry && *entry; ++entry)
    if (!std::string_view(*entry).starts_with("TESSDATA_PREFIX=")) environment.emplace_back(*entry);
  return environment;
}

// The private workspace, removed with what it holds when the recognition ends.
struct Workspace {
  std::filesystem::path path;
  ~Workspace() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
};

}  // namespace

// Relaxed order is enough because the flag alone is read and no other data is published through
// it. A null flag means that cancelling is not possible.
std::optional<std::string> check_cancelled(const CancelFlag& cancel, std::string_view message) {
  if (cancel && cancel->load(std::memory_order_relaxed)) return std::string(message);
  return std::nullopt;
}

std::expected<SelectedImage, std::string> read_selected_image(const std::string& path) {
  char canonical[PATH_MAX];
  if (::realpath(path.c_str(), canonical) == nullptr) return std::unexpected("Read selected image: " + error_text(errno));
  // The path is already resolved, so O_NOFOLLOW refuses a link put in its last place since then.
  // O_NONBLOCK keeps a named pipe from hanging the open; the type check on the open descriptor
  // then turns it away.
  UniqueFd fd(::open(canonical, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return std::unexpected("Open selected image: " + error_text(errno));
  struct stat first{};
  if (::fstat(fd.get(), &first) != 0) return std::unexpected("Read selected image: " + error_text(errno));
  if (!S_ISREG(first.st_mode)) return std::unexpected(std::string("Choose one regular local image file, not a directory or device."));
  if (static_cast<std::uint64_t>(first.st_size) > kMaxImageFileBytes)
    return std::unexpected(std::string("Choose an image smaller than 32 MB and 40 million pixels."));
  SelectedImage image;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected("Read selected image: " + error_text(errno));
    if (n == 0) break;
    image.bytes.append(buffer, static_cast<std::size_t>(n));
    // Checked again while reading, because the file may grow after the size was taken; this bounds
    // memory whatever fstat said.
    if (image.bytes.size() > kMaxImageFileBytes) return std::unexpected(std::string("Choose an image smaller than 32 MB."));
  }
  struct stat second{};
  if (::fstat(fd.get(), &second) != 0) return std::unexpected("Read selected image: " + error_text(errno));
  // Size and modification time must be the same before and after, and the bytes read must match
  // that size; otherwise the buffer could mix two states of the file.
  if (second.st_size != first.st_size || image.bytes.size() != static_cast<std::uint64_t>(first.st_size) ||
      second.st_mtim.tv_sec != first.st_mtim.tv_sec || second.st_mtim.tv_nsec != first.st_mtim.tv_nsec)
    return std::unexpected(std::string("The image changed while it was being read. Choose it again."));
  image.path = canonical;
  image.sha256 = sha256(image.bytes);
  image.size = static_cast<std::uint64_t>(first.st_size);
  image.device = static_cast<std::uint64_t>(first.st_dev);
  image.inode = static_cast<std::uint64_t>(first.st_ino);
  image.modified = std::pair<std::int64_t, std::int64_t>(first.st_mtim.tv_sec, first.st_mtim.tv_nsec);
  return image;
}

// Joins the word rows of each line into a block. A bad header refuses everything, whereas a bad
// row is dropped and noted, so the remaining words are still returned. Zero dimensions are refused
// first because positions are divided by them.
std::expected<ParsedTsv, std::string> parse_tsv(std::string_view text, std::uint32_t image_width, std::uint32_t image_height) {
  if (image_width == 0 || image_height == 0) return std::unexpected(std::string("OCR image dimensions cannot be zero."));
  const double width = image_width, height = image_height;
  ParsedTsv parsed;
  // Keeps the first problem found; later ones do not replace it.
  auto note = [&](std::string_view sentence) {
    if (!parsed.note) parsed.note = std::string(sentence);
  };
  std::size_t header_end = text.find('\n');
  std::string_view header = text.substr(0, header_end);
  if (header.ends_with('\r')) header.remove_suffix(1);
  if (header != kTsvHeader)
    return std::unexpected(std::string("Tesseract returned an invalid TSV header; no output was accepted."));
  // The unfinished last row is still parsed below, so its word may be accepted, but the note makes
  // the result partial.
  if (!text.ends_with('\n')) note(kIncompleteFinalRow);
  std::string_view rest = header_end == std::string_view::npos ? std::string_view() : text.substr(header_end + 1);
  std::optional<LineBuilder> current;
  while (!rest.empty()) {
    auto end = rest.find('\n');
    std::string_view row = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (row.ends_with('\r')) row.remove_suffix(1);
    std::array<std::string_view, kTsvFields> fields;
    std::size_t count = 0;
    // Splitting stops one field early, so the text column is whatever remains: "next\textra" stays
    // one word with its tab.
    while (count + 1 < kTsvFields) {
      auto tab = row.find('\t');
      if (tab == std::string_view::npos) break;
      fields[count++] = row.substr(0, tab);
      row.remove_prefix(tab + 1);
    }
    fields[count++] = row;  // the last field keeps any further tabs
    if (count < kTsvFields) {
      note(kIncompleteRow);
      continue;
    }
    const std::string_view word = trim(fields[11]);
    // Level 5 marks a word; lower levels describe pages, blocks and lines and carry a confidence
    // of -1. They are skipped before validation so that they do not count as bad rows.
    if (fields[0] != "5" || word.empty()) continue;
    auto page = parse_u32(fields[1]), block = parse_u32(fields[2]), paragraph = parse_u32(fields[3]),
         line = parse_u32(fields[4]);
    auto left = parse_number(fields[6]), top = parse_number(fields[7]), w = parse_number(fields[8]),
         h = parse_number(fields[9]), conf = parse_number(fields[10]);
    if (!page || !block || !paragraph || !line || !left || !top || !w || !h || !conf || *left < 0 || *top < 0 ||
        *w < 0 || *h < 0 || *conf < 0 || *conf > 100) {
      note(kInvalidGeometry);
      continue;
    }
    // A box may touch the edge but not cross it: in an image 100 wide, 80 + 20 passes and 90 + 20
    // is dropped.
    if (*left + *w > width || *top + *h > height) {
      note(kOutOfImage);
      continue;
    }
    // Compared with the preceding accepted word alone, so a line whose words are interrupted by
    // another line's becomes two blocks.
    if (current && current->page == *page && current->block == *block && current->paragraph == *paragraph &&
        current->line == *line) {
      current->text += ' ';
      current->text += word;
      current->left = std::min(current->left, *left);
      current->top = std::min(current->top, *top);
      current->right = std::max(current->right, *left + *w);
      current->bottom = std::max(current->bottom, *top + *h);
      current->confidence_sum += *conf;
      ++current->words;
      continue;
    }
    if (current) parsed.lines.push_back(finish_line(*current, width, height));
    current = LineBuilder{*page, *block, *paragraph, *line, std::string(word), *left, *top, *left + *w, *top + *h, *conf, 1};
  }
  // The last line has no successor to push it out, so it is finished here.
  if (current) parsed.lines.push_back(finish_line(*current, width, height));
  return parsed;
}

// Returns nothing while the result may still be used, else the reason. Age is tested first, which
// saves reading an expired source. Content comes before identity, so edited bytes count as a
// change, and identical bytes in another inode as a replacement. Modification time is not
// compared.
std::optional<std::string> verify_result_source(const OcrResult& result) {
  if (std::chrono::steady_clock::now() - result.started >= kResultLifetime) return std::string(kResultExpired);
  auto again = read_selected_image(result.source_path);
  if (!again) return again.error();
  if (again->sha256 != result.source_sha256 || again->size != result.source_size) return std::string(kImageChanged);
  if (again->device != result.source_device || again->inode != result.source_inode) return std::string(kImageReplaced);
  return std::nullopt;
}

std::expected<Recognition, std::string> recognize_image(const std::string& path, std::uint8_t mode,
                                                        const CancelFlag& cancel, std::chrono::milliseconds deadline) {
  // Taken before the file is read, so the result's lifetime includes the time recognition took.
  // The process deadline has its own, later start.
  const auto started = std::chrono::steady_clock::now();
  if (auto stop = check_cancelled(cancel)) return std::unexpected(*stop);
  auto image = read_selected_image(path);
  if (!image) return std::unexpected(image.error());

  Workspace workspace;
  {
    auto id = Uuid::random_v4();
    if (!id) return std::unexpected("Create OCR workspace: " + id.error().message);
    std::error_code error;
    auto base = std::filesystem::temp_directory_path(error);
    if (error) return std::unexpected("Create OCR workspace: " + error.message());
    auto candidate = base / ("halvo-visra-" + id->to_string());
    if (::mkdir(candidate.c_str(), 0700) != 0) return std::unexpected("Create OCR workspace: " + error_text(errno));
    // Set once mkdir has succeeded, so a failure before that, including a name already in use,
    // leaves the destructor nothing to delete.
    workspace.path = candidate;
  }

  auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(image->bytes.data()), image->bytes.size());
  // Only the size is read at this point, so an enormous image is refused before memory is spent on
  // its pixels. The product is formed in 64 bits: 65,536 x 65,536 would wrap to 0 in 32.
  auto size = glaze::read_image_size(bytes);
  if (!size) return std::unexpected("Choose a readable image (PNG, JPEG, TIFF, WebP or BMP), not a PDF: " + size.error().message);
  if (size->width == 0 || size->height == 0 ||
      static_cast<std::uint64_t>(size->width) * size->height > kMaxImagePixels)
    return std::unexpected(std::string(kTooManyPixels));
  auto orientation = read_orientation(image->bytes);
  if (!orientation) return std::unexpected("Read image orientation: " + orientation.error());
  auto frame = glaze::decode_raster_frames(bytes, size->format);
  if (!frame) return std::unexpected("Decode selected image: " + frame.error().message);
  if (auto stop = check_cancelled(cancel)) return std::unexpected(*stop);

  glaze::ImageFrame upright = apply_orientation(std::move(*frame), *orientation);
  // The upright size, not the file's, is what parse_tsv needs, because Tesseract's coordinates
  // refer to the PNG written here.
  const std::uint32_t width = upright.width, height = upright.height;
  const std::string selected = (workspace.path / "selected.png").string();
  {
    auto png = glaze::encode_png(upright, glaze::PngEffort::fast);
    if (!png) return std::unexpected("Prepare local OCR image: " + png.error().message);
    UniqueFd out(::open(selected.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kPrivateFileMode));
    if (!out) return std::unexpected("Prepare local OCR image: " + error_text(errno));
    auto written = write_all(out.get(), std::string_view(reinterpret_cast<const char*>(png->data()), png->size()));
    if (!written) return std::unexpected("Prepare local OCR image: " + written.error().message);
  }
  // Gives the pixels back before the long wait; at 40 million pixels of four bytes they take 160
  // MB.
  upright.pixels.clear();
  upright.pixels.shrink_to_fit();
  if (auto stop = check_cancelled(cancel)) return std::unexpected(*stop);

  ChildSpec launch;
  launch.program = "tesseract";
  // "stdout" in place of an output name sends the table to the pipe. Mode 3 segments the page
  // automatically without detecting its orientation, so the image is turned upright beforehand.
  launch.args = {selected, "stdout", "-l", "eng", "--psm", "3", "tsv"};
  launch.environment = environment_without_tessdata();
  launch.stdin_spec = StdioNull{};
  launch.stdout_spec = StdioPipe{};
  launch.stderr_spec = StdioPipe{};
  launch.close_other_descriptors = true;
  // Its own process group, so a kill reaches anything it started that could hold the pipes open.
  launch.new_process_group = true;
  auto child = spawn_child(launch);
  if (!child)
    return std::unexpected(fmt::format(
        "Start local Tesseract OCR: {}. The Linux package requires tesseract and tesseract-data-eng.",
        inner(child.error().message)));
  if (!child->stdout_fd) return std::unexpected(std::string("OCR output pipe unavailable"));
  if (!child->stderr_fd) return std::unexpected(std::string("OCR error pipe unavailable"));
  const auto process_started = std::chrono::steady_clock::now();

  BoundedReader output, diagnostics;
  // One more byte than the bound is kept, so an overrun is known without keeping the rest.
  std::optional<std::thread> output_thread = start_reader(output, child->stdout_fd.get(), kMaxProcessOutputBytes + 1);
  std::optional<std::thread> diagnostic_thread =
      output_thread ? start_reader(diagnostics, child->stderr_fd.get(), kMaxDiagnosticBytes) : std::nullopt;

  std::optional<std::string> process_note;
  std::optional<ChildExit> exit;
  // Without both readers a pipe could fill and stall the process: it is ended at once.
  const bool readers_started = output_thread && diagnostic_thread;
  if (!readers_started) {
    ::kill(-child->pid, SIGKILL);
    (void)wait_child(child->pid, std::chrono::seconds(5));
  }
  // A finished process leaves by the inner break and one still running goes round again, so cancel
  // and deadline are looked at between waits of at most kWaitPoll. The kill branches fall through
  // to the reaping below.
  while (readers_started) {
    if (cancel && cancel->load(std::memory_order_relaxed)) {
      ::kill(-child->pid, SIGKILL);
      process_note = "OCR cancelled.";
    } else if (std::chrono::steady_clock::now() - process_started > deadline) {
      ::kill(-child->pid, SIGKILL);
      process_note = "OCR exceeded its two-minute deadline. Partial output is not a successful recognition.";
    } else {
      auto waited = wait_child(child->pid, kWaitPoll);
      if (!waited) {
        ::kill(-child->pid, SIGKILL);
        process_note = "Wait for OCR process: " + waited.error().message;
      } else if (*waited) {
        exit = *waited;
        break;
      } else {
        continue;
      }
    }
    // Killed: reap it; its pipes close with it.
    if (auto reaped = wait_child(child->pid, std::chrono::seconds(5)); reaped && *reaped) exit = *reaped;
    break;
  }
  // The readers end when the write ends of the pipes are closed, and their fields may be read only
  // after the join.
  if (output_thread) output_thread->join();
  if (diagnostic_thread) diagnostic_thread->join();
  // Closed after the joins because the readers use the bare descriptor numbers, which could
  // otherwise be reused under them.
  child->stdout_fd.reset();
  child->stderr_fd.reset();
  // If the output reader could not start, the diagnostic one was not tried and its flag is still
  // false, so this order names the reader that failed.
  if (output.broke) return std::unexpected(std::string("OCR output reader failed"));
  if (diagnostics.broke) return std::unexpected(std::string("OCR diagnostic reader failed"));
  if (output.failure) return std::unexpected(*output.failure);
  if (diagnostics.failure) return std::unexpected(*diagnostics.failure);
  // Turns the "OCR cancelled." note into an error, so a cancelled run returns no partial text.
  if (auto stop = check_cancelled(cancel)) return std::unexpected(*stop);

  // A failing exit code replaces an earlier note, and an overrun below replaces both. The
  // diagnostics may be cut inside a character, hence the UTF-8 repair.
  if (exit && exit->exit_code && *exit->exit_code != 0)
    process_note = fmt::format("Tesseract failed ({}): {}", *exit->exit_code,
                               trim(replace_invalid_utf8(diagnostics.kept)));
  std::string_view stdout_text(output.kept);
  if (output.total > kMaxProcessOutputBytes) {
    process_note = "OCR output exceeded its 4 MB process limit; output is partial.";
    // Drops the extra byte that was kept to detect the overrun.
    stdout_text = stdout_text.substr(0, kMaxProcessOutputBytes);
  }
  if (!is_valid_utf8(stdout_text)) return std::unexpected(std::string("OCR returned invalid UTF-8; no text was accepted."));
  auto parsed = parse_tsv(stdout_text, width, height);
  if (!parsed) return std::unexpected(parsed.error());

  OcrResult result;
  result.mode = mode;
  result.started = started;
  result.source_path = image->path;
  result.source_sha256 = image->sha256;
  result.source_size = image->size;
  result.source_device = image->device;
  result.source_inode = image->inode;
  // One warning is enough however many lines are doubtful. It is added ahead of the process or
  // parser note, which has to stay last.
  for (const auto& line : parsed->lines)
    if (line.confidence < kLowConfidence) {
      result.warnings.emplace_back("Low-confidence text; verify against the image.");
      break;
    }
  for (auto& line : parsed->lines) {
    const std::size_t separator = result.text.empty() && result.blocks.empty() ? 0 : 1;
    // The separator counts towards the limit: lines of 5 and 4 bytes make 10. Blocks are taken
    // whole, and the first that does not fit ends the list even if a later one would.
    if (result.text.size() + separator + line.text.size() > kMaxRecognizedTextBytes) {
      result.warnings.emplace_back("Output exceeded 1 MB. Only the displayed complete blocks are available.");
      result.partial = true;
      break;
    }
    if (separator) result.text += '\n';
    result.text += line.text;
    result.blocks.push_back(std::move(line));
  }
  // A process note explains more than a damaged row it may have caused, so it is preferred and
  // just one of the two is added.
  if (auto note = process_note ? process_note : parsed->note) {
    result.warnings.push_back(*note);
    result.partial = true;
  }
  // Without text there is nothing to return as partial, so the last warning becomes the error.
  if (trim(result.text).empty())
    return std::unexpected(result.warnings.empty() ? std::string(kNothingRecognized)
                                                   : result.warnings.back());
  if (auto stop = check_cancelled(cancel)) return std::unexpected(*stop);
  // Reads and hashes the file once more, so a result is not handed out for an image that changed
  // during recognition.
  if (auto stale = verify_result_source(result)) return std::unexpected(*stale);
  Recognition done;
  done.status = std::string(result.partial ? kPartialStatus : kCompleteStatus);
  done.result = std::move(result);
  return done;
}

}  // namespace halvo::visra
