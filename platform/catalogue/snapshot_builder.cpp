#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <unordered_set>

#include <fmt/format.h>
#include <zlib.h>

#include "platform/catalogue/catalogue_file.h"
#include "foundation/private_file.h"
#include "foundation/utf8.h"
#include "platform/catalogue/folding.h"
#include "platform/catalogue/snapshot.h"

namespace halvo::catalogue::snapshot {
namespace {

std::string_view trimmed(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

// Last component (empty when none) and parent (none for "/" and the empty path).
std::string_view last_component(std::string_view raw) {
  std::string_view path = trimmed(raw);
  if (path == "/" || path.empty()) return {};
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}
std::optional<std::string_view> parent_of(std::string_view raw) {
  std::string_view path = trimmed(raw);
  if (path == "/" || path.empty()) return std::nullopt;
  auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return std::string_view();
  if (slash == 0) return path.substr(0, 1);
  return path.substr(0, slash);
}

// The journal date's digits as one number ("2024-05-06" gives 20240506); 0 when it is not
// all digits and dashes or does not fit 32 bits.
std::uint32_t journal_number(std::string_view date) {
  std::string digits;
  for (char c : date)
    if (c != '-') digits.push_back(c);
  std::string_view d = digits;
  if (d.starts_with("+")) d.remove_prefix(1);
  if (d.empty()) return 0;
  std::uint64_t n = 0;
  for (char c : d) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + (c - '0');
    if (n > 0xFFFFFFFFull) return 0;
  }
  return static_cast<std::uint32_t>(n);
}

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

std::size_t chars_in(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text) n += !is_continuation(c);
  return n;
}

struct Block {
  std::uint32_t prefix = 0, suffix = 0, min_middle = 0, max_middle = 0;
  TrigramSet trigrams{};
  std::uint64_t row_mask = 0;
  AsciiSet middle{0, 0}, word_starts{0, 0};
  std::uint64_t name_only = 0;
};

Status summarise_block(const std::vector<std::string_view>& folded, Block& block) {
  std::size_t p = folded[0].size();
  for (auto& f : folded) {
    std::size_t k = 0;
    while (k < p && k < f.size() && f[k] == folded[0][k]) ++k;
    p = k;
  }
  while (p > 0 && p < folded[0].size() && is_continuation(folded[0][p])) --p;
  std::size_t s = SIZE_MAX;
  for (auto& f : folded) s = std::min(s, f.size() - p);
  for (auto& f : folded) {
    std::size_t k = 0;
    while (k < s && f[f.size() - 1 - k] == folded[0][folded[0].size() - 1 - k]) ++k;
    s = k;
  }
  while (s > 0 && is_continuation(folded[0][folded[0].size() - s])) --s;
  if (p >= 0x100000000ull) return fail("Snapshot prefix overflow");
  if (s >= 0x100000000ull) return fail("Snapshot suffix overflow");
  std::size_t min_middle = SIZE_MAX, max_middle = 0;
  for (auto& f : folded) {
    std::string_view middle = f.substr(p, f.size() - p - s);
    std::size_t length = chars_in(middle);
    if (length >= 0x100000000ull) return fail("Snapshot middle overflow");
    min_middle = std::min(min_middle, length);
    max_middle = std::max(max_middle, length);
    AsciiSet set = ascii_set(middle);
    block.middle[0] |= set[0];
    block.middle[1] |= set[1];
    AsciiSet starts = word_start_set(f, false);
    block.word_starts[0] |= starts[0];
    block.word_starts[1] |= starts[1];
  }
  block.prefix = static_cast<std::uint32_t>(p);
  block.suffix = static_cast<std::uint32_t>(s);
  block.min_middle = static_cast<std::uint32_t>(min_middle);
  block.max_middle = static_cast<std::uint32_t>(max_middle);
  std::string_view first = folded[0];
  block.name_only = character_mask(first.substr(0, p)) | character_mask(first.substr(first.size() - s)) |
                    set_hash(block.middle);
  return {};
}

// Text kept for the whole build in chunks that never move, so views into it stay valid.
class TextArena {
 public:
  std::string_view keep(std::string_view text) {
    if (text.empty()) return {};
    if (chunks_.empty() || used_ + text.size() > chunk_size_) {
      std::size_t size = std::max(kChunkBytes, text.size());
      chunks_.push_back(std::make_unique<char[]>(size));
      chunk_size_ = size;
      used_ = 0;
    }
    char* at = chunks_.back().get() + used_;
    std::memcpy(at, text.data(), text.size());
    used_ += text.size();
    return {at, text.size()};
  }

