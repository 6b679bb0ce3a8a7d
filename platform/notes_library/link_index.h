#pragma once
// The links between the notes of one refresh: every note by path, every link of every note with
// the note it leads to, and each note's backlinks. A relative link is tried from the linking
// note's folder, then from its note folder; a wiki link that names no file is looked up by note
// name, compared through `fold_name` (without regard to case, accents and invisible formatting).
// Pure: nothing here touches the file system.

#include <atomic>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/notes_library/library.h"

namespace halvo::notes_library {

inline constexpr std::uint64_t kLinkIndexBudget = 8'388'608;

enum class LinkIndexError : std::uint8_t { Cancelled = 0, InvalidEntry = 1, TooManyNotes = 2, BudgetExceeded = 3 };

struct LinkResolution {
  enum class Kind : std::uint8_t { Resolved = 0, Unresolved = 1, Ambiguous = 2, Invalid = 3 };
  Kind kind = Kind::Unresolved;
  std::vector<std::string> paths;  // Resolved: the one note; Ambiguous: every candidate, in path order
  friend bool operator==(const LinkResolution&, const LinkResolution&) = default;
};

struct ResolvedLink {
  LinkResolution resolution;
  NoteLink link;
};

struct Backlink {
  std::string source;
  std::optional<std::string> fragment;
  std::optional<std::string> label;
  bool is_image = false;
  friend bool operator==(const Backlink&, const Backlink&) = default;
};

// Paths ordered and compared component by component.
struct PathOrder {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const { return path_less(a, b); }
};

struct NoteLinkIndex {
  std::map<std::string, std::shared_ptr<const NoteDocument>, PathOrder> notes;
  std::map<std::string, std::vector<ResolvedLink>, PathOrder> links;
  std::map<std::string, std::vector<Backlink>, PathOrder> backlinks;
  bool links_truncated = false;
};

// At most 5,000 entries, 4,096 links a note, 8 KiB a link text and 8 MiB of accounted link
// text and resolved paths; a raised `cancel` ends the build at its next check.
std::expected<NoteLinkIndex, LinkIndexError> build_link_index(std::vector<NoteDocument> entries,
                                                              const std::atomic<bool>& cancel);

// The comparison key of a note name: format characters (Cf) left out, fully case-folded,
// canonically decomposed, combining marks left out. Invalid UTF-8 counts as U+FFFD.
std::string fold_name(std::string_view text);

}  // namespace halvo::notes_library
