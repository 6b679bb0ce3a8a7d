#pragma once
// What the catalogue records of one document once its text is known: the content revision,
// front-matter metadata, links and chunks; or a failure record when it gave no text.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/result.h"
#include "platform/catalogue/sqlite.h"
#include "platform/catalogue_extract/extract.h"

namespace halvo::catalogue::content {

inline constexpr std::size_t kChunkCharacters = 400;
inline constexpr std::size_t kChunkBytes = 1600;
inline constexpr std::size_t kDigestBytes = 2'097'152;

// "{fnv}:{swapped fnv}:{bytes hashed}" over the first 2 MiB.
std::string content_digest(std::string_view bytes);
// The content revision of the file as it is now.
Result<std::string> validate_content_revision(const std::string& path);

struct DocumentFields {
  std::string title;
  std::string keyword;
  bool enabled = true;
  bool journal = false;
  std::optional<std::string> journal_date;
  std::vector<std::string> tags;
  std::string body;
  std::size_t base_offset = 0;  // of the body in the text
};
DocumentFields read_front_matter(std::string_view text, std::string_view path, const ContentScope& scope);
bool valid_journal_date(std::string_view date);
// Link targets of the body as absolute paths, Markdown links first.
std::vector<std::string> find_links(std::string_view body, std::string_view document_path);
struct Chunk {
  std::size_t start = 0, end = 0;  // bytes in the body
};
std::vector<Chunk> chunk_body(std::string_view body);

// Writes the failure record: no chunks, an empty body and folded body, the status.
Status write_failure_record(Connection& db, std::int64_t object_id, const std::string& status);

// The whole step for one document: unchanged ones cost one metadata read and two queries;
// failures of the document are recorded and return nothing; the error is the failure text
// the content refresh reports (a cancellation, a changed source, a database error).
Status extract_document_text(Connection& db, std::int64_t object_id, const std::string& path,
                             const ContentScope& scope, const std::atomic<bool>* cancel);

}  // namespace halvo::catalogue::content