 private:
  static constexpr std::size_t kChunkBytes = 1u << 20;
  std::vector<std::unique_ptr<char[]>> chunks_;
  std::size_t chunk_size_ = 0, used_ = 0;
};

// Ids of distinct texts in one open-addressed table: each slot holds 32 bits of the text's
// hash and the id plus one (0 for an empty slot); the texts themselves stay with the caller.
class TextIndex {
 public:
  // The id of the text equal to `text`, or none; `text_of(id)` gives a stored text.
  template <typename TextOf>
  std::optional<std::uint32_t> find(std::string_view text, std::uint64_t hash, const TextOf& text_of) const {
    if (slots_.empty()) return std::nullopt;
    std::uint64_t mask = slots_.size() - 1;
    auto tag = static_cast<std::uint32_t>(hash >> 32);
    for (std::uint64_t at = hash & mask;; at = (at + 1) & mask) {
      std::uint64_t slot = slots_[at];
      if (slot == 0) return std::nullopt;
      auto id = static_cast<std::uint32_t>(slot) - 1;
      if (static_cast<std::uint32_t>(slot >> 32) == tag && text_of(id) == text) return id;
    }
  }
  void insert(std::uint64_t hash, std::uint32_t id) {
    if ((count_ + 1) * 2 > slots_.size()) grow();
    place(hash, id);
    ++count_;
  }
  static std::uint64_t hash(std::string_view text) {
    // FNV-1a, then mixed so that the low bits (the slot) and high bits (the tag) both vary.
    std::uint64_t h = 0xCBF29CE484222325ull;
    for (unsigned char c : text) h = (h ^ c) * 0x100000001B3ull;
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    return h ^ (h >> 33);
  }

 private:
  void place(std::uint64_t hash, std::uint32_t id) {
    std::uint64_t mask = slots_.size() - 1;
    std::uint64_t at = hash & mask;
    while (slots_[at] != 0) at = (at + 1) & mask;
    slots_[at] = (hash >> 32 << 32) | (std::uint64_t{id} + 1);
    hashes_.resize(std::max<std::size_t>(hashes_.size(), id + 1));
    hashes_[id] = hash;
  }
  void grow() {
    std::vector<std::uint64_t> old = std::move(slots_);
    slots_.assign(std::max<std::size_t>(1024, old.size() * 2), 0);
    for (std::uint64_t slot : old)
      if (slot != 0) {
        auto id = static_cast<std::uint32_t>(slot) - 1;
        place(hashes_[id], id);
      }
  }
  std::vector<std::uint64_t> slots_;
  std::vector<std::uint64_t> hashes_;  // by id, to move entries when the table grows
  std::size_t count_ = 0;
};

struct NameEntry {
  std::string_view text, folded;
  std::uint64_t mask;
};
struct DirEntry {
  std::string_view path, component, component_folded;
  std::uint64_t mask;
  std::uint32_t parent;
  AsciiSet pairs;
  TrigramSet trigrams;
};
struct LocationRow {
  std::uint64_t order;  // the row's place: name rank, then directory rank
  std::int64_t object_id;
  std::uint32_t source_id, name, dir, flags;
  std::int64_t modified_at;
  std::uint64_t digits;
};

// One active location as the source statements give it.
struct SourceRow {
  std::string path;  // owned when rows are gathered; see SourceView for the streaming walk
  std::int64_t object_id = 0, source_id = 0, is_directory = 0, modified_at = 0, is_app = 0;
  std::optional<std::string> journal_date;
};

std::string column_text(sqlite3_stmt* stmt, int c) {
  return std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, c)), sqlite3_column_bytes(stmt, c));
}

