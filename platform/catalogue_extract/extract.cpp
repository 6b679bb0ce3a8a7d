/*
 * Turns one document into UTF-8 text, or into a status that says why it gave none. extract_text
 * picks the kind by extension, reads the file up to the cap plus one byte, and returns Markdown
 * and plain text straight from that read. The other kinds go to run_extractor, which sets up a
 * temporary folder, starts the converter under shell limits, and collects its output on a second
 * thread while the calling thread watches the clock. RTF output takes one more pass through
 * decode_rtf_references, which undoes the escapes that rtf_configuration asks for, so those two
 * must change together. Document faults travel as an ExtractionFailure inside a successful Result;
 * in extract_text and run_extractor, fail() is kept for cancellation.
 */
#include "platform/catalogue_extract/extract.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "foundation/child_process.h"
#include "foundation/private_file.h"
#include "foundation/thread_name.h"
#include "foundation/unique_fd.h"
#include "foundation/utf8.h"

namespace halvo::catalogue::content {
namespace {

constexpr const char* kSymbolCharmap = "/usr/share/unrtf/SYMBOL.charmap";
constexpr std::size_t kMaxRemoveDepth = 64;

std::string errno_text(int error) { return std::strerror(error); }

// Looks only at the last path component, so "dir.txt/readme" has no extension. A leading dot does
// not count either: ".md" gives an empty string, while "a.tar.PDF" gives "pdf".
std::string lower_extension(std::string_view path) {
  auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return ascii_lowercase(name.substr(dot + 1));
}

// The longest prefix of `text` that is whole UTF-8, when the only fault is a character cut
// at the end; none when an earlier byte is invalid.
std::optional<std::size_t> valid_length_allowing_cut(std::string_view text) {
  // A UTF-8 character has at most 4 bytes, so a cut leaves at most 3 stray ones. If the text ends
  // with the first 2 bytes of a 3-byte character, back = 0 and 1 fail and back = 2 gives size - 2.
  for (std::size_t back = 0; back <= 3 && back <= text.size(); ++back)
    if (is_valid_utf8(text.substr(0, text.size() - back))) return text.size() - back;
  return std::nullopt;
}

// Reads at most `limit` bytes of an open file.
Result<std::string> read_at_most(int fd, std::size_t limit) {
  std::string bytes;
  char buffer[65536];
  // A pipe hands over its data in pieces, so one read is not enough. Callers pass the cap plus
  // one: a result longer than the cap then proves there was more, while one of exactly the cap is
  // complete.
  while (bytes.size() < limit) {
    ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, limit - bytes.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text(errno));
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return bytes;
}

// A null flag means the caller cannot cancel.
bool cancelled(const std::atomic<bool>* cancel) { return cancel && cancel->load(); }

bool is_nonempty_regular(const char* path) {
  struct stat st {};
  return ::stat(path, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}
bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// Shared by the whole process, so two threads that read the same clock value still get different
// folder names.
std::atomic<std::uint64_t> working_directories{0};

// A private working folder in the system temporary folder, removed when this goes.
class WorkingDirectory {
 public:
  // TMPDIR counts only when it is absolute; otherwise /tmp is used. mkdir fails on a name that
  // already exists, so a folder made by someone else is never adopted, and mode 0700 keeps other
  // users out.
  static Result<WorkingDirectory> create() {
    const char* tmp = std::getenv("TMPDIR");
    std::string base = tmp && tmp[0] == '/' ? tmp : "/tmp";
    auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch());
    std::string path = fmt::format("{}/.halvo-extract-{}-{}-{}", base, ::getpid(), now.count(),
                                   working_directories.fetch_add(1));
    if (::mkdir(path.c_str(), 0700) != 0) return fail(errno_text(errno));
    WorkingDirectory dir;
    dir.path_ = path;
    return dir;
  }
  WorkingDirectory() = default;
  // Emptying the source path passes on the duty to remove the folder. Without it, the destructor
  // of the local in create() would delete the folder just handed to the caller.
  WorkingDirectory(WorkingDirectory&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  WorkingDirectory& operator=(WorkingDirectory&&) = delete;
  ~WorkingDirectory() {
    if (!path_.empty()) (void)remove_tree(path_);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Empties the folder behind dir_fd, working relative to descriptors rather than by full path. It
// carries on after a failure so that as much as possible goes, and returns the last failure seen.
// Each level keeps its own descriptor open, and the depth limit bounds both those and the
// recursion.
Status remove_entries(int dir_fd, std::size_t depth) {
  if (depth > kMaxRemoveDepth) return fail("Extractor working folder nests too deeply to remove");
  // closedir closes the descriptor it was given, so the listing gets a duplicate and dir_fd stays
  // usable for the unlinkat calls below.
  int listing_fd = ::dup(dir_fd);
  if (listing_fd < 0) return fail(errno_text(errno));
  DIR* dir = ::fdopendir(listing_fd);
  if (!dir) {
    ::close(listing_fd);
    return fail(errno_text(errno));
  }
  // All names are collected before anything is removed, because readdir makes no promise about
  // entries that change during a listing.
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  ::closedir(dir);
  Status result;
  for (const auto& name : names) {
    // unlinkat never follows a link: a link is removed, never what it names.
    if (::unlinkat(dir_fd, name.c_str(), 0) == 0) continue;
    // Linux reports EISDIR for unlinking a directory and POSIX names EPERM, so both lead on to the
    // directory branch. ENOENT means the entry has already gone, which is the wanted result.
    if (errno != EISDIR && errno != EPERM) {
      if (errno != ENOENT) result = fail(errno_text(errno));
      continue;
    }
    // O_NOFOLLOW together with O_DIRECTORY makes the open fail if the name has become a link since
    // the unlink attempt, so the recursion stays inside the tree.
    UniqueFd child(::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!child) {
      result = fail(errno_text(errno));
      continue;
    }
    Status inner = remove_entries(child.get(), depth + 1);
    if (!inner) result = inner;
    if (::unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) result = fail(errno_text(errno));
  }
  return result;
}

// Handed from the reader thread to run_extractor. The mutex guards done and bytes until the thread
// is joined; after that, bytes is read without the lock.
struct Output {
  std::mutex mutex;
  std::condition_variable ready;
  bool done = false;
  std::optional<std::string> bytes;  // none: the read failed
};

// The document copied into the working folder as "input", whole or refused.
std::optional<ExtractionFailure> copy_input(const std::string& source, const std::string& target) {
  // O_NOFOLLOW makes a link as the last path component fail here as a read-error. The checks below
  // use fstat on the open descriptor, so they describe the very file that is copied.
  UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!in) return ExtractionFailure{"read-error: " + errno_text(errno)};
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return ExtractionFailure{"read-error: " + errno_text(errno)};
  if (!S_ISREG(st.st_mode)) return ExtractionFailure{"Document source is not a regular file"};
  if (st.st_size < 0) return ExtractionFailure{"Document input length overflow"};
  // Refuses an oversized file before anything is written. The running total in the loop repeats
  // the test, since the file can grow while it is being copied.
  if (static_cast<std::uint64_t>(st.st_size) > kMaxExtractorInput)
    return ExtractionFailure{"document-extraction-input-exceeds-32MiB"};
  UniqueFd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out) return ExtractionFailure{"read-error: " + errno_text(errno)};
  std::uint64_t copied = 0;
  char piece[kCopyPieceBytes];
  for (;;) {
    ssize_t n = ::read(in.get(), piece, sizeof piece);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return ExtractionFailure{"read-error: " + errno_text(errno)};
    if (n == 0) break;
    if (copied > UINT64_MAX - static_cast<std::uint64_t>(n)) return ExtractionFailure{"Document input length overflow"};
    copied += static_cast<std::uint64_t>(n);
    if (copied > kMaxExtractorInput) return ExtractionFailure{"document-extraction-input-exceeds-32MiB"};
    if (!write_all(out.get(), std::string_view(piece, static_cast<std::size_t>(n))))
      return ExtractionFailure{"read-error: " + errno_text(errno)};
  }
  return std::nullopt;
}

// The limits and umask are applied by the shell before it becomes the extractor; the program
// and its arguments arrive as positional parameters, never as shell text.
constexpr char kLimitedExec[] =
    "umask 077; ulimit -v 262144; ulimit -f 65536; ulimit -t 8; ulimit -c 0; exec \"$0\" \"$@\"";

// This is the child's entire environment. HOME is a separate argument because docx2txt finds its
// configuration through it, while temporary files go to the working folder.
std::vector<std::string> child_environment(const std::string& home, const std::string& temporary) {
  return {"PATH=/usr/bin:/bin", "HOME=" + home, "TMPDIR=" + temporary, "LANG=C.UTF-8", "LC_ALL=C.UTF-8"};
}

// Every return after the spawn must first have reaped or killed the child, because returning also
// destroys the working folder the child runs in. Missing tools, timeouts and bad output come back
// through unavailable() as a status for the document.
Result<Extraction> run_extractor(DocumentKind kind, const std::string& path, const std::atomic<bool>* cancel) {
  auto unavailable = [](std::string status) -> Result<Extraction> { return Extraction{ExtractionFailure{std::move(status)}}; };
  const char* variable = kind == DocumentKind::pdf   ? "HALVO_PDF_EXTRACTOR"
                         : kind == DocumentKind::rtf ? "HALVO_RTF_EXTRACTOR"
                                                     : "HALVO_DOCX_EXTRACTOR";
  const char* fallback = kind == DocumentKind::pdf   ? "/usr/bin/pdftotext"
                         : kind == DocumentKind::rtf ? "/usr/bin/unrtf"
                                                     : "/usr/bin/docx2txt";
  // A variable that is set but empty does not fall back to the default path; it gives an empty
  // program, which is refused below.
  const char* chosen = std::getenv(variable);
  std::string program = chosen ? chosen : fallback;
  if (kind == DocumentKind::pdf) {
    // A relative program would be looked up nowhere sensible; treat it like a missing one.
    if (program.empty() || program[0] != '/' || !exists(program)) return unavailable("document-extractor-unavailable");
  } else {
    if (program.empty() || program[0] != '/' || !exists(program))
      return unavailable("document-extractor-unavailable: " + program);
    if (kind == DocumentKind::docx && (!exists("/usr/bin/perl") || !exists("/usr/bin/unzip")))
      return unavailable("document-extractor-unavailable: docx2txt requires /usr/bin/perl and /usr/bin/unzip");
    if (kind == DocumentKind::rtf) {
      // unrtf is started with /usr/share/unrtf on its search path, so a missing or empty symbol
      // map there is reported up front with its own status.
      if (!exists(kSymbolCharmap)) return unavailable(std::string("document-extractor-unavailable: ") + kSymbolCharmap);
      if (!is_nonempty_regular(kSymbolCharmap)) return unavailable("document-extractor-invalid-symbol-charmap");
    }
  }

  // Every extractor, PDF included, runs in a private folder with a cleared environment, so
  // no secret of ours reaches it and nothing it writes is readable by others.
  auto directory = WorkingDirectory::create();
  if (!directory) return unavailable(directory.error().message);
  std::vector<std::string> args;
  UniqueFd input;
  std::string home = directory->path();
  if (kind == DocumentKind::pdf) {
    // pdftotext would read a path beginning with "-" as an option.
    std::string document = path.starts_with("-") ? "./" + path : path;
    args = {"-enc", "UTF-8", "-nopgbrk", document, "-"};
  } else {
    std::string copy = directory->path() + "/input";
    if (auto refused = copy_input(path, copy)) return Extraction{*refused};
    // Perl 5.36 no longer reads a configuration from the current folder by a bare name, and
    // docx2txt stops at the first file it sees there; so its configuration lives in a folder
    // of its own that HOME names, which docx2txt then reads by its full path.
    std::string configuration_path = directory->path() + "/halvo-catalogue.conf";
    if (kind == DocumentKind::docx) {
      home = directory->path() + "/home";
      if (::mkdir(home.c_str(), 0700) != 0) return unavailable("read-error: " + errno_text(errno));
      configuration_path = home + "/docx2txt.config";
    }
    auto written = write_private_file(configuration_path,
                                      kind == DocumentKind::rtf ? rtf_configuration() : docx_configuration());
    if (!written) return unavailable("read-error: " + written.error().message);
    // Both converters receive the copy as standard input, so neither is given the document's own
    // path.
    input = UniqueFd(::open(copy.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!input) return unavailable("read-error: " + errno_text(errno));
    // The "." in the search path is the working folder, where unrtf finds the halvo-catalogue.conf
    // written above under the name given to -t. Renaming one means renaming the other.
    if (kind == DocumentKind::rtf)
      args = {"--nopict", "--quiet", "-P", ".:/usr/share/unrtf", "-t", "halvo-catalogue"};
    else
      args = {"-"};
  }
  if (cancelled(cancel)) return fail(kCancelled);

  // After "-c" and the script, sh assigns the next argument to $0 and the rest to "$@". The
  // program must therefore come directly after kLimitedExec, with its own arguments appended
  // behind it.
  ChildSpec launch{.program = "/bin/sh", .args = {"-c", kLimitedExec, program}};
  launch.args.insert(launch.args.end(), args.begin(), args.end());
  launch.environment = child_environment(home, directory->path());
  launch.working_directory = directory->path();
  if (input)
    launch.stdin_spec = StdioFd{input.get()};
  else
    launch.stdin_spec = StdioNull{};
  launch.stdout_spec = StdioPipe{};
  launch.stderr_spec = StdioNull{};
  launch.search_path = false;
  // The child leads a new group whose id equals its pid, which is what lets kill_and_reap signal
  // the group as -pid.
  launch.new_process_group = true;
  auto child = spawn_child(launch);
  if (!child) return unavailable("document-extraction-start-failed: " + child.error().message);
  // The child has its own descriptor by now, so the parent's is closed.
  input = UniqueFd();
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = child->pid;
  // Once the child has been waited for, its pid may be given to another process. This flag stops a
  // later kill_and_reap from signalling that number, so it must be set wherever the child is
  // reaped.
  bool reaped = false;
  auto kill_and_reap = [&] {
    if (reaped) return;
    // The whole group: docx2txt, for one, starts unzip through a shell.
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    (void)wait_child(pid, std::chrono::seconds(5));
    reaped = true;
  };
  if (!child->stdout_fd) {
    kill_and_reap();
    return unavailable("Extractor did not provide text");
  }

  auto output = std::make_shared<Output>();
  // The reader stops at the cap plus one byte and closes the pipe there, so a child flooding
  // its output meets a closed pipe instead of keeping the reader busy.
  std::thread reader([output, fd = std::move(child->stdout_fd)]() mutable {
    set_current_thread_name(kOutputThreadName);
    // One byte over the cap is enough to tell that the output was truncated.
    auto bytes = read_at_most(fd.get(), kMaxDocumentText + 1);
    fd = UniqueFd();
    std::lock_guard lock(output->mutex);
    if (bytes) output->bytes = std::move(*bytes);
    output->done = true;
    output->ready.notify_all();
  });
  // The kill has to come before the join: the reader can be blocked in read until the writing end
  // of the pipe closes. The caller must have released output->mutex, since the reader needs it to
  // finish.
  auto finish = [&](Result<Extraction> result) {
    kill_and_reap();
    reader.join();
    return result;
  };

  // A PDF conversion ignores the cancel flag once started and ends with its output or at the
  // deadline; the other kinds check the flag on every round of the loops below.
  const bool watch_cancel = kind != DocumentKind::pdf;
  // Counted from just after the spawn and shared by both waits, so reading the output and waiting
  // for the exit together get 8 seconds, not 8 each.
  const auto deadline = start + kExtractorDeadline;
  {
    std::unique_lock lock(output->mutex);
    while (!output->done) {
      if (watch_cancel && cancelled(cancel)) {
        lock.unlock();
        return finish(fail(kCancelled));
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        lock.unlock();
        // Killing the child ends its output, which lets the reader finish.
        return finish(unavailable("document-extraction-timeout"));
      }
      // The timeout bounds how long a cancellation or the deadline can go unnoticed, as neither
      // signals the condition variable. An early wake-up does no harm, because the loop tests done
      // again.
      output->ready.wait_for(lock, std::chrono::milliseconds(20));
    }
  }
  reader.join();
  // An unset value means that read failed; an output that was merely empty arrives as an empty
  // string and is reported further down.
  if (!output->bytes) {
    kill_and_reap();
    return unavailable("document-extraction-output-disconnected");
  }
  std::string bytes = std::move(*output->bytes);
  bool truncated = bytes.size() > kMaxDocumentText;
  std::optional<ChildExit> exit;
  // A truncated run is killed on purpose, so its exit status says nothing and is not examined.
  // Only a complete output has to come with a successful exit.
  if (truncated) {
    kill_and_reap();  // it may still be writing
    bytes.resize(kMaxDocumentText);
  } else {
    // The exit wait is bounded by the same deadline as the output.
    for (;;) {
      if (watch_cancel && cancelled(cancel)) {
        kill_and_reap();
        return fail(kCancelled);
      }
      // A zero timeout only polls: an empty inner value means the child is still running, and an
      // error from the wait is handled below like a timeout.
      auto waited = wait_child(pid, std::chrono::milliseconds(0));
      if (waited && *waited) {
        exit = **waited;
        reaped = true;
        break;
      }
      if (!waited || std::chrono::steady_clock::now() >= deadline) {
        kill_and_reap();
        return unavailable("document-extraction-timeout");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!exit->success()) return unavailable("document-extraction-failed");
  }
  if (bytes.empty()) return unavailable("Extractor produced no output");
  // The cap may fall inside a character, so a truncated text may lose up to 3 bytes at its end. A
  // complete text gets no such allowance and must be valid as it stands.
  if (truncated) {
    auto valid = valid_length_allowing_cut(bytes);
    if (!valid) return unavailable("document-extraction-invalid-utf8");
    bytes.resize(*valid);
  } else if (!is_valid_utf8(bytes)) {
    return unavailable("document-extraction-invalid-utf8");
  }
  // Decoding needs to know about the truncation because the cut may also have split a reference,
  // which is pure ASCII and passes the UTF-8 check.
  if (kind == DocumentKind::rtf) {
    auto decoded = decode_rtf_references(bytes, truncated);
    if (auto* failure = std::get_if<ExtractionFailure>(&decoded)) return Extraction{*failure};
    bytes = std::move(std::get<std::string>(decoded));
  }
  return Extraction{ExtractedText{std::move(bytes), truncated, "extracted-text:utf8"}};
}

// A "&#N;" reference at `at`: its value and length, or none.
std::optional<std::pair<std::uint64_t, std::size_t>> reference_at(std::string_view text, std::size_t at) {
  if (text.substr(at, 2) != "&#") return std::nullopt;
  std::size_t i = at + 2, first = i;
  if (i < text.size() && text[i] == '+') ++i;
  std::size_t digits_start = i;
  std::uint64_t value = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - first < 7) {
    value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
    ++i;
  }
  std::size_t body = i - first;
  if (i == digits_start || body < 1 || body > 7 || i >= text.size() || text[i] != ';' || value > 0xFFFFFFFFull)
    return std::nullopt;
  return std::pair{value, i + 1 - at};
}

// An unfinished "&#" near the end of a truncated text: from here on the text is dropped.
bool cut_reference_at(std::string_view text, std::size_t at) {
  return text.substr(at, 2) == "&#" && text.size() - at <= 10 && text.find(';', at) == std::string_view::npos;
}

}  // namespace

std::optional<DocumentKind> document_kind(std::string_view path) {
  std::string extension = lower_extension(path);
  if (extension == "md" || extension == "markdown") return DocumentKind::markdown;
  if (extension == "txt" || extension == "text") return DocumentKind::text;
  if (extension == "pdf") return DocumentKind::pdf;
  if (extension == "rtf") return DocumentKind::rtf;
  if (extension == "docx") return DocumentKind::docx;
  return std::nullopt;
}

// The tag is one of the fields of metadata_revision, so changing it for a format changes the
// revision of the documents with that extension.
std::string extractor_version_tag(std::string_view path) {
  std::string extension = lower_extension(path);
  if (extension == "rtf") return "content-v3-linux-unrtf-unicode1";
  if (extension == "docx") return "content-v3-linux-docx2txt-stdin1";
  return "content-v2";
}

// Of the path, only the file name and the tag chosen by its extension enter the result, not the
// folder. For example: "r1:5:77:content-v2:notes:vault:false:a.md".
std::string metadata_revision(std::string_view object_revision, std::uint64_t device, std::uint64_t inode,
                              std::string_view path, const ContentScope& scope) {
  auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return fmt::format("{}:{}:{}:{}:{}:{}:{}:{}", object_revision, device, inode, extractor_version_tag(path),
                     scope.root, scope.kind, scope.journal ? "true" : "false", name);
}

// Has unrtf write special characters as decimal references and a literal "&" as "&amp;". The
// second is what keeps decoding unambiguous: "&#65;" typed in the document arrives as "&amp;#65;"
// and is not taken for the letter A. The "\\n" values are written as a backslash and an n, whereas
// the table cell value is a real tab.
std::string rtf_configuration() {
  const std::pair<const char*, const char*> entries[] = {
      {"paragraph_end", "\\n"},
      {"line_break", "\\n"},
      {"page_break", "\\n"},
      {"table_row_end", "\\n"},
      {"table_cell_end", "\t"},
      {"forced_space", " "},
      {"pointlist_item_begin", "* "},
      {"pointlist_item_end", "\\n"},
      {"numericlist_item_begin", "* "},
      {"numericlist_item_end", "\\n"},
      {"unisymbol_print", "&#%;"},
      {"chars.amp", "&amp;"},
      {"38", "&amp;"},
      {"chars.nonbreaking_space", "&#160;"},
      {"chars.copyright", "&#169;"},
      {"chars.trademark", "&#8482;"},
      {"chars.bullet", "&#8226;"},
      {"chars.endash", "&#8211;"},
      {"chars.emdash", "&#8212;"},
      {"chars.left_quote", "&#8216;"},
      {"chars.right_quote", "&#8217;"},
      {"chars.left_dbl_quote", "&#8220;"},
      {"chars.right_dbl_quote", "&#8221;"},
  };
  std::string out;
  for (auto [name, value] : entries) out += fmt::format("{}\n\t{}\n", name, value);
  return out;
}

// A Perl list that docx2txt evaluates. The "." for temporary files is the child's current folder,
// so they land in the working folder and vanish with it.
std::string docx_configuration() {
  return "('config_unzip'=>'/usr/bin/unzip','config_unzip_opts'=>'-p','config_tempDir'=>'.','config_showHyperLink'=>"
         "'N','config_lineWidth'=>80,'config_twipsPerChar'=>120);\n";
}

// Makes one pass from left to right and never looks again at what it has written, so "&amp;#65;"
// becomes the text "&#65;" and stops there. Anything that is not a reference is copied byte by
// byte, which leaves multi-byte characters intact.
std::variant<std::string, ExtractionFailure> decode_rtf_references(std::string_view text, bool truncated) {
  std::string out;
  // A reference is never shorter than the UTF-8 it stands for, so the input size is enough.
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text.substr(i, 5) == "&amp;") {
      out.push_back('&');
      i += 5;
      continue;
    }
    // In a truncated text, a tail such as "&#82" is dropped rather than kept as stray characters.
    // In a complete text the same tail is ordinary content and is copied.
    if (truncated && cut_reference_at(text, i)) break;
    auto reference = reference_at(text, i);
    if (!reference) {
      out.push_back(text[i]);
      ++i;
      continue;
    }
    auto [value, length] = *reference;
    // Characters above U+FFFF arrive as two references, a high and a low surrogate.
    // "&#55357;&#56832;" is 0xD83D and 0xDE00: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written
    // as one character.
    if (value >= 0xD800 && value <= 0xDBFF) {
      std::size_t next = i + length;
      // If the cut took the second half of a pair, the first half is dropped too. Without this
      // test it would count as a lone surrogate and fail the whole document.
      if (truncated && (next == text.size() || cut_reference_at(text, next))) break;
      auto low = reference_at(text, next);
      if (!low || low->first < 0xDC00 || low->first > 0xDFFF)
        return ExtractionFailure{"document-extraction-invalid-unicode-surrogate"};
      append_utf8(out, static_cast<char32_t>(0x10000 + ((value - 0xD800) << 10) + (low->first - 0xDC00)));
      i = next + low->second;
      continue;
    }
    // A low surrogate that gets here had no high one before it, and values above 0x10FFFF are not
    // Unicode; neither can be written as valid UTF-8.
    if ((value >= 0xDC00 && value <= 0xDFFF) || value > 0x10FFFF)
      return ExtractionFailure{"document-extraction-invalid-unicode-scalar"};
    append_utf8(out, static_cast<char32_t>(value));
    i += length;
  }
  return out;
}

// A path that does not exist counts as success, and a path that is itself a link is refused by the
// open. If the final rmdir fails, its error is returned in place of the one from emptying the
// folder.
Status remove_tree(const std::string& path) {
  UniqueFd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) {
    if (errno == ENOENT) return {};
    return fail(errno_text(errno));
  }
  Status emptied = remove_entries(dir.get(), 0);
  dir = UniqueFd();
  if (::rmdir(path.c_str()) != 0) return fail(errno_text(errno));
  return emptied;
}

