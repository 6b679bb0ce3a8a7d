#pragma once
// Turns one admitted Markdown file of the notes library into its record: title, snippet keyword,
// whether a snippet is enabled, and the note-to-note links of the body. And the tag rules.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvo::notes_library {

inline constexpr std::size_t kMaxNoteBytes = 2'097'152;
inline constexpr std::size_t kMaxLinkDestinationBytes = 8192;
inline constexpr std::size_t kMaxLinkLabelBytes = 8192;
inline constexpr std::size_t kMaxLinksPerNote = 4096;
inline constexpr std::size_t kDigestHexDigits = 64;

struct NoteLink {
  std::string target;
  std::optional<std::string> anchor;
  std::optional<std::string> label;
  bool is_image = false;
  bool is_wiki = false;
  friend bool operator==(const NoteLink&, const NoteLink&) = default;
};

struct ModificationStamp {
  std::uint64_t seconds = 0;
  std::uint32_t nanoseconds = 0;
  friend bool operator==(const ModificationStamp&, const ModificationStamp&) = default;
};

struct NoteRecord {
  std::string path;
  std::string root;
  std::string title;
  std::string keyword;
  std::vector<NoteLink> links;
  ModificationStamp modified;
  bool is_snippet = false;
  bool links_truncated = false;
};

struct ReadOutcome {
  enum class Kind : std::uint8_t { admitted, excluded, not_admitted };
  Kind kind = Kind::not_admitted;
  std::optional<NoteRecord> note;  // present when admitted
};

bool admits_note_file(std::string_view path, std::string_view root, std::size_t content_bytes, std::string_view digest);

ReadOutcome read_note(std::string_view path, std::string_view root, std::string_view content, std::string_view digest,
                      ModificationStamp modified, bool is_snippet);

std::optional<std::string> tag_value(std::string_view raw);
std::string strip_comment(std::string_view value);
bool is_valid_tag(std::string_view tag);
bool is_tag_character(char32_t c);

}  // namespace halvo::notes_library