// The names and the directory tree of the snapshot, built from locations arriving in path
// order: each distinct name once, each directory once with its ancestors before it.
class NamesAssembly {
 public:
  Status add(const SourceRow& row) {
    if (have_previous_ && previous_path_ == row.path) return {};  // a path is one location
    have_previous_ = true;
    previous_path_.assign(row.path);
    std::uint32_t name = intern_name(last_component(row.path));
    std::string_view directory = parent_of(row.path).value_or(std::string_view());
    if (!have_directory_ || previous_directory_ != directory) {
      have_directory_ = true;
      previous_directory_.assign(directory);
      // The chain from the directory up to its topmost ancestor, inserted top down.
      chain_.clear();
      chain_.push_back(directory);
      for (auto up = parent_of(directory); up; up = parent_of(*up)) chain_.push_back(*up);
      std::uint32_t parent = kNoParent;
      for (auto it = chain_.rbegin(); it != chain_.rend(); ++it) parent = intern_directory(*it, parent);
      current_directory_ = parent;
    }
    if (row.source_id < 0 || row.source_id > 0xFFFFFFFFll) return fail("Filename snapshot exceeds supported row capacity");
    std::uint32_t flags = (row.journal_date ? journal_number(*row.journal_date) : 0) * 2u;
    if (row.is_directory != 0) flags |= 1u;
    if (row.is_app != 0) flags |= 0x80000000u;
    std::uint64_t digits = is_valid_utf8(row.path) ? digit_histogram(row.path) : 0;
    locations.push_back({0, row.object_id, static_cast<std::uint32_t>(row.source_id), name, current_directory_, flags,
                         row.modified_at, digits});
    return {};
  }

  std::vector<NameEntry> names;
  std::vector<DirEntry> directories;
  std::vector<LocationRow> locations;

  // Once every location is in, the lookup tables are dropped (the texts stay).
  void finish() {
    name_ids_ = TextIndex();
    directory_ids_ = TextIndex();
  }

 private:
  std::uint32_t intern_name(std::string_view name) {
    std::uint64_t hash = TextIndex::hash(name);
    if (auto found = name_ids_.find(name, hash, [&](std::uint32_t id) { return names[id].text; })) return *found;
    std::string folded = fold_text(name);
    std::string_view kept = arena_.keep(name);
    std::string_view kept_folded = folded == name ? kept : arena_.keep(folded);
    auto id = static_cast<std::uint32_t>(names.size());
    names.push_back({kept, kept_folded, character_mask(folded)});
    name_ids_.insert(hash, id);
    return id;
  }

  // The directory's id; `parent` is used only when it is new (the first insertion wins).
  std::uint32_t intern_directory(std::string_view path, std::uint32_t parent) {
    std::uint64_t hash = TextIndex::hash(path);
    if (auto found = directory_ids_.find(path, hash, [&](std::uint32_t id) { return directories[id].path; }))
      return *found;
    std::string_view component = last_component(path);
    if (component.empty()) component = path;
    std::string folded_path = fold_text(path);
    std::string folded_component = fold_text(component);
    std::string_view kept_path = arena_.keep(path);
    std::string_view kept_component = kept_path.ends_with(component)
                                          ? kept_path.substr(kept_path.size() - component.size())
                                          : arena_.keep(component);
    std::string_view kept_folded = folded_component == component ? kept_component : arena_.keep(folded_component);
    auto id = static_cast<std::uint32_t>(directories.size());
    directories.push_back({kept_path, kept_component, kept_folded, character_mask(folded_path), parent,
                           digit_pair_set(folded_path), trigram_set(folded_path)});
    directory_ids_.insert(hash, id);
    return id;
  }

