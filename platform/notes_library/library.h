#pragma once
// The read side of the user's Markdown notes: the connected Notes folders walked from their
// root descriptors without following a link, every note compared with its directory entry
// before and after it is read, every count bounded; the notes then held in a Notes index keyed
// by path. What cannot be proved unchanged is skipped and counted in the scan report.

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/notes_library/notes_library.h"
#include "foundation/unique_fd.h"
#include "platform/notes_library/path_rules.h"

namespace halvo::notes_library {

enum class LibraryError : std::uint8_t {
  Superseded = 0,
  NoIdentity = 1,
  DocumentLimit = 2,
  LinkIndexLimit = 3,
  QueryLimit = 4,
  InvalidRoots = 5,
  ScanSuperseded = 6,
};
std::string_view library_error_text(LibraryError error);

enum class ScanIssue : std::uint8_t {
  Missing = 0,
  NotFolder = 1,
  RootIsLink = 2,
  Link = 3,
  OtherDevice = 4,
  Hidden = 5,
  NotRegular = 7,
  TooLarge = 8,
  NotUtf8 = 9,
  Changed = 10,
  Unreadable = 11,
  MetadataUnreadable = 12,
  NoteRejected = 13,
  ByteLimit = 14,
  TraversalLimit = 15,
  FolderPathLimit = 16,
};

inline constexpr std::size_t kMaxRoots = 128;
inline constexpr std::size_t kMaxNotes = 5'000;
inline constexpr std::size_t kMaxDepth = 256;
inline constexpr std::uint64_t kMaxEntriesExamined = 250'000;
inline constexpr std::uint64_t kNoteByteBudget = 134'217'728;
inline constexpr std::uint64_t kFolderPathBudget = 8'388'608;
inline constexpr std::size_t kIssueSamples = 128;
inline constexpr std::size_t kReadChunk = 65'536;
inline constexpr std::string_view kIncompleteWarning = "Some notes or links were skipped, or a library limit was reached.";
inline constexpr std::string_view kNoReadableRoot = "Halvo could not read the configured Notes folders.";
inline constexpr std::string_view kNotRegularEntry = "The Markdown entry is not a regular file.";

struct Timestamp {
  std::int64_t seconds = 0;
  std::uint32_t nanoseconds = 0;
  friend bool operator==(const Timestamp&, const Timestamp&) = default;
  friend auto operator<=>(const Timestamp&, const Timestamp&) = default;
};

struct EntryIdentity {
  std::optional<Timestamp> modified;
  dev_t device = 0;
  ino_t inode = 0;
  std::uint64_t size = 0;
  Timestamp changed;
  std::uint32_t mode = 0;
  friend bool operator==(const EntryIdentity&, const EntryIdentity&) = default;
};

struct RootHandle {
  std::string path;       // as configured
  std::string canonical;  // every link resolved, once, at opening
  dev_t device = 0;
  ino_t inode = 0;
  UniqueFd fd;
};

struct RootReport {
  std::optional<std::pair<dev_t, ino_t>> identity;
  std::string path;
  std::optional<std::string> canonical_path;
  std::uint64_t notes = 0;
  std::optional<ScanIssue> status;
};

struct LimitFlags {
  bool document_limit = false;
  bool traversal_limit = false;
  bool byte_limit = false;
  bool folder_path_limit = false;
  bool any() const { return document_limit || traversal_limit || byte_limit || folder_path_limit; }
};

inline constexpr std::string_view kPolicyTexts[4] = {
    "Portable Unicode NFD/full casefold/combining-mark removal; Source Foundation equality pending",
    "Portable casefold lexical ordering; native Source collation unavailable",
    "Unix dot names; native Finder hidden metadata unavailable",
    "Native macOS package classification unavailable; no extension heuristic"};

struct ScanReport {
  std::vector<RootReport> roots;
  std::vector<std::string> folders;  // absolute, in walk order
  std::vector<std::pair<std::string, ScanIssue>> samples;
  std::uint64_t omitted = 0;
  std::map<ScanIssue, std::uint64_t> counts;
  std::uint64_t examined = 0;
  std::uint64_t byte_budget = kNoteByteBudget;
  LimitFlags limits;
  std::uint64_t count(ScanIssue issue) const {
    auto found = counts.find(issue);
    return found == counts.end() ? 0 : found->second;
  }
};

// One note as read. `body_offset` is where the text after its front matter begins.
struct NoteDocument {
  std::string path;  // absolute, under its configured root
  std::string root;
  std::string digest;
  std::optional<Timestamp> modified;
  std::string title;
  std::shared_ptr<const std::string> text;
  std::size_t body_offset = 0;
  std::vector<NoteLink> links;
  bool links_truncated = false;
  std::uint64_t size() const { return text ? text->size() : 0; }
  std::string_view body() const { return text ? std::string_view(*text).substr(body_offset) : std::string_view(); }
};

// The note reader's result: a document, or why it was not taken.
enum class NoteRefusal : std::uint8_t { refused, invalid_path };
std::expected<NoteDocument, NoteRefusal> read_note_document(std::string_view root, std::string_view path,
                                                            std::shared_ptr<const std::string> text, std::string digest,
                                                            std::optional<Timestamp> modified, bool front_matter);

// The notes by path (ordered component by component) and the links between them.
class NotesIndex {
 public:
  struct IncomingLink {
    std::string from;  // the linking note's path
    NoteLink link;
  };
  static std::expected<NotesIndex, LibraryError> build(std::vector<NoteDocument> notes, const std::atomic<bool>& cancel);
  const std::vector<NoteDocument>& iter() const { return notes_; }
  const NoteDocument* note_at(std::string_view path) const;
  std::vector<IncomingLink> links_to(std::string_view path) const;
  bool truncated() const { return truncated_; }
  // Note i's body as searches compare it (`fold_note_text`), folded once on first use by any
  // thread: a search per keystroke then reads it instead of folding every body again.
  std::string_view folded_body(std::size_t i) const;
  // Note i's title as title searches compare it: folded (`fold_note_text`), then every character
  // simply case-folded; made once for every note on first use by any thread.
  std::u32string_view folded_title(std::size_t i) const;