// The first read serves all kinds. For Markdown and plain text it is the result; for the converted
// kinds its bytes are not used, but an unreadable file is reported as a read-error before any
// process is started.
Result<Extraction> extract_text(const std::string& path, const std::atomic<bool>* cancel) {
  if (cancelled(cancel)) return fail(kCancelled);
  auto kind = document_kind(path);
  if (!kind) return Extraction{ExtractionFailure{"unsupported-format"}};
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return Extraction{ExtractionFailure{"read-error: " + errno_text(errno)}};
  auto bytes = read_at_most(fd.get(), kMaxDocumentText + 1);
  if (!bytes) return Extraction{ExtractionFailure{"read-error: " + bytes.error().message}};
  fd = UniqueFd();
  if (*kind == DocumentKind::markdown || *kind == DocumentKind::text) {
    bool truncated = bytes->size() > kMaxDocumentText;
    if (truncated) {
      // The extra byte only served to detect the overflow and is removed before looking for the
      // last whole character.
      bytes->resize(kMaxDocumentText);
      auto valid = valid_length_allowing_cut(*bytes);
      if (!valid) return Extraction{ExtractionFailure{"invalid-utf8"}};
      bytes->resize(*valid);
    } else if (!is_valid_utf8(*bytes)) {
      return Extraction{ExtractionFailure{"invalid-utf8"}};
    }
    return Extraction{ExtractedText{std::move(*bytes), truncated, "source-file:utf8"}};
  }
  return run_extractor(*kind, path, cancel);
}

}  // namespace halvo::catalogue::content