  TextArena arena_;
  TextIndex name_ids_, directory_ids_;
  std::string previous_path_, previous_directory_;
  bool have_previous_ = false, have_directory_ = false;
  std::vector<std::string_view> chain_;
  std::uint32_t current_directory_ = kNoParent;
};

// The snapshot file written through a 64 KiB buffer, with the CRC-32 of everything except
// bytes 40..47 (the checksum's own place) kept as it goes.
class SnapshotWriter {
 public:
  explicit SnapshotWriter(int fd) : fd_(fd) { buffer_.reserve(kBufferBytes); }
  void u32(std::uint32_t v) {
    char b[4];
    for (int i = 0; i < 4; ++i) b[i] = static_cast<char>(v >> (8 * i));
    bytes({b, 4});
  }
  void u64(std::uint64_t v) {
    char b[8];
    for (int i = 0; i < 8; ++i) b[i] = static_cast<char>(v >> (8 * i));
    bytes({b, 8});
  }
  void bytes(std::string_view data) {
    if (!status_ || data.empty()) return;
    if (buffer_.size() + data.size() > kBufferBytes) flush();
    if (data.size() >= kBufferBytes) {
      checksum(data);
      write_out(data);
    } else {
      buffer_.append(data);
    }
  }
  Status finish() {
    flush();
    return status_;
  }
  std::uint64_t offset() const { return offset_; }
  std::uint32_t crc() const { return static_cast<std::uint32_t>(crc_); }

 private:
  static constexpr std::size_t kBufferBytes = 64 * 1024;
  void flush() {
    checksum(buffer_);
    write_out(buffer_);
    buffer_.clear();
  }
  // The checksum skips file bytes 40..47; crc32 with a null buffer restarts, so empty
  // pieces are never passed.
  void checksum(std::string_view data) {
    if (data.empty()) return;
    std::uint64_t begin = offset_, end = offset_ + data.size();
    if (begin < 40)
      crc_ = crc32(crc_, reinterpret_cast<const Bytef*>(data.data()),
                   static_cast<uInt>(std::min<std::uint64_t>(end, 40) - begin));
    if (end > 48) {
      std::uint64_t from = std::max<std::uint64_t>(begin, 48);
      crc_ = crc32(crc_, reinterpret_cast<const Bytef*>(data.data() + (from - begin)), static_cast<uInt>(end - from));
    }
    offset_ = end;
  }
  void write_out(std::string_view data) {
    if (status_ && !data.empty()) status_ = write_all(fd_, data);
  }
  int fd_;
  std::string buffer_;
  std::uint64_t offset_ = 0;
  uLong crc_ = crc32(0L, Z_NULL, 0);
  Status status_;
};

// The ids 0..count-1 ordered by key(id) byte-wise, then by tie(id).
template <typename Key, typename Tie>
std::vector<std::uint32_t> sorted_ids(std::size_t count, const Key& key, const Tie& tie) {
  struct Entry {
    std::uint64_t high, low;  // the first sixteen key bytes
    std::uint32_t id;
  };
  std::vector<Entry> entries(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    std::string_view k = key(i);
    std::uint64_t words[2] = {0, 0};
    for (std::size_t b = 0; b < 16; ++b)
      words[b / 8] = (words[b / 8] << 8) | (b < k.size() ? static_cast<unsigned char>(k[b]) : 0u);
    entries[i] = {words[0], words[1], i};
  }
  std::sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
    if (a.high != b.high) return a.high < b.high;
    if (a.low != b.low) return a.low < b.low;
    int c = key(a.id).compare(key(b.id));
    if (c != 0) return c < 0;
    return tie(a.id) < tie(b.id);
  });
  std::vector<std::uint32_t> ids(count);
  for (std::size_t i = 0; i < count; ++i) ids[i] = entries[i].id;
  return ids;
}