 private:
  struct Folded {
    std::once_flag once;
    std::vector<std::optional<std::string>> bodies;  // none where the body is its own folding (ASCII)
    std::once_flag titles_once;
    std::vector<std::u32string> titles;
  };
  std::vector<NoteDocument> notes_;
  std::shared_ptr<Folded> folded_ = std::make_shared<Folded>();
  std::multimap<std::string, IncomingLink> incoming_;
  bool truncated_ = false;
};

// Where each link of `note` leads, lexically: a note path, or none for an unresolved link.
std::optional<std::string> link_target_path(const NoteDocument& note, const NoteLink& link);

bool path_less(std::string_view a, std::string_view b);

struct NotesLibrary {
  std::vector<std::string> folders;
  std::shared_ptr<const NotesIndex> index;
  std::optional<std::string> warning;
  bool incomplete = false;
};

struct ScanResult {
  ScanReport report;
  NotesIndex index;
};

struct RootRefusal {
  ScanIssue issue;
  int os_error = 0;
};

std::expected<std::vector<std::string>, LibraryError> normalize_roots(const std::vector<std::string>& roots);
std::expected<RootHandle, RootRefusal> open_root(const std::string& path);
std::optional<ScanIssue> verify_root(const RootHandle& root);
std::optional<ScanIssue> reach_folder(const RootHandle& root, int folder_fd, std::string_view folder_path);
std::expected<EntryIdentity, int> entry_identity(int folder_fd, const std::string& name);
// The identity of an open descriptor; `regular` requires a regular file.
std::expected<EntryIdentity, std::string> descriptor_identity(int fd, bool regular);
int open_subfolder(int folder_fd, const std::string& name);
int open_note_file(int folder_fd, const std::string& name);
void record_issue(ScanReport& report, std::string path, ScanIssue issue);

// One note read whole under the identity seen in its listing: its bytes and digest, the issue
// that skips it, or none when `cancel` was raised.
struct ReadNote {
  std::shared_ptr<const std::string> text;
  std::string digest;
};
std::expected<ReadNote, std::optional<ScanIssue>> read_note(const RootHandle& root, int folder_fd, const std::string& path,
                                                           const EntryIdentity& listed, const std::atomic<bool>& cancel);
bool library_incomplete(const ScanReport& report);

std::expected<ScanResult, LibraryError> scan(const std::vector<std::string>& roots, const std::atomic<bool>& cancel,
                                             bool front_matter);
std::expected<NotesLibrary, std::string> load_library(const std::vector<std::string>& roots,
                                                      const std::atomic<bool>& cancel);

// Text folding for comparisons: format characters (Cf) removed, canonically decomposed, every
// combining mark removed; letter case kept.
std::string fold_note_text(std::string_view text);
// Character-by-character comparison after simple case folding; a prefix sorts first.
int casefold_compare(std::string_view a, std::string_view b);

// Kept for tests: change a note between its listing and its reading, or a root after its walk,
// or cancel mid-scan (races the scan must survive); the program sets no hooks.
struct ScanHooks {
  void (*before_note_read)(const std::string& path) = nullptr;
  void (*after_root_walk)(const std::string& root) = nullptr;
};
void set_scan_hooks_for_testing(ScanHooks hooks);

}  // namespace halvo::notes_library
