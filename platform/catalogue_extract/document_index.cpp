/*
 * Turns one document file into the rows that search and links use. Extracted text is split into
 * front matter fields and body, the body is scanned for links and cut into chunks, and all of it
 * is stored in one transaction before links are matched to known objects. Two revision strings
 * steer the work: the metadata revision lets an unchanged document be skipped, and the content
 * revision decides whether its chunks are rewritten. The file's status is compared before and
 * after extraction, so that text is not stored under the revision of a different file state.
 */
#include "platform/catalogue_extract/document_index.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "foundation/unique_fd.h"
#include "foundation/utf8.h"
#include "platform/catalogue/content_schema.h"
#include "platform/catalogue/folding.h"

namespace halvo::catalogue::content {
namespace {

// The result is a view into the caller's text and lives no longer than it. The cast to unsigned
// char is needed because std::isspace is undefined for negative values, which UTF-8 bytes can be
// where char is signed.
std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Removes one matching pair of quotes and leaves backslashes inside as they are. A lone quote
// character stays, since the size test keeps it from counting as both ends.
std::string unquote(std::string_view s) {
  if (s.size() > 1 && ((s.front() == '"' && s.back() == '"') || (s.front() == '\'' && s.back() == '\'')))
    s = s.substr(1, s.size() - 2);
  return std::string(s);
}

// Takes off "\r\n" as well as "\n", so a "---" line is recognised in files with either line
// ending.
std::string_view without_line_end(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

// Items of "[a, "b,c", 'd']": quotes keep commas; in double quotes a backslash keeps the next
// character (and itself).
std::vector<std::string> bracket_items(std::string_view inner) {
  // Quotes stay on the items while splitting and come off only after trimming, so spaces inside
  // quotes survive. The input `a, "b,c", , 'd'` gives a, then b,c and then d; the empty item is
  // dropped.
  std::vector<std::string> items;
  std::string current;
  char quote = 0;
  for (std::size_t i = 0; i < inner.size(); ++i) {
    char c = inner[i];
    if (quote) {
      current.push_back(c);
      // Both characters are copied at once so that an escaped quote does not end the quoted part.
      // The backslash itself remains in the item.
      if (quote == '"' && c == '\\' && i + 1 < inner.size()) {
        current.push_back(inner[++i]);
        continue;
      }
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = c;
      current.push_back(c);
    } else if (c == ',') {
      items.push_back(current);
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  items.push_back(current);
  std::vector<std::string> out;
  for (auto& item : items) {
    std::string value = unquote(trim(item));
    if (!value.empty()) out.push_back(std::move(value));
  }
  return out;
}

// Works on the text alone, without looking at the disk or following symbolic links. The result
// starts with a slash and has no trailing one unless it is the root: "/a/./b//../c" becomes
// "/a/c". A ".." at the root is ignored.
std::string normalise(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i <= path.size()) {
    auto slash = path.find('/', i);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view part = path.substr(i, slash - i);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = slash + 1;
  }
  std::string out;
  for (auto part : parts) out += "/" + std::string(part);
  return out.empty() ? "/" : out;
}

std::string file_stem(std::string_view path) {
  auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  // A dot in first place is part of the name, so ".notes" stays whole, while "b.c.md" loses only
  // its last extension and gives "b.c".
  if (dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
  return std::string(name);
}

// The multiplication wraps modulo 2^64, which is well defined for unsigned values. Zero padding
// keeps the result at 16 digits, so two of them can be joined without a separator.
std::string fnv(std::string_view bytes, std::uint64_t start, std::uint64_t multiplier) {
  std::uint64_t h = start;
  for (unsigned char c : bytes) h = (h ^ c) * multiplier;
  return fmt::format("{:016x}", h);
}

// The digest covers only the start of the file, so size and modification time stand in for changes
// further on. Device and inode tell a replaced file from the old one, and the extractor tag makes
// the revision differ when that tag changes.
std::string revision_from(std::string_view digest, const struct stat& st, std::string_view path) {
  return fmt::format("{}:{}:{}:{}:{}:{}:{}", digest, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_dev,
                     st.st_ino, extractor_version_tag(path));
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// Reads up to `limit` bytes in pieces of at most 8,192 with the open file's status.
Result<std::pair<std::string, struct stat>> read_head(const std::string& path, std::size_t limit) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return fail(std::strerror(errno));
  // The status comes from the open descriptor, so it belongs to the file being read even if the
  // path is replaced meanwhile. It is taken before the first read, which lets a later comparison
  // reveal a write made during reading.
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(std::strerror(errno));
  std::string bytes;
  char piece[8192];
  while (bytes.size() < limit) {
    ssize_t n = ::read(fd.get(), piece, std::min(sizeof piece, limit - bytes.size()));
    // A read broken off by a signal has delivered nothing and is simply repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(std::strerror(errno));
    if (n == 0) break;
    bytes.append(piece, static_cast<std::size_t>(n));
  }
  return std::pair{std::move(bytes), st};
}

}  // namespace

// Two hashes with different start values and multipliers are joined, followed by the number of
// bytes hashed, at most kDigestBytes. Empty input leaves both start values as they are and gives
// "cbf29ce48422232584222325cbf29ce4:0".
std::string content_digest(std::string_view bytes) {
  bytes = bytes.substr(0, std::min(bytes.size(), kDigestBytes));
  return fnv(bytes, 0xCBF29CE484222325ull, 0x100000001B3ull) + fnv(bytes, 0x84222325CBF29CE4ull, 0x100000001B1ull) +
         ":" + std::to_string(bytes.size());
}

Result<std::string> validate_content_revision(const std::string& path) {
  auto [bytes, before] = HALVO_TRY(read_head(path, kDigestBytes));
  // The path is examined again after reading: a file renamed over it shows another inode, and a
  // write shows in size or time. lstat does not follow links, so a path that is itself a symbolic
  // link fails here.
  struct stat after {};
  if (::lstat(path.c_str(), &after) != 0 || !S_ISREG(after.st_mode) || !same_file(before, after))
    return fail("Source changed while validating its content revision");
  return revision_from(content_digest(bytes), before, path);
}

bool valid_journal_date(std::string_view d) {
  if (d.size() != 10 || d[4] != '-' || d[7] != '-') return false;
  // With all eight positions known to be digits, the std::stoi calls below cannot throw.
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (d[i] < '0' || d[i] > '9') return false;
  int year = std::stoi(std::string(d.substr(0, 4)));
  int month = std::stoi(std::string(d.substr(5, 2)));
  int day = std::stoi(std::string(d.substr(8, 2)));
  if (month < 1 || month > 12 || day < 1) return false;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // 2024-02-29 and 2000-02-29 pass, while 2023-02-29 and 1900-02-29 fail, as 1900 divides by 100
  // but not by 400.
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

// Defaults are set first and recognised keys then replace them. The title falls back to the file
// name; a "# " heading is used only when the text does not open with front matter. The body and
// base_offset are changed together, so that a position in the body plus base_offset is a position
// in `text`.
DocumentFields read_front_matter(std::string_view text, std::string_view path, const ContentScope& scope) {
  DocumentFields fields;
  fields.title = file_stem(path);
  if (fields.title.empty()) fields.title = "Document";
  fields.journal = scope.journal || scope.kind == "journal";
  std::size_t bom = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  std::string_view rest = text.substr(bom);
  std::vector<std::pair<std::string_view, std::size_t>> lines;  // line and its end offset in text
  for (std::size_t i = 0; i < rest.size();) {
    auto nl = rest.find('\n', i);
    std::size_t end = nl == std::string_view::npos ? rest.size() : nl + 1;
    // The end offset counts the byte order mark: after a 3-byte mark, a first line "---\n" ends at
    // 7.
    lines.emplace_back(rest.substr(i, end - i), bom + end);
    i = end;
  }
  fields.body = std::string(rest);
  fields.base_offset = bom;
  bool has_front = !lines.empty() && without_line_end(lines[0].first) == "---";
  if (has_front) {
    std::size_t close = 0;
    for (std::size_t i = 1; i < lines.size(); ++i)
      if (without_line_end(lines[i].first) == "---") {
        close = i;
        break;
      }
    std::size_t last = close ? close : lines.size();
    if (close) {
      // For "---\ntitle: A\n---\nHi" the lines end at 4, 13 and 17, so base_offset is 17 and the
      // body is "Hi".
      fields.base_offset = lines[close].second;
      fields.body = std::string(text.substr(fields.base_offset));
    }
    bool in_tag_list = false;
    for (std::size_t i = 1; i < last; ++i) {
      std::string_view line = without_line_end(lines[i].first);
      if (in_tag_list) {
        std::string_view item = line;
        while (!item.empty() && std::isspace(static_cast<unsigned char>(item.front()))) item.remove_prefix(1);
        if (item.starts_with("- ")) {
          std::string tag = unquote(trim(item.substr(2)));
          if (!tag.empty()) fields.tags.push_back(tag);
          continue;
        }
        // The line that ends the list is not consumed; it goes on to be read as a key below.
        in_tag_list = false;
      }
      // Only the first colon separates, so "title: a: b" gives the title "a: b".
      auto colon = line.find(':');
      if (colon == std::string_view::npos) continue;
      std::string_view key = trim(line.substr(0, colon));
      std::string value = unquote(trim(line.substr(colon + 1)));
      if (key == "title" || key == "name") {
        fields.title = value;
      } else if (key == "keyword") {
        fields.keyword = value;
      } else if (key == "enabled") {
        fields.enabled = ascii_lowercase(value) != "false";
      } else if (key == "type" || key == "kind") {
        if (value == "journal") fields.journal = true;
      } else if (key == "journal_date" || key == "journal-date") {
        fields.journal_date = valid_journal_date(value) ? std::optional(value) : std::nullopt;
      } else if (key == "date") {
        // A plain date only fills a gap, so a valid journal_date wins whichever of the two comes
        // first.
        if (!fields.journal_date) fields.journal_date = valid_journal_date(value) ? std::optional(value) : std::nullopt;
      } else if (key == "tags") {
        // The form is judged before quotes are removed: `[a, b]` is a list, but `"[a, b]"` is a
        // single tag containing the brackets.
        std::string_view raw = trim(line.substr(colon + 1));
        if (raw.empty()) {
          in_tag_list = true;
        } else if (raw.size() >= 2 && raw.front() == '[' && raw.back() == ']') {
          for (auto& tag : bracket_items(raw.substr(1, raw.size() - 2))) fields.tags.push_back(tag);
        } else if (!value.empty()) {
          fields.tags.push_back(value);
        }
      }
    }
  } else {
    for (auto& [line, end] : lines) {
      std::string_view l = without_line_end(line);
      if (l.starts_with("# ")) {
        fields.title = std::string(l.substr(2));
        break;
      }
    }
  }
  // Done last because the line that makes the document a journal may follow the date.
  if (!fields.journal) fields.journal_date.reset();
  return fields;
}

// Inline links are collected first and wiki links second, then both go through the same resolution
// to absolute paths. Nothing checks that a target exists, and repeated targets stay in the result;
// the caller's upsert merges them.
std::vector<std::string> find_links(std::string_view body, std::string_view document_path) {
  std::vector<std::string> targets;
  for (std::size_t at = 0;;) {
    auto open = body.find("](", at);
    if (open == std::string_view::npos) break;
    auto close = body.find(')', open + 2);
    if (close == std::string_view::npos) break;
    std::string_view inside = body.substr(open + 2, close - open - 2);
    std::size_t s = 0;
    while (s < inside.size() && std::isspace(static_cast<unsigned char>(inside[s]))) ++s;
    // Only the first word is the target, so `](b.md "Title")` gives b.md.
    std::size_t e = s;
    while (e < inside.size() && !std::isspace(static_cast<unsigned char>(inside[e]))) ++e;
    if (e > s) targets.emplace_back(inside.substr(s, e - s));
    at = close + 1;
  }
  for (std::size_t at = 0;;) {
    auto open = body.find("[[", at);
    if (open == std::string_view::npos) break;
    auto close = body.find("]]", open + 2);
    if (close == std::string_view::npos) break;
    std::string_view inside = body.substr(open + 2, close - open - 2);
    // "[[Plan|our plan]]" keeps "Plan"; without a bar, find returns npos and the whole text
    // remains.
    inside = inside.substr(0, inside.find('|'));
    // An empty wiki target would name the folder's own ".md"; it is dropped.
    if (!trim(inside).empty()) targets.emplace_back(trim(inside));
    at = close + 2;
  }
  std::string folder(document_path.substr(0, document_path.rfind('/') == std::string_view::npos ? 0 : document_path.rfind('/')));
  std::vector<std::string> out;
  for (std::string target : targets) {
    if (target.find("://") != std::string::npos || target.starts_with("#")) continue;
    target = std::string(trim(target.substr(0, target.find('#'))));
    if (target.empty()) continue;
    std::string joined = target.starts_with("/") ? target : folder + "/" + target;
    std::string_view last = std::string_view(joined).substr(joined.rfind('/') + 1);
    // A last part without a dot, or with just a leading one, gets ".md". From "/docs/a.md", the
    // target "../x/Plan" is joined to "/docs/../x/Plan.md" and normalised to "/x/Plan.md".
    if (last.find('.') == std::string_view::npos || last.rfind('.') == 0) joined += ".md";
    out.push_back(normalise(joined));
  }
  return out;
}

// The ranges are half-open and follow on without gap or overlap, so joined together they give back
// the body. A chunk ends at whichever comes first, kChunkCharacters or kChunkBytes. An empty body
// gives no chunks, which the caller handles itself.
std::vector<Chunk> chunk_body(std::string_view body) {
  std::vector<Chunk> chunks;
  std::size_t start = 0;
  while (start < body.size()) {
    std::size_t end = start, characters = 0;
    while (end < body.size() && characters < kChunkCharacters) {
      // Steps over a whole UTF-8 character, as bytes of the form 10xxxxxx continue the one before.
      // For "é", stored as C3 A9, `next` moves by 2, so a chunk does not end inside it.
      std::size_t next = end + 1;
      while (next < body.size() && (static_cast<unsigned char>(body[next]) & 0xC0) == 0x80) ++next;
      if (next - start > kChunkBytes) break;
      end = next;
      ++characters;
    }
    if (end == start) end = std::min(body.size(), start + kChunkBytes);  // never stall
    chunks.push_back({start, end});
    start = end;
  }
  return chunks;
}

// Swaps the stored text for a status in one transaction. An existing row keeps its title and
// revisions, but since its status is no longer "ready" the unchanged test in extract_document_text
// does not match it and the document is tried again. An unknown object id selects no row, so no
// record is inserted.
Status write_failure_record(Connection& db, std::int64_t object_id, const std::string& status) {
  HALVO_TRY_STATUS(db.exec_batch("BEGIN"));
  auto work = [&]() -> Status {
    HALVO_TRY_STATUS(db.run("DELETE FROM chunks WHERE object_id=?1", {object_id}));
    // The folded body goes too, or substring search would still find the old text.
    HALVO_TRY_STATUS(db.run(
        "INSERT INTO content_revisions(object_id,revision,metadata_revision,title,body,status) SELECT "
        "id,'',revision,name,'',?1 FROM objects WHERE id=?2 ON CONFLICT(object_id) DO UPDATE SET "
        "status=excluded.status,body='',body_folded=''",
        {status, object_id}));
    return db.exec_batch("COMMIT");
  };
  Status done = work();
  // SQLite ends the transaction by itself on some errors, and a ROLLBACK would then fail;
  // autocommit being off shows that one is still open. The first error is already held in `done`
  // and is what the caller gets.
  if (!done && !sqlite3_get_autocommit(db.handle())) (void)db.exec_batch("ROLLBACK");
  return done;
}

// A path that is not a regular file, or a document whose metadata revision is already stored as
// "ready", returns success without extraction. A failed extraction is recorded as a status,
// whereas cancellation or a file that changed meanwhile returns an error and leaves the stored
// text alone.
Status extract_document_text(Connection& db, std::int64_t object_id, const std::string& path,
                             const ContentScope& scope, const std::atomic<bool>* cancel) {
  if (cancel && cancel->load()) return fail(kCancelled);
  HALVO_TRY_STATUS(ensure_content_schema(db));
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return fail(path + ": " + std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return {};
  auto object_revision = HALVO_TRY(db.query("SELECT revision FROM objects WHERE id=?1", {object_id}));
  std::string revision_text =
      object_revision.empty() ? std::string() : std::get<std::string>(object_revision[0][0]);
  // Path and scope go into this value along with the file's identity and the object's revision, so
  // it can call for a new pass even when the bytes are the same.
  std::string metadata = metadata_revision(revision_text, st.st_dev, st.st_ino, path, scope);
  auto stored = HALVO_TRY(
      db.query("SELECT metadata_revision FROM content_revisions WHERE object_id=?1 AND status='ready'", {object_id}));
  if (!stored.empty() && std::get<std::string>(stored[0][0]) == metadata) return {};

  auto extracted = HALVO_TRY(extract_text(path, cancel));
  if (auto* failure = std::get_if<ExtractionFailure>(&extracted)) return write_failure_record(db, object_id, failure->status);
  auto& text = std::get<ExtractedText>(extracted);
  // The head is read after the extraction and compared with `st`, taken before it, so the two
  // enclose the time in which the text was read. validate_content_revision then reads once more to
  // confirm the revision.
  auto head = read_head(path, kDigestBytes);
  if (!head) return write_failure_record(db, object_id, "read-error: " + head.error().message);
  std::string revision = revision_from(content_digest(head->first), head->second, path);
  auto current = validate_content_revision(path);
  if (!current || *current != revision || !same_file(head->second, st))
    return fail("Source changed during extraction; awaiting the next file event");
  if (cancel && cancel->load()) return fail(kCancelled);

  DocumentFields fields = read_front_matter(text.text, path, scope);
  std::vector<std::string> links = find_links(fields.body, path);
  HALVO_TRY_STATUS(db.exec_batch("BEGIN"));
  auto work = [&]() -> Status {
    // The scope may have been disabled while the text was extracted. Asking inside the transaction
    // ties the answer to the same database state as the writes that follow.
    auto scoped = HALVO_TRY(db.query_int(
        "SELECT EXISTS(SELECT 1 FROM content_scopes WHERE root=?1 AND kind=?2 AND journal=?3 AND enabled=1)",
        {scope.root, scope.kind, std::int64_t{scope.journal}}));
    if (scoped.value_or(0) == 0) return fail("Content scope was revoked during extraction");
    // A stored row that is not "ready" counts as changed: its failure record removed the chunks.
    auto previous = HALVO_TRY(db.query("SELECT revision,status FROM content_revisions WHERE object_id=?1", {object_id}));
    // With an unchanged revision the chunks are kept, while title, tags, facet and links are still
    // rewritten, since scope or path may be what changed.
    bool write_chunks = previous.empty() || std::get<std::string>(previous[0][0]) != revision ||
                        std::get<std::string>(previous[0][1]) != "ready";
    if (write_chunks) HALVO_TRY_STATUS(db.run("DELETE FROM chunks WHERE object_id=?1", {object_id}));
    // Clearing first drops tags that the document no longer names. Tags of any other provenance
    // are left in place.
    HALVO_TRY_STATUS(db.run(
        "DELETE FROM object_tags WHERE object_id=?1 AND tag_id IN(SELECT id FROM tags WHERE provenance='frontmatter')",
        {object_id}));
    HALVO_TRY_STATUS(db.run("DELETE FROM facets WHERE object_id=?1 AND facet IN('journal','note','snippet')", {object_id}));
    HALVO_TRY_STATUS(db.run("INSERT OR IGNORE INTO facets(object_id,facet) VALUES(?1,?2)",
                            {object_id, fields.journal ? std::string("journal") : scope.kind}));
    HALVO_TRY_STATUS(db.run("UPDATE objects SET journal_date=?1 WHERE id=?2",
                            {fields.journal_date ? SqlValue{*fields.journal_date} : SqlValue{}, object_id}));
    for (const auto& tag : fields.tags) {
      HALVO_TRY_STATUS(db.run("INSERT OR IGNORE INTO tags(name,provenance) VALUES(?1,'frontmatter')", {tag}));
      // The id is looked up by name because the insert above adds nothing when the tag already
      // exists.
      HALVO_TRY_STATUS(db.run(
          "INSERT OR IGNORE INTO object_tags(object_id,tag_id) SELECT ?1,id FROM tags WHERE name=?2 AND "
          "provenance='frontmatter'",
          {object_id, tag}));
    }
    // The folded title and body are bound last, as ?9 and ?10, though their columns come earlier;
    // a new parameter must keep to this numbering.
    HALVO_TRY_STATUS(db.run(
        "INSERT INTO content_revisions(object_id,revision,metadata_revision,title,title_folded,body,body_folded,status,"
        "truncated,keyword,enabled) VALUES(?1,?2,?3,?4,?9,?5,?10,'ready',?6,?7,?8) ON CONFLICT(object_id) DO UPDATE SET "
        "revision=excluded.revision,metadata_revision=excluded.metadata_revision,title=excluded.title,"
        "title_folded=excluded.title_folded,body=excluded.body,body_folded=excluded.body_folded,status=excluded.status,"
        "truncated=excluded.truncated,keyword=excluded.keyword,enabled=excluded.enabled",
        {object_id, revision, metadata, fields.title, fields.body, std::int64_t{text.truncated}, fields.keyword,
         std::int64_t{fields.enabled}, fold_text(fields.title), fold_text(fields.body)}));
    if (write_chunks) {
      auto base = static_cast<std::int64_t>(fields.base_offset);
      // chunk_body yields nothing here, so one empty chunk is written at the base offset and the
      // object still has a chunk row for this revision.
      if (fields.body.empty()) {
        HALVO_TRY_STATUS(db.run(
            "INSERT INTO chunks(object_id,revision,ordinal,start_byte,end_byte,text,offset_basis) "
            "VALUES(?1,?2,0,?3,?3,'',?4)",
            {object_id, revision, base, text.offset_basis}));
      } else {
        std::int64_t ordinal = 0;
        // Adding the base turns body positions into positions in the extracted text: with a base
        // of 17, the chunk 0 to 2 is stored as 17 to 19.
        for (auto chunk : chunk_body(fields.body))
          HALVO_TRY_STATUS(db.run(
              "INSERT INTO chunks(object_id,revision,ordinal,start_byte,end_byte,text,offset_basis) "
              "VALUES(?1,?2,?3,?4,?5,?6,?7)",
              {object_id, revision, ordinal++, base + static_cast<std::int64_t>(chunk.start),
               base + static_cast<std::int64_t>(chunk.end), fields.body.substr(chunk.start, chunk.end - chunk.start),
               text.offset_basis}));
      }
    }
    for (const auto& target : links)
      HALVO_TRY_STATUS(db.run(
          "INSERT INTO source_links(object_id,target_path,revision) VALUES(?1,?2,?3) ON "
          "CONFLICT(object_id,target_path) DO UPDATE SET revision=excluded.revision",
          {object_id, target, revision}));
    // Links still present were just stamped with the current revision, so any row carrying another
    // one belongs to a link that has left the document.
    HALVO_TRY_STATUS(db.run("DELETE FROM source_links WHERE object_id=?1 AND revision!=?2", {object_id, revision}));
    return db.exec_batch("COMMIT");
  };
  Status done = work();
  if (!done) {
    if (!sqlite3_get_autocommit(db.handle())) (void)db.exec_batch("ROLLBACK");
    return done;
  }
  // These run after the commit, each on its own, and their order matters. First this document's
  // links find their targets, then waiting links of other documents are pointed at this one.
  // Relationships without a link behind them are removed next, and the last statement adds those
  // for the targets just filled in.
  for (const char* sql :
       {"UPDATE source_links SET target_object=(SELECT l.object_id FROM locations l JOIN objects o ON o.id=l.object_id "
        "WHERE l.path=source_links.target_path AND l.active=1 AND o.deleted=0 LIMIT 1) WHERE object_id=?1 AND "
        "target_object IS NULL",
        "UPDATE source_links SET target_object=?1 WHERE target_object IS NULL AND target_path IN(SELECT path FROM "
        "locations WHERE object_id=?1 AND active=1)",
        "DELETE FROM relationships WHERE source_object=?1 AND provenance='source' AND NOT EXISTS(SELECT 1 FROM "
        "source_links sl WHERE sl.object_id=?1 AND sl.target_object=relationships.target_object)",
        "INSERT OR IGNORE INTO relationships(source_object,target_object,kind,provenance) SELECT object_id,target_object,"
        "'references_document','source' FROM source_links WHERE target_object IS NOT NULL AND (object_id=?1 OR "
        "target_object=?1)"})
    HALVO_TRY_STATUS(db.run(sql, {object_id}));
  return {};
}

}  // namespace halvo::catalogue::content