Result<int> open_artifact(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail(os_error(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail("Catalogue artifact is not a regular file");
  }
  ::fchmod(fd, 0600);
  return fd;
}

// Reads the locations in path order and assembles names, directories and rows in memory.
// The Part's temporary tables cost one SQL statement per row and per directory, which made
// the build several times slower than updatedb; the file written is the same byte for byte.
Result<BuildResult> build_in_transaction(Connection& db, const std::string& temporary, std::uint64_t generation,
                                         const std::optional<std::vector<std::string>>& scope, bool durable) {
  BuildResult result;
  result.names_event_revision =
      HALVO_TRY(db.query_int("SELECT revision FROM catalogue_revisions WHERE domain='names-event'")).value_or(0);
  NamesAssembly assembly;
  // The rows are those of the statement "SELECT l.path,o.id,(source),o.is_directory,
  // o.modified_at,o.journal_date,(is app) FROM locations l JOIN objects o ... WHERE l.active=1
  // AND o.deleted=0 AND EXISTS(an enabled covering source)", whose three correlated subqueries
  // per row (one with its own sort) took most of the build. The same answer comes from two
  // scans in path order merged here and one read of the application facets: a location's
  // source is its enabled covering source with names enabled first, then the lowest id.
  std::unordered_set<std::int64_t> applications;
  {
    auto facets = HALVO_TRY(Statement::prepare(db, "SELECT object_id FROM facets WHERE facet='app'"));
    HALVO_TRY_STATUS(facets.each_row({}, [&](sqlite3_stmt* stmt) {
      applications.insert(sqlite3_column_int64(stmt, 0));
      return Status{};
    }));
  }
  const std::string range = " AND (l.path=?1 OR (l.path>=?2 AND l.path<?3))";
  std::string locations_sql =
      "SELECT l.path,o.id,o.is_directory,o.modified_at,o.journal_date FROM locations l JOIN objects o ON "
      "o.id=l.object_id WHERE l.active=1 AND o.deleted=0";
  std::string sources_sql =
      "SELECT l.path,l.source_id,s.names_enabled FROM location_sources l JOIN source_state s ON s.id=l.source_id "
      "WHERE s.enabled=1";
  auto walk = [&](const std::string* scope_path, const std::function<Status(SourceRow&)>& emit) -> Status {
    std::vector<SqlValue> params;
    std::string where;
    if (scope_path) {
      where = range;
      params = {*scope_path, *scope_path + "/", *scope_path + "0"};
    }
    auto rows = HALVO_TRY(Statement::prepare(db, locations_sql + where + " ORDER BY l.path"));
    auto covers = HALVO_TRY(Statement::prepare(db, sources_sql + where + " ORDER BY l.path"));
    // The covering-source scan runs one step behind a cursor; each location takes the
    // sources of its own path from it.
    std::optional<std::string> cover_path;
    std::int64_t cover_source = 0, cover_names = 0;
    bool covers_done = false;
    HALVO_TRY_STATUS(covers.bind(params));
    auto next_cover = [&]() -> Status {
      int rc = sqlite3_step(covers.handle());
      if (rc == SQLITE_DONE) {
        covers_done = true;
        return {};
      }
      if (rc != SQLITE_ROW) return fail(sqlite_error(db.handle()));
      cover_path = column_text(covers.handle(), 0);
      cover_source = sqlite3_column_int64(covers.handle(), 1);
      cover_names = sqlite3_column_int64(covers.handle(), 2);
      return {};
    };
    HALVO_TRY_STATUS(next_cover());
    SourceRow row;  // reused, so its path keeps its capacity
    return rows.each_row(params, [&](sqlite3_stmt* stmt) -> Status {
      row.path.assign(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), sqlite3_column_bytes(stmt, 0));
      row.journal_date.reset();
      while (!covers_done && *cover_path < row.path) HALVO_TRY_STATUS(next_cover());
      std::optional<std::pair<std::int64_t, std::int64_t>> best;  // (names enabled, source id)
      while (!covers_done && *cover_path == row.path) {
        if (!best || cover_names > best->first || (cover_names == best->first && cover_source < best->second))
          best = std::pair{cover_names, cover_source};
        HALVO_TRY_STATUS(next_cover());
      }
      if (!best) return {};  // no enabled source covers it
      row.object_id = sqlite3_column_int64(stmt, 1);
      row.source_id = best->second;
      row.is_directory = sqlite3_column_int64(stmt, 2);
      row.modified_at = sqlite3_column_int64(stmt, 3);
      if (sqlite3_column_type(stmt, 4) == SQLITE_TEXT) row.journal_date = column_text(stmt, 4);
      row.is_app = applications.contains(row.object_id) ? 1 : 0;
      return emit(row);
    });
  };
  bool whole = !scope || std::find(scope->begin(), scope->end(), "/") != scope->end();
  if (whole || scope->size() == 1) {
    // One walk in path order feeds the assembly directly.
    HALVO_TRY_STATUS(walk(whole ? nullptr : &scope->front(), [&](SourceRow& row) { return assembly.add(row); }));
  } else {
    // Several scopes may overlap: gather, order by path and keep each path once.
    std::vector<SourceRow> rows;
    for (const auto& p : *scope)
      HALVO_TRY_STATUS(walk(&p, [&](SourceRow& row) {
        rows.push_back(row);
        return Status{};
      }));
    std::stable_sort(rows.begin(), rows.end(), [](const SourceRow& a, const SourceRow& b) { return a.path < b.path; });
    for (const auto& row : rows) HALVO_TRY_STATUS(assembly.add(row));
  }
  assembly.finish();
  auto& names = assembly.names;
  auto& directories = assembly.directories;
  auto& locations = assembly.locations;
  if (locations.size() >= 0x100000000ull) return fail("Filename snapshot exceeds supported row capacity");

  // Name indices follow natural order of the folded names, then the names' bytes; rows follow
  // the folded names' bytes, the names' bytes, then the directory paths' bytes. Each order is
  // a sort of (first eight key bytes, id) pairs, the full keys read only on a tie.
  std::vector<std::uint32_t> natural, name_rank, directory_rank;
  {
    std::string keys;
    std::vector<std::size_t> key_start(names.size() + 1);
    for (std::size_t i = 0; i < names.size(); ++i) {
      key_start[i] = keys.size();
      append_natural_sort_key(names[i].folded, keys);
    }
    key_start[names.size()] = keys.size();
    natural = sorted_ids(names.size(), [&](std::uint32_t i) {
      return std::string_view(keys).substr(key_start[i], key_start[i + 1] - key_start[i]);
    }, [&](std::uint32_t i) { return names[i].text; });
  }
  auto name_order = sorted_ids(names.size(), [&](std::uint32_t i) { return names[i].folded; },
                               [&](std::uint32_t i) { return names[i].text; });
  name_rank.resize(names.size());
  for (std::uint32_t i = 0; i < name_order.size(); ++i) name_rank[name_order[i]] = i;
  std::vector<std::uint32_t>().swap(name_order);
  auto directory_order = sorted_ids(directories.size(), [&](std::uint32_t i) { return directories[i].path; },
                                    [](std::uint32_t) { return std::string_view(); });
  directory_rank.resize(directories.size());
  for (std::uint32_t i = 0; i < directory_order.size(); ++i) directory_rank[directory_order[i]] = i;
  std::vector<std::uint32_t>().swap(directory_order);
  std::vector<std::uint32_t> name_index(names.size());
  for (std::uint32_t i = 0; i < natural.size(); ++i) name_index[natural[i]] = i;
  for (LocationRow& r : locations) r.order = std::uint64_t{name_rank[r.name]} << 32 | directory_rank[r.dir];
  std::sort(locations.begin(), locations.end(),
            [](const LocationRow& a, const LocationRow& b) { return a.order < b.order; });

  const std::uint64_t name_count = names.size(), directory_count = directories.size();
  std::uint64_t blocks = (name_count + 63) / 64;
  if (blocks > UINT64_MAX / kPairBlockBytes) return fail("Snapshot overflow");
  bool pairs = blocks * kPairBlockBytes <= kMaxPairTableBytes;
  bool with_blocks = blocks <= kMaxBlockRecords;
  std::vector<std::uint32_t> name_rows(name_count, kNoParent);
  std::vector<std::uint64_t> pair_table(pairs ? 100 * blocks : 0, 0);
  std::vector<Block> block_records(with_blocks ? blocks : 0);

  std::uint64_t string_bytes = 0;
  for (auto& n : names) string_bytes += n.text.size() + n.folded.size();
  for (auto& d : directories) string_bytes += d.component.size() + d.component_folded.size();
  std::uint64_t total = kHeaderSize + kRowSize * locations.size() + 8 * pair_table.size() + 4 * name_count +
                        (with_blocks ? 128 * blocks : 0) + kRecordSize * (name_count + directory_count) + string_bytes;
  std::uint64_t flags = (pairs ? 0x701 : 0x101) | (with_blocks ? 0x7800 : 0);

  // Filters first: they are written after the rows but computed from them.
  for (std::uint64_t number = 0; number < locations.size(); ++number) {
    const LocationRow& r = locations[number];
    std::uint32_t index = name_index[r.name];
    if (name_rows[index] == kNoParent) name_rows[index] = static_cast<std::uint32_t>(number);
    const DirEntry& dir = directories[r.dir];
    std::string_view folded_name = names[r.name].folded;
    std::uint64_t block = index / 64;
    if (pairs) {
      AsciiSet name_pairs = digit_pair_set(folded_name);
      for (unsigned c = 0; c < 100; ++c)
        if (((name_pairs[c / 64] | dir.pairs[c / 64]) >> (c % 64)) & 1)
          pair_table[c * blocks + block] |= std::uint64_t{1} << (index % 64);
    }
    if (with_blocks) {
      TrigramSet name_trigrams = trigram_set(folded_name);
      for (int w = 0; w < 8; ++w) block_records[block].trigrams[w] |= name_trigrams[w] | dir.trigrams[w];
      block_records[block].row_mask |= names[r.name].mask | dir.mask;
    }
  }

  int fd = HALVO_TRY(open_artifact(temporary));
  SnapshotWriter out(fd);
  out.bytes(kMagic);
  out.u64(generation);
  out.u64(locations.size());
  out.u64(name_count);
  out.u64(directory_count);
  out.u64(0);
  out.u64(total);
  out.u64(flags);
  for (const LocationRow& r : locations) {
    out.u64(static_cast<std::uint64_t>(r.object_id));
    out.u32(r.source_id);
    out.u32(name_index[r.name]);
    out.u32(r.dir);
    out.u32(r.flags);
    out.u64(names[r.name].mask | directories[r.dir].mask);
    out.u64(static_cast<std::uint64_t>(r.modified_at));
    out.u64(r.digits);
  }
  result.locations = locations.size();
  std::vector<LocationRow>().swap(locations);
  for (std::uint64_t word : pair_table) out.u64(word);
  for (std::uint32_t entry : name_rows) out.u32(entry);
  if (with_blocks) {
    std::vector<std::string_view> folded;
    for (std::uint64_t b = 0; b < blocks; ++b) {
      folded.clear();
      for (std::uint64_t n = b * 64; n < std::min(name_count, (b + 1) * 64); ++n)
        folded.emplace_back(names[natural[n]].folded);
      Block& block = block_records[b];
      Status summarised = summarise_block(folded, block);
      if (!summarised) {
        ::close(fd);
        return fail(summarised.error());
      }
      out.u32(block.prefix);
      for (auto w : block.trigrams) out.u64(w);
      out.u64(block.row_mask);
      out.u32(block.suffix);
      out.u32(block.min_middle);
      out.u64(block.middle[0]);
      out.u64(block.middle[1]);
      out.u64(block.word_starts[0]);
      out.u64(block.word_starts[1]);
      out.u32(block.max_middle);
      out.u64(block.name_only);
    }
  }
  std::uint64_t string_offset = 0;
  auto record = [&](std::string_view text, std::string_view folded, std::uint64_t last) {
    out.u64(string_offset);
    out.u32(static_cast<std::uint32_t>(text.size()));
    string_offset += text.size();
    out.u64(string_offset);
    out.u32(static_cast<std::uint32_t>(folded.size()));
    string_offset += folded.size();
    out.u64(last);
  };
  for (std::uint32_t n : natural) record(names[n].text, names[n].folded, names[n].mask);
  for (const DirEntry& d : directories) record(d.component, d.component_folded, d.parent);
  for (std::uint32_t n : natural) {
    out.bytes(names[n].text);
    out.bytes(names[n].folded);
  }
  for (const DirEntry& d : directories) {
    out.bytes(d.component);
    out.bytes(d.component_folded);
  }
  Status written = out.finish();
  if (written && out.offset() != total) written = fail("Filename builder wrote an inconsistent size");
  if (written) {
    char crc[8];
    std::uint64_t value = out.crc();
    for (int i = 0; i < 8; ++i) crc[i] = static_cast<char>(value >> (8 * i));
    if (::pwrite(fd, crc, 8, 40) != 8) written = fail(os_error(errno));
  }
  if (written && durable && ::fsync(fd) != 0) written = fail(os_error(errno));
  ::close(fd);
  if (!written) return fail(written.error());
  HALVO_TRY_STATUS(db.exec_batch("COMMIT"));
  result.bytes = total;
  return result;
}

}  // namespace

