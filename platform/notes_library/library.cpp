/*
 * Scans connected folders for Markdown notes and builds the searchable index that the rest of the
 * program reads. load_library normalizes the roots, scan opens and walks each one, and walk passes
 * each candidate through read_note and read_note_document before NotesIndex::build links and sorts
 * the result. One ScanState carries notes, report and budgets through all roots, so limits apply
 * to the scan as a whole. Trouble with a single entry is recorded and skipped, whereas cancelling
 * discards everything. Files are identified by descriptor and checked again after use, because the
 * folders may change during the scan.
 */
#include "platform/notes_library/library.h"
#include "platform/notes_library/path_rules.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

#include "foundation/file_digest.h"
#include "foundation/utf8.h"
#include "platform/notes_library/link_index.h"

namespace halvo::notes_library {
namespace {

ScanHooks g_hooks;

// "/a/b" gives "/a" and "/a" gives "/", while a path without a slash gives an empty view, which
// read_note answers with Changed.
std::string_view parent_of(std::string_view path) {
  auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

std::string_view name_of(std::string_view path) {
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool has_md_extension(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  return equals_ignoring_ascii_case(name.substr(dot + 1), "md");
}

Timestamp stamp(const struct timespec& t) { return {static_cast<std::int64_t>(t.tv_sec), static_cast<std::uint32_t>(t.tv_nsec)}; }

// read_note compares these records to decide whether a file stayed the same between listing,
// opening and reading.
EntryIdentity identity_of(const struct stat& st) {
  EntryIdentity id;
  // An out-of-range nanosecond value leaves the modification time unset rather than storing an
  // invalid stamp.
  if (st.st_mtim.tv_nsec >= 0 && st.st_mtim.tv_nsec < 1'000'000'000) id.modified = stamp(st.st_mtim);
  id.device = st.st_dev;
  id.inode = st.st_ino;
  id.size = static_cast<std::uint64_t>(st.st_size);
  id.changed = stamp(st.st_ctim);
  id.mode = static_cast<std::uint32_t>(st.st_mode);
  return id;
}

// The buffer from realpath is malloc'ed and must be freed here. On failure errno is still
// realpath's, and open_root reports it.
std::optional<std::string> canonical_of(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return std::nullopt;
  std::string out(resolved);
  std::free(resolved);
  return out;
}

// Where the text after a note's front matter begins (after a leading byte order mark).
std::size_t body_offset_of(std::string_view text) {
  std::size_t start = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  std::string_view rest = text.substr(start);
  // The first line must be exactly "---"; "----" or "--- " leaves the whole text as body.
  if (!(rest == "---" || rest.starts_with("---\n"))) return start;
  std::size_t at = rest.find('\n');
  while (at != std::string_view::npos) {
    std::size_t line_start = at + 1;
    std::size_t line_end = rest.find('\n', line_start);
    std::string_view line = rest.substr(line_start, line_end == std::string_view::npos ? std::string_view::npos
                                                                                       : line_end - line_start);
    // For "---\na: 1\n---\nHi" the closing fence covers bytes 9 to 11 and its newline is byte 12,
    // so the body starts at 13. A fence that ends the text gives an empty body.
    if (line == "---") return start + (line_end == std::string_view::npos ? rest.size() : line_end + 1);
    at = line_end;
  }
  // Front matter that is never closed is treated as ordinary text, so nothing is hidden from the
  // body.
  return start;
}

// The running state of one scan.
struct ScanState {
  // A reference, so the caller's flag must outlive the scan.
  const std::atomic<bool>& cancel;
  bool front_matter = false;
  ScanReport report;
  std::vector<NoteDocument> notes;
  // Paths of the notes already admitted. With overlapping roots such as "/n" and "/n/work", it
  // keeps a note from being added twice.
  std::unordered_set<std::string> taken;
  // Must not exceed kNoteByteBudget, because walk subtracts it from that budget in unsigned
  // arithmetic.
  std::uint64_t note_bytes = 0;
  std::uint64_t folder_bytes = 0;
};

// Tells the callers of walk that the scan was cancelled; every other problem goes into the report
// and walk returns normally.
struct Superseded {};

}  // namespace

// Returns the text only if the file is the same before and after the read. `listed` is the
// identity taken at listing time, and an error without a ScanIssue means cancelled.
std::expected<ReadNote, std::optional<ScanIssue>> read_note(const RootHandle& root, int folder_fd, const std::string& path,
                                                           const EntryIdentity& listed, const std::atomic<bool>& cancel) {
  using Fail = std::unexpected<std::optional<ScanIssue>>;
  if (cancel.load()) return Fail(std::nullopt);
  std::string_view folder = parent_of(path);
  if (folder.empty()) return Fail(ScanIssue::Changed);
  if (reach_folder(root, folder_fd, folder)) return Fail(ScanIssue::Changed);
  const std::string name(name_of(path));
  UniqueFd fd(open_note_file(folder_fd, name));
  if (!fd) return Fail(ScanIssue::Unreadable);
  auto opened = descriptor_identity(fd.get(), true);
  // Catches a file swapped or modified between the listing and the open.
  if (!opened || *opened != listed) return Fail(ScanIssue::Changed);
  std::string bytes;
  // Only a hint, capped so that a huge listed size cannot cause a huge allocation.
  bytes.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(listed.size, kMaxNoteBytes + 1)));
  char chunk[kReadChunk];
  // Reads at most one byte beyond kMaxNoteBytes, which is enough to recognize a file that is too
  // large without reading the rest.
  while (bytes.size() <= kMaxNoteBytes) {
    const std::size_t want = std::min(kReadChunk, kMaxNoteBytes + 1 - bytes.size());
    ssize_t n = ::read(fd.get(), chunk, want);
    // A signal interrupted the read before any data arrived, so it is simply tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(ScanIssue::Unreadable);
    if (n == 0) break;
    bytes.append(chunk, static_cast<std::size_t>(n));
  }
  if (bytes.size() > kMaxNoteBytes) return Fail(ScanIssue::TooLarge);
  if (cancel.load()) return Fail(std::nullopt);
  // The descriptor shows a write during the read, the entry by name shows a replacement by rename,
  // and the folder walk shows a moved parent. All three are needed, since a renamed file keeps its
  // old descriptor valid.
  auto after = descriptor_identity(fd.get(), true);
  auto by_name = entry_identity(folder_fd, name);
  if (!after || *after != listed || !by_name || *by_name != listed || reach_folder(root, folder_fd, folder) ||
      bytes.size() != listed.size)
    return Fail(ScanIssue::Changed);
  // Judged only once the bytes are known to be stable, so a half-written file is reported as
  // Changed and not as NotUtf8.
  if (!is_valid_utf8(bytes)) return Fail(ScanIssue::NotUtf8);
  // Computed before the bytes are moved into the shared string, so the digest covers exactly the
  // text returned.
  std::string digest = sha256_hex(bytes);
  return ReadNote{std::make_shared<const std::string>(std::move(bytes)), std::move(digest)};
}

namespace {

// Walks one folder; Superseded ends the scan. `folder_fd` stays the caller's.
std::expected<void, Superseded> walk(ScanState& state, const RootHandle& root, int folder_fd, const std::string& folder,
                                     std::size_t depth) {
  auto& report = state.report;
  // The descriptor stays valid when its folder is moved, so the path is checked before anything is
  // listed under it.
  if (auto issue = reach_folder(root, folder_fd, folder)) {
    record_issue(report, folder, *issue);
    return {};
  }
  // The root has depth 0, so a folder at kMaxDepth is still listed and the one below it stops the
  // scan.
  if (depth > kMaxDepth) {
    report.limits.traversal_limit = true;
    record_issue(report, folder, ScanIssue::TraversalLimit);
    return {};
  }
  // fdopendir takes over the descriptor and closedir closes it, so a duplicate is used and
  // folder_fd stays open for the calls below. A duplicate shares its read position with the
  // original, hence the rewind before listing.
  int listing_fd = ::fcntl(folder_fd, F_DUPFD_CLOEXEC, 0);
  DIR* dir = listing_fd < 0 ? nullptr : ::fdopendir(listing_fd);
  if (!dir) {
    // When fdopendir fails, the duplicate still belongs to this function.
    if (listing_fd >= 0) ::close(listing_fd);
    record_issue(report, folder, ScanIssue::Unreadable);
    return {};
  }
  struct DirCloser {
    DIR* d;
    ~DirCloser() { ::closedir(d); }
  } closer{dir};
  ::rewinddir(dir);
  for (;;) {
    // readdir returns null both at the end and on an error; only errno tells them apart, so it
    // must be cleared before each call.
    errno = 0;
    struct dirent* entry = ::readdir(dir);
    if (!entry) {
      if (errno != 0) record_issue(report, folder, ScanIssue::Unreadable);
      break;
    }
    const std::string name(entry->d_name);
    if (name == "." || name == "..") continue;
    if (state.cancel.load()) return std::unexpected(Superseded{});
    // Raised by whatever entry follows the last permitted note, even one that is not a note; a
    // scan that ends exactly at kMaxNotes is not marked.
    if (state.notes.size() >= kMaxNotes) {
      report.limits.document_limit = true;
      break;
    }
    if (report.examined >= kMaxEntriesExamined) {
      report.limits.traversal_limit = true;
      record_issue(report, folder, ScanIssue::TraversalLimit);
      break;
    }
    // Counts hidden, linked and unrelated entries too, so a folder full of other files also uses
    // up the limit.
    ++report.examined;
    std::string path = join_path(folder, name);
    if (name.front() == '.') {
      record_issue(report, path, ScanIssue::Hidden);
      continue;
    }
    // Taken without following links, so a link shows up as a link. The later checks compare what
    // was opened with this record.
    auto listed = entry_identity(folder_fd, name);
    if (!listed) {
      record_issue(report, path, ScanIssue::MetadataUnreadable);
      continue;
    }
    if (S_ISLNK(listed->mode)) {
      record_issue(report, path, ScanIssue::Link);
      continue;
    }
    if (S_ISDIR(listed->mode)) {
      // Folders on another device, such as mount points, are not entered.
      if (listed->device != root.device) {
        record_issue(report, path, ScanIssue::OtherDevice);
        continue;
      }
      UniqueFd sub(open_subfolder(folder_fd, name));
      if (!sub) {
        record_issue(report, path, ScanIssue::Unreadable);
        continue;
      }
      struct stat st {};
      // Confirms that the folder opened is the one listed, in case the name was given to another
      // folder in between.
      if (::fstat(sub.get(), &st) != 0 || st.st_dev != listed->device || st.st_ino != listed->inode) {
        record_issue(report, path, ScanIssue::Changed);
        continue;
      }
      // Limits the total length of the collected folder paths. Reaching the limit ends the scan,
      // while the folders found so far are kept.
      if (state.folder_bytes + path.size() > kFolderPathBudget) {
        report.limits.folder_path_limit = true;
        record_issue(report, path, ScanIssue::FolderPathLimit);
        break;
      }
      state.folder_bytes += path.size();
      // Added before descending, so a parent precedes its subfolders in the report.
      report.folders.push_back(path);
      // `sub` stays open during the recursion, as does the duplicate being listed, so each level
      // holds descriptors and kMaxDepth bounds how many.
      if (!walk(state, root, sub.get(), path, depth + 1)) return std::unexpected(Superseded{});
      // A limit met further down ends this level as well, and so on up to scan.
      if (report.limits.any()) break;
      continue;
    }
    if (!has_md_extension(name)) continue;
    // Skipped without an issue, since the note is already in the library through an earlier root.
    if (state.taken.contains(path)) continue;
    if (!S_ISREG(listed->mode)) {
      record_issue(report, path, ScanIssue::NotRegular);
      continue;
    }
    if (listed->size > kMaxNoteBytes) {
      record_issue(report, path, ScanIssue::TooLarge);
      continue;
    }
    // Compared with the room that is left. A note that does not fit ends the scan; smaller ones
    // after it are not tried.
    if (listed->size > kNoteByteBudget - state.note_bytes) {
      report.limits.byte_limit = true;
      record_issue(report, path, ScanIssue::ByteLimit);
      break;
    }
    if (g_hooks.before_note_read) g_hooks.before_note_read(path);
    auto read = read_note(root, folder_fd, path, *listed, state.cancel);
    if (!read) {
      // An error without an issue is a cancel, which must end the scan and not count as a skipped
      // note.
      if (!read.error()) return std::unexpected(Superseded{});
      record_issue(report, path, *read.error());
      continue;
    }
    auto document = read_note_document(root.path, path, read->text, read->digest, listed->modified, state.front_matter);
    if (!document) {
      record_issue(report, path,
                   document.error() == NoteRefusal::refused ? ScanIssue::NoteRejected : ScanIssue::MetadataUnreadable);
      continue;
    }
    // Only admitted notes use up the budget. `taken` and `notes` grow together, and the rollback
    // in scan depends on that.
    state.note_bytes += document->size();
    state.taken.insert(path);
    state.notes.push_back(std::move(*document));
  }
  return {};
}

// Lexical resolution of a relative path against a folder; none when it climbs above "/".
std::optional<std::string> resolve_lexically(std::string_view folder, std::string_view relative) {
  // "/n/work" with "../a.md" gives "/n/a.md"; a target starting with "/" ignores the folder. Works
  // on text alone, so the result need not exist.
  std::vector<std::string> parts;
  if (!relative.starts_with('/'))
    for (auto part : path_parts(folder)) parts.emplace_back(part);
  for (auto part : path_parts(relative)) {
    if (part == ".") continue;
    if (part == "..") {
      // "..", with nothing left to remove, would climb above "/", so the link has no target.
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
      continue;
    }
    parts.emplace_back(part);
  }
  std::string out;
  for (const auto& part : parts) out += "/" + part;
  return out.empty() ? std::string("/") : out;
}

}  // namespace

// Passes the enum's number, so the values of LibraryError must match what scan_error_text expects.
std::string_view library_error_text(LibraryError error) { return scan_error_text(static_cast<std::uint8_t>(error)); }

void set_scan_hooks_for_testing(ScanHooks hooks) { g_hooks = hooks; }

// Orders by component and not by byte: "/a/b" comes before "/a-b", although "-" sorts before "/".
// The sort in build and the search in note_at must both use this order.
bool path_less(std::string_view a, std::string_view b) {
  auto pa = path_parts(a), pb = path_parts(b);
  return std::lexicographical_compare(pa.begin(), pa.end(), pb.begin(), pb.end());
}

std::expected<NoteDocument, NoteRefusal> read_note_document(std::string_view root, std::string_view path,
                                                            std::shared_ptr<const std::string> text, std::string digest,
                                                            std::optional<Timestamp> modified, bool front_matter) {
  // Dot components would let one note appear under several paths, and the index finds notes by
  // their exact path.
  for (auto part : path_parts(root))
    if (part == "." || part == "..") return std::unexpected(NoteRefusal::invalid_path);
  for (auto part : path_parts(path))
    if (part == "." || part == "..") return std::unexpected(NoteRefusal::invalid_path);
  ModificationStamp listed;
  // A time before 1970 becomes 0 seconds in the stamp given to the reader, while the document
  // keeps the original time.
  if (modified) listed = {static_cast<std::uint64_t>(std::max<std::int64_t>(modified->seconds, 0)), modified->nanoseconds};
  // The arguments select the reader for text already in memory, not the function above that reads
  // from a descriptor. It uses `text` and `digest`, so both may be moved only afterwards.
  auto outcome = notes_library::read_note(path, root, *text, digest, listed, front_matter);
  if (outcome.kind == ReadOutcome::Kind::excluded) return std::unexpected(NoteRefusal::refused);
  if (outcome.kind != ReadOutcome::Kind::admitted || !outcome.note) return std::unexpected(NoteRefusal::invalid_path);
  NoteDocument doc;
  doc.path = std::string(path);
  doc.root = std::string(root);
  doc.digest = std::move(digest);
  doc.modified = modified;
  doc.title = std::move(outcome.note->title);
  // Has to come before the next line, which moves `text` away.
  doc.body_offset = body_offset_of(*text);
  doc.text = std::move(text);
  doc.links = std::move(outcome.note->links);
  doc.links_truncated = outcome.note->links_truncated;
  return doc;
}

// In "/n/a/x.md" the wiki link "../b" leads to "/n/b.md". The extension is added to wiki links
// only; an ordinary link keeps its target as written.
std::optional<std::string> link_target_path(const NoteDocument& note, const NoteLink& link) {
  if (link.target.empty()) return std::nullopt;
  std::string target = link.target;
  if (link.is_wiki && !has_md_extension(name_of(target))) target += ".md";
  return resolve_lexically(parent_of(note.path), target);
}

std::expected<NotesIndex, LibraryError> NotesIndex::build(std::vector<NoteDocument> notes,
                                                          const std::atomic<bool>& cancel) {
  // The links are resolved by the link index; the notes stay here too, in path order.
  auto links = build_link_index(notes, cancel);
  // A cancel comes back as Superseded, which scan turns into ScanSuperseded.
  if (!links) {
    switch (links.error()) {
      case LinkIndexError::Cancelled: return std::unexpected(LibraryError::Superseded);
      case LinkIndexError::InvalidEntry: return std::unexpected(LibraryError::NoIdentity);
      case LinkIndexError::TooManyNotes: return std::unexpected(LibraryError::DocumentLimit);
      case LinkIndexError::BudgetExceeded: return std::unexpected(LibraryError::LinkIndexLimit);
    }
    return std::unexpected(LibraryError::NoIdentity);
  }
  // Incoming links are stored under the path they point to, so one note may have many entries.
  NotesIndex index;
  index.truncated_ = links->links_truncated;
  for (const auto& [target, backlinks] : links->backlinks)
    for (const auto& back : backlinks)
      index.incoming_.emplace(target, IncomingLink{back.source, NoteLink{{}, back.fragment, back.label, back.is_image, false}});
  // note_at searches this order by bisection, and the folded bodies and titles are stored by the
  // same positions, so the notes must not be reordered later.
  std::stable_sort(notes.begin(), notes.end(), [](const NoteDocument& a, const NoteDocument& b) { return path_less(a.path, b.path); });
  index.notes_ = std::move(notes);
  return index;
}

// The first call folds all bodies and concurrent callers wait for it. An ASCII body gets no folded
// copy, and its own text is returned. Letter case is kept, because fold_note_text does not change
// it.
std::string_view NotesIndex::folded_body(std::size_t i) const {
  std::call_once(folded_->once, [&] {
    folded_->bodies.resize(notes_.size());
    for (std::size_t n = 0; n < notes_.size(); ++n) {
      const std::string_view body = notes_[n].body();
      if (!std::all_of(body.begin(), body.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        folded_->bodies[n] = fold_note_text(body);
    }
  });
  if (i >= notes_.size()) return {};
  const auto& folded = folded_->bodies[i];
  return folded ? std::string_view(*folded) : notes_[i].body();
}

// Unlike bodies, titles are also case-folded and stored as code points: "Éa" becomes "ea". Folding
// is one code point to one, so "ß" does not become "ss".
std::u32string_view NotesIndex::folded_title(std::size_t i) const {
  std::call_once(folded_->titles_once, [&] {
    folded_->titles.resize(notes_.size());
    for (std::size_t n = 0; n < notes_.size(); ++n) {
      const std::string folded = fold_note_text(notes_[n].title);
      const auto* p = reinterpret_cast<const std::uint8_t*>(folded.data());
      const auto length = static_cast<std::int32_t>(folded.size());
      auto& chars = folded_->titles[n];
      for (std::int32_t at = 0; at < length;) {
        UChar32 c;
        // U8_NEXT moves `at` past the character and gives a negative value for malformed bytes,
        // which are stored as U+FFFD.
        U8_NEXT(p, at, length, c);
        chars.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(u_foldCase(c, U_FOLD_CASE_DEFAULT)));
      }
    }
  });
  return i < notes_.size() ? std::u32string_view(folded_->titles[i]) : std::u32string_view();
}

const NoteDocument* NotesIndex::note_at(std::string_view path) const {
  auto found = std::lower_bound(notes_.begin(), notes_.end(), path,
                                [](const NoteDocument& n, std::string_view p) { return path_less(n.path, p); });
  // lower_bound gives the first path not less than the wanted one, so a missing note lands on its
  // successor or on the end.
  if (found == notes_.end() || found->path != path) return nullptr;
  return &*found;
}

std::vector<NotesIndex::IncomingLink> NotesIndex::links_to(std::string_view path) const {
  std::vector<IncomingLink> out;
  auto [from, to] = incoming_.equal_range(std::string(path));
  for (auto it = from; it != to; ++it) out.push_back(it->second);
  return out;
}

// The count always rises, but only the first kIssueSamples paths are kept; the rest are tallied in
// `omitted`.
void record_issue(ScanReport& report, std::string path, ScanIssue issue) {
  ++report.counts[issue];
  if (report.samples.size() < kIssueSamples)
    report.samples.emplace_back(std::move(path), issue);
  else
    ++report.omitted;
}

bool library_incomplete(const ScanReport& report) {
  ScanReportMarks marks;
  // The positions of the flags are a contract with scan_incomplete, so a reordering must be made
  // on both sides.
  marks.stop_flags[0] = report.limits.document_limit;
  marks.stop_flags[1] = report.limits.traversal_limit;
  marks.stop_flags[2] = report.limits.byte_limit;
  marks.stop_flags[3] = report.limits.folder_path_limit;
  for (const auto& root : report.roots)
    marks.entry_problems.push_back(root.status ? std::optional<std::uint8_t>(static_cast<std::uint8_t>(*root.status))
                                               : std::nullopt);
  for (const auto& [issue, count] : report.counts) marks.skip_counts[static_cast<std::uint8_t>(issue)] = count;
  return scan_incomplete(marks);
}

// Cleans the paths as text: "/n/./a" becomes "/n/a". ".." is refused rather than resolved, because
// behind a link it may lead elsewhere than the text suggests.
std::expected<std::vector<std::string>, LibraryError> normalize_roots(const std::vector<std::string>& roots) {
  if (roots.size() > kMaxRoots) return std::unexpected(LibraryError::InvalidRoots);
  std::vector<std::string> out;
  for (const auto& root : roots) {
    if (root.empty() || root.front() != '/') return std::unexpected(LibraryError::InvalidRoots);
    std::string rebuilt;
    for (auto part : path_parts(root)) {
      if (part == "..") return std::unexpected(LibraryError::InvalidRoots);
      if (part == ".") continue;
      rebuilt += "/";
      rebuilt += part;
    }
    // A root made up of nothing but "/" and "." leaves no component, and stands for "/".
    if (rebuilt.empty()) rebuilt.assign(1, '/');
    // Drops exact repeats and keeps the first position. Roots nested in one another stay and are
    // handled by `taken` during the walk.
    if (std::find(out.begin(), out.end(), rebuilt) == out.end()) out.push_back(std::move(rebuilt));
  }
  return out;
}

// Describes the entry itself, not what a link points to. The error is the errno value.
std::expected<EntryIdentity, int> entry_identity(int folder_fd, const std::string& name) {
  struct stat st {};
  if (::fstatat(folder_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(errno);
  return identity_of(st);
}

// With `regular` set, anything but a regular file is an error, which is how a FIFO named like a
// note is turned away after opening.
std::expected<EntryIdentity, std::string> descriptor_identity(int fd, bool regular) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(std::string(std::strerror(errno)));
  if (regular && !S_ISREG(st.st_mode)) return std::unexpected(std::string(kNotRegularEntry));
  return identity_of(st);
}

// Returns -1 with errno set for a link or a non-folder; otherwise the caller owns the descriptor.
int open_subfolder(int folder_fd, const std::string& name) {
  return ::openat(folder_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// O_NONBLOCK keeps the open from hanging on a FIFO without a writer, and O_NOCTTY keeps a terminal
// from becoming the controlling one. The caller still has to check the file type.
int open_note_file(int folder_fd, const std::string& name) {
  return ::openat(folder_fd, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
}

// The last component may not be a link, but links above it are allowed and resolved by realpath.
// The resolved path is the one opened.
std::expected<RootHandle, RootRefusal> open_root(const std::string& path) {
  struct stat st {};
  if (::fstatat(AT_FDCWD, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return std::unexpected(RootRefusal{errno == ENOENT ? ScanIssue::Missing : ScanIssue::Unreadable, errno});
  if (S_ISLNK(st.st_mode)) return std::unexpected(RootRefusal{ScanIssue::RootIsLink});
  if (!S_ISDIR(st.st_mode)) return std::unexpected(RootRefusal{ScanIssue::NotFolder});
  auto canonical = canonical_of(path);
  if (!canonical) return std::unexpected(RootRefusal{ScanIssue::Unreadable, errno});
  UniqueFd fd(::open(canonical->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return std::unexpected(RootRefusal{ScanIssue::Unreadable, errno});
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0) return std::unexpected(RootRefusal{ScanIssue::MetadataUnreadable, errno});
  // Device and inode come from the open descriptor; verify_root then confirms that the given path
  // still leads to the same folder.
  RootHandle root{path, std::move(*canonical), opened.st_dev, opened.st_ino, std::move(fd)};
  if (auto issue = verify_root(root)) return std::unexpected(RootRefusal{*issue});
  return root;
}

std::optional<ScanIssue> verify_root(const RootHandle& root) {
  struct stat st {};
  if (::fstatat(AT_FDCWD, root.path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
    return ScanIssue::Changed;
  auto canonical = canonical_of(root.path);
  // Catches a link higher up that now points elsewhere, which the look at the last component alone
  // would miss.
  if (!canonical || *canonical != root.canonical) return ScanIssue::Changed;
  if (st.st_dev != root.device || st.st_ino != root.inode) return ScanIssue::Changed;
  struct stat opened {};
  if (::fstat(root.fd.get(), &opened) != 0 || opened.st_dev != root.device || opened.st_ino != root.inode)
    return ScanIssue::Changed;
  return std::nullopt;
}

// Walks again from the root's descriptor to folder_path and compares the folder found there with
// folder_fd. A folder moved away keeps a working descriptor, but the path no longer leads to it,
// so the answer is Changed.
std::optional<ScanIssue> reach_folder(const RootHandle& root, int folder_fd, std::string_view folder_path) {
  if (auto issue = verify_root(root)) return issue;
  auto chain = open_directory_chain(folder_path, root.path, root.fd.get());
  if (!chain) return ScanIssue::Changed;
  struct stat reached {}, own {};
  if (::fstat(chain->deepest(root.fd.get()), &reached) != 0 || ::fstat(folder_fd, &own) != 0 ||
      reached.st_dev != own.st_dev || reached.st_ino != own.st_ino)
    return ScanIssue::Changed;
  return std::nullopt;
}

std::expected<ScanResult, LibraryError> scan(const std::vector<std::string>& roots, const std::atomic<bool>& cancel,
                                             bool front_matter) {
  ScanState state{cancel, front_matter};
  auto& report = state.report;
  for (const auto& path : roots) {
    if (cancel.load()) return std::unexpected(LibraryError::ScanSuperseded);
    if (report.limits.any()) break;
    RootReport root_report;
    root_report.path = path;
    auto root = open_root(path);
    // An unusable root is recorded with its reason, and the scan goes on with the next one.
    if (!root) {
      root_report.status = root.error().issue;
      record_issue(report, path, root.error().issue);
      report.roots.push_back(std::move(root_report));
      continue;
    }
    root_report.identity = std::pair{root->device, root->inode};
    root_report.canonical_path = root->canonical;
    // These four marks allow everything this root adds to be taken back if it turns out to have
    // changed.
    const std::size_t notes_before = state.notes.size();
    const std::size_t folders_before = report.folders.size();
    const std::uint64_t note_bytes_before = state.note_bytes;
    const std::uint64_t folder_bytes_before = state.folder_bytes;
    if (!walk(state, *root, root->fd.get(), root->path, 0)) return std::unexpected(LibraryError::ScanSuperseded);
    if (g_hooks.after_root_walk) g_hooks.after_root_walk(path);
    // A root replaced during its walk makes its findings unreliable, so notes, folders and budgets
    // return to the marks. The issues and the count of examined entries stay.
    if (auto issue = verify_root(*root)) {
      // Must run before the resize, which destroys the paths it reads. A path left in `taken`
      // would keep a later overlapping root from adding that note.
      for (std::size_t i = notes_before; i < state.notes.size(); ++i) state.taken.erase(state.notes[i].path);
      state.notes.resize(notes_before);
      report.folders.resize(folders_before);
      state.note_bytes = note_bytes_before;
      state.folder_bytes = folder_bytes_before;
      root_report.status = *issue;
      record_issue(report, path, *issue);
    }
    // Zero after a rollback.
    root_report.notes = state.notes.size() - notes_before;
    report.roots.push_back(std::move(root_report));
  }
  if (cancel.load()) return std::unexpected(LibraryError::ScanSuperseded);
  auto index = NotesIndex::build(std::move(state.notes), cancel);
  if (!index)
    return std::unexpected(index.error() == LibraryError::Superseded ? LibraryError::ScanSuperseded : index.error());
  if (cancel.load()) return std::unexpected(LibraryError::ScanSuperseded);
  return ScanResult{std::move(report), std::move(*index)};
}

std::expected<NotesLibrary, std::string> load_library(const std::vector<std::string>& roots,
                                                      const std::atomic<bool>& cancel) {
  auto normalized = normalize_roots(roots);
  if (!normalized) return std::unexpected(std::string(library_error_text(normalized.error())));
  auto scanned = scan(*normalized, cancel, false);
  if (!scanned) return std::unexpected(std::string(library_error_text(scanned.error())));
  const auto& report = scanned->report;
  // Fails only when roots were given and none of them is usable; an empty list gives an empty
  // library.
  if (!report.roots.empty() &&
      std::none_of(report.roots.begin(), report.roots.end(), [](const RootReport& r) { return !r.status; }))
    return std::unexpected(std::string(kNoReadableRoot));
  NotesLibrary library;
  library.folders = report.folders;
  library.incomplete = library_incomplete(report) || report.limits.document_limit;
  // Truncated links bring the warning but do not mark the library incomplete, since no note is
  // missing.
  if (library.incomplete || scanned->index.truncated()) library.warning = std::string(kIncompleteWarning);
  library.index = std::make_shared<const NotesIndex>(std::move(scanned->index));
  return library;
}

// Removes format characters and combining marks so that "Café" matches "Cafe". Letter case is left
// for the callers to handle.
std::string fold_note_text(std::string_view text) {
  // ASCII holds no format character and no combining mark and is its own decomposition: most
  // note bodies are, and a search folds every body whose note a title term missed.
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return std::string(text);
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  icu::UnicodeString source = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  icu::UnicodeString kept;
  // Steps by code point, one or two UTF-16 units, so surrogate pairs stay whole. Format characters
  // such as the soft hyphen are dropped here.
  for (int32_t i = 0; i < source.length();) {
    UChar32 c = source.char32At(i);
    if (u_charType(c) != U_FORMAT_CHAR) kept.append(c);
    i += U16_LENGTH(c);
  }
  // If the normalizer fails, the text goes on undecomposed, and accents built into a letter
  // remain.
  icu::UnicodeString decomposed = U_SUCCESS(status) ? nfd->normalize(kept, status) : kept;
  if (U_FAILURE(status)) decomposed = kept;
  icu::UnicodeString out;
  for (int32_t i = 0; i < decomposed.length();) {
    UChar32 c = decomposed.char32At(i);
    // Works because decomposition has split "é" into "e" and a separate mark, which is the part
    // dropped.
    if ((U_GET_GC_MASK(c) & U_GC_M_MASK) == 0) out.append(c);
    i += U16_LENGTH(c);
  }
  std::string result;
  out.toUTF8String(result);
  return result;
}

// Compares code point by code point after case folding, so 0 means equal apart from case, not
// identical bytes.
int casefold_compare(std::string_view a, std::string_view b) {
  const auto* pa = reinterpret_cast<const std::uint8_t*>(a.data());
  const auto* pb = reinterpret_cast<const std::uint8_t*>(b.data());
  const auto la = static_cast<std::int32_t>(a.size()), lb = static_cast<std::int32_t>(b.size());
  std::int32_t ia = 0, ib = 0;
  while (ia < la && ib < lb) {
    UChar32 ca, cb;
    U8_NEXT(pa, ia, la, ca);
    U8_NEXT(pb, ib, lb, cb);
    // Malformed bytes count as U+FFFD on both sides, so bad input still gets a consistent order.
    ca = ca < 0 ? 0xFFFD : u_foldCase(ca, U_FOLD_CASE_DEFAULT);
    cb = cb < 0 ? 0xFFFD : u_foldCase(cb, U_FOLD_CASE_DEFAULT);
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  // One text is a prefix of the other, and the shorter sorts first: "Note" against "notes" gives
  // -1.
  if (ia < la) return 1;
  if (ib < lb) return -1;
  return 0;
}

}  // namespace halvo::notes_library
