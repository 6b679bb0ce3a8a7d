#pragma once
// The query side of the notes gallery: which notes, folders and templates a query shows and in
// which order, the tags of a note, the built-in and folder templates, and the snapshot that the
// gallery computes off the interface thread from one request.

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/notes_library/library.h"

namespace halvo::ui::notes_gallery {

namespace nl = halvo::notes_library;

inline constexpr std::size_t kCardCap = 200;
inline constexpr std::size_t kMaxQueryBytes = 4096;
inline constexpr std::size_t kMaxQueryTerms = 64;
inline constexpr std::string_view kQueryLimit = "The Markdown search exceeds its query limit; the draft is retained.";
inline constexpr std::string_view kNotesCapped = "Showing the first 200 ranked notes. Narrow the search or choose a folder.";
inline constexpr std::string_view kFoldersCapped =
    "Showing the first 200 folders. Choose a connected root or narrow the search.";
inline constexpr std::string_view kRefreshIncomplete =
    "The refresh was incomplete. The previous Notes index was retained; refresh again when its folders are available.";
inline constexpr std::string_view kTemplatesFolder = "Templates";

// A fuzzy title matcher: a term matches a candidate when its characters occur in order
// (compared after simple case folding); consecutive characters and word starts score higher.
// A candidate is a case-folded title (which must outlive the matcher) read as followed by the
// case-folded `suffix`.
class TitleMatcher {
 public:
  explicit TitleMatcher(std::u32string suffix) : suffix_(std::move(suffix)) {}
  void push(std::uint32_t index, std::u32string_view folded_title);
  std::vector<std::pair<std::uint32_t, std::uint64_t>> match_term(std::string_view term) const;

 private:
  std::u32string suffix_;
  std::vector<std::pair<std::uint32_t, std::u32string_view>> candidates_;
};

std::string excerpt(std::string_view text, std::size_t characters);

struct Template {
  std::string name;
  std::shared_ptr<const std::string> body;
};
std::vector<Template> builtin_templates();

struct GalleryCard {
  enum class Kind : std::uint8_t { folder, note, template_ };
  Kind kind = Kind::note;
  std::string path;  // folder or note path; the template's name
  std::string digest;
  std::string title;
  std::string preview;
  std::shared_ptr<const std::string> body;  // templates
};

struct NoteSearch {
  std::vector<GalleryCard> cards;
  std::size_t matches = 0;
  std::optional<std::string> notice;
};
struct FolderList {
  std::vector<GalleryCard> cards;
  std::size_t matches = 0;
  std::optional<std::string> notice;
};

std::set<std::string> note_tags(std::string_view text);
std::optional<std::string> normalize_tag_value(std::string_view raw);
std::string strip_yaml_comment(std::string_view value);

std::expected<NoteSearch, nl::LibraryError> search_notes(const nl::NotesIndex& index, std::string_view query,
                                                         const std::optional<std::string>& selected_folder,
                                                         const std::optional<std::string>& templates_folder,
                                                         const std::atomic<bool>& cancel);
FolderList list_folders(const std::vector<std::string>& folders, const std::vector<std::string>& roots,
                        const std::optional<std::string>& selected_folder,
                        const std::optional<std::string>& focus_folder, std::string_view query);
std::vector<Template> list_templates(const nl::NotesIndex* index, const std::optional<std::string>& templates_folder);
std::vector<GalleryCard> filter_templates(const std::vector<Template>& templates, std::string_view query);

struct SnapshotRequest {
  std::vector<std::string> roots;
  std::string query;
  std::optional<std::string> destination;
  std::optional<std::string> selected_folder;
  std::optional<std::string> focus_folder;
  std::shared_ptr<std::atomic<bool>> cancel;
  std::shared_ptr<const nl::NotesLibrary> library;
  bool reload = false;
  bool showing_templates = false;
  std::uint64_t generation = 0;
};

struct GallerySnapshot {
  std::vector<GalleryCard> folders;
  std::vector<GalleryCard> notes;
  std::vector<GalleryCard> templates;
  std::size_t note_matches = 0;
  std::size_t folder_matches = 0;
  std::optional<std::string> notice;
};

struct SnapshotResult {
  GallerySnapshot snapshot;
  std::shared_ptr<const nl::NotesLibrary> library;
};

std::expected<SnapshotResult, std::string> compute_snapshot(const SnapshotRequest& request);

}  // namespace halvo::ui::notes_gallery