Result<BuildResult> build_names_snapshot(CatalogueDatabase& catalogue, const std::string& output_path,
                                         std::uint64_t generation,
                                         const std::optional<std::vector<std::string>>& scope) {
  return build_names_snapshot(catalogue.connection, catalogue.path, output_path, generation, scope);
}

Result<BuildResult> build_names_snapshot(Connection& db, const std::string& database_path,
                                         const std::string& output_path, std::uint64_t generation,
                                         const std::optional<std::vector<std::string>>& scope) {
  std::optional<std::string> stamp;
  if (!scope) stamp = database_stamp(database_path);
  HALVO_TRY_STATUS(db.exec_batch("PRAGMA temp_store=FILE;"));
  HALVO_TRY_STATUS(create_parents(output_path));
  std::string temporary = output_path + ".new";
  HALVO_TRY_STATUS(db.exec_batch("BEGIN"));
  auto built = build_in_transaction(db, temporary, generation, scope, !scope);
  if (!built) {
    if (!sqlite3_get_autocommit(db.handle())) (void)db.exec_batch("ROLLBACK");
    return built;
  }
  if (stamp) {
    auto after = database_stamp(database_path);
    if (after && *after == *stamp)
      (void)::lsetxattr(temporary.c_str(), kStampAttribute, stamp->data(), stamp->size(), 0);
  }
  if (::rename(temporary.c_str(), output_path.c_str()) != 0) return fail(os_error(errno));
  return built;
}

Result<BuildResult> build_whole_names_snapshot(CatalogueDatabase& catalogue, const std::string& output_path,
                                               std::uint64_t generation) {
  return build_names_snapshot(catalogue, output_path, generation, std::nullopt);
}

}  // namespace halvo::catalogue::snapshot
