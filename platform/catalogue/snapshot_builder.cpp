#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>

#include "platform/catalogue/catalogue_file.h"
#include "foundation/utf8.h"
#include "platform/catalogue/folding.h"
#include "platform/catalogue/snapshot.h"

namespace halvo::catalogue::snapshot {
namespace {

void put32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}
void put64(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}

std::string trimmed(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return std::string(path);
}

// Last component (empty when none) and parent (none for "/" and the empty path).
std::string last_component(std::string_view raw) {
  std::string path = trimmed(raw);
  if (path == "/" || path.empty()) return {};
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}
std::optional<std::string> parent_of(std::string_view raw) {
  std::string path = trimmed(raw);
  if (path == "/" || path.empty()) return std::nullopt;
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return std::string();
  if (slash == 0) return std::string("/");
  return path.substr(0, slash);
}

std::string text_of(const SqlValue& v) {
  if (auto* s = std::get_if<std::string>(&v)) return *s;
  if (auto* b = std::get_if<Blob>(&v)) return b->bytes;
  return {};
}
std::int64_t int_of(const SqlValue& v) {
  if (auto* n = std::get_if<std::int64_t>(&v)) return *n;
  return 0;
}
Result<std::uint32_t> u32_of(const SqlValue& v) {
  std::int64_t n = int_of(v);
  if (n < 0 || n > 0xFFFFFFFFll) return fail("Filename snapshot exceeds supported row capacity");
  return static_cast<std::uint32_t>(n);
}

std::uint32_t journal_number(const SqlValue& v) {
  if (!std::holds_alternative<std::string>(v)) return 0;
  std::string digits;
  for (char c : std::get<std::string>(v))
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

Status summarise_block(const std::vector<std::string>& folded, Block& block) {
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
    std::string_view middle = std::string_view(f).substr(p, f.size() - p - s);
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

Result<BuildResult> build_in_transaction(Connection& db, const std::string& output_path, std::uint64_t generation,
                                         const std::optional<std::vector<std::string>>& scope,
                                         std::string& file) {
  BuildResult result;
  result.names_event_revision =
      HALVO_TRY(db.query_int("SELECT revision FROM catalogue_revisions WHERE domain='names-event'")).value_or(0);
  HALVO_TRY_STATUS(db.exec_batch(
      "DROP TABLE IF EXISTS snapshot_source; CREATE TEMP TABLE snapshot_source(path TEXT PRIMARY KEY,object_id INTEGER,"
      "source_id INTEGER,is_directory INTEGER,modified_at INTEGER,journal_date TEXT,is_app INTEGER);"));
  const std::string fill =
      "INSERT OR IGNORE INTO snapshot_source SELECT l.path,o.id,(SELECT ls.source_id FROM location_sources ls JOIN "
      "source_state s ON s.id=ls.source_id WHERE ls.path=l.path AND s.enabled=1 ORDER BY s.names_enabled DESC,"
      "ls.source_id LIMIT 1),o.is_directory,o.modified_at,o.journal_date,EXISTS(SELECT 1 FROM facets f WHERE "
      "f.object_id=o.id AND f.facet='app') FROM locations l JOIN objects o ON o.id=l.object_id WHERE l.active=1 AND "
      "o.deleted=0 AND EXISTS(SELECT 1 FROM location_sources ls JOIN source_state s ON s.id=ls.source_id WHERE "
      "ls.path=l.path AND s.enabled=1)";
  if (!scope) {
    HALVO_TRY_STATUS(db.run(fill));
  } else {
    for (const auto& p : *scope) {
      if (p == "/")
        HALVO_TRY_STATUS(db.run(fill));
      else
        HALVO_TRY_STATUS(db.run(fill + " AND (l.path=?1 OR (l.path>=?2 AND l.path<?3))", {p, p + "/", p + "0"}));
    }
  }
  HALVO_TRY_STATUS(db.exec_batch(
      "DROP TABLE IF EXISTS snapshot_names; DROP TABLE IF EXISTS snapshot_names_sorted; DROP TABLE IF EXISTS "
      "snapshot_dirs; CREATE TEMP TABLE snapshot_names(id INTEGER PRIMARY KEY,name TEXT UNIQUE,folded TEXT,mask "
      "INTEGER); CREATE TEMP TABLE snapshot_dirs(id INTEGER PRIMARY KEY,path TEXT UNIQUE,folded TEXT,mask INTEGER,"
      "component TEXT,component_folded TEXT,parent INTEGER);"));
  {
    auto paths = HALVO_TRY(db.query("SELECT path FROM snapshot_source ORDER BY path"));
    auto insert_name = HALVO_TRY(Statement::prepare(db, "INSERT OR IGNORE INTO snapshot_names(name,folded,mask) VALUES(?1,?2,?3)"));
    auto insert_dir = HALVO_TRY(Statement::prepare(
        db, "INSERT OR IGNORE INTO snapshot_dirs(path,folded,mask,component,component_folded,parent) VALUES(?1,?2,?3,?4,?5,?6)"));
    auto dir_id = HALVO_TRY(Statement::prepare(db, "SELECT id-1 FROM snapshot_dirs WHERE path=?1"));
    std::optional<std::string> previous;
    for (auto& row : paths) {
      std::string path = text_of(row[0]);
      std::string name = last_component(path);
      std::string folded = fold_text(name);
      HALVO_TRY(insert_name.execute({name, folded, static_cast<std::int64_t>(character_mask(folded))}));
      std::string directory = parent_of(path).value_or("");
      if (previous && *previous == directory) continue;
      previous = directory;
      std::vector<std::string> chain{directory};
      for (auto up = parent_of(directory); up; up = parent_of(*up)) chain.push_back(*up);
      SqlValue parent;
      for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        std::string component = last_component(*it);
        if (component.empty()) component = *it;
        std::string folded_path = fold_text(*it);
        HALVO_TRY(insert_dir.execute({*it, folded_path, static_cast<std::int64_t>(character_mask(folded_path)), component,
                                      fold_text(component), parent}));
        auto id = HALVO_TRY(dir_id.execute({*it}));
        parent = id.empty() ? SqlValue{} : id[0][0];
      }
    }
  }
  HALVO_TRY_STATUS(register_natural_collation(db.handle()));
  HALVO_TRY_STATUS(db.exec_batch(
      "CREATE TEMP TABLE snapshot_names_sorted(id INTEGER PRIMARY KEY,name TEXT UNIQUE,folded TEXT,mask INTEGER); "
      "INSERT INTO snapshot_names_sorted(name,folded,mask) SELECT name,folded,mask FROM snapshot_names ORDER BY folded "
      "COLLATE HALVO_NATURAL,name; DROP TABLE snapshot_names; ALTER TABLE snapshot_names_sorted RENAME TO snapshot_names;"));
  std::uint64_t locations = HALVO_TRY(db.query_int("SELECT count(*) FROM snapshot_source")).value_or(0);
  std::uint64_t names = HALVO_TRY(db.query_int("SELECT count(*) FROM snapshot_names")).value_or(0);
  std::uint64_t directories = HALVO_TRY(db.query_int("SELECT count(*) FROM snapshot_dirs")).value_or(0);
  if (locations >= 0x100000000ull) return fail("Filename snapshot exceeds supported row capacity");

  HALVO_TRY_STATUS(db.exec_batch(
      "DROP TABLE IF EXISTS snapshot_locations; CREATE TEMP TABLE snapshot_locations(object_id INTEGER,source_id "
      "INTEGER,name_id INTEGER,dir_id INTEGER,is_directory INTEGER,mask INTEGER,modified_at INTEGER,journal_date TEXT,"
      "digits INTEGER,is_app INTEGER);"));
  {
    auto sources = HALVO_TRY(db.query(
        "SELECT path,object_id,source_id,is_directory,modified_at,journal_date,is_app FROM snapshot_source"));
    auto insert = HALVO_TRY(Statement::prepare(
        db, "INSERT INTO snapshot_locations SELECT ?1,?2,n.id-1,d.id-1,?3,n.mask|d.mask,?6,?7,?8,?9 FROM "
            "snapshot_names n,snapshot_dirs d WHERE n.name=?4 AND d.path=?5"));
    for (auto& r : sources) {
      std::string path = text_of(r[0]);
      std::int64_t digits = is_valid_utf8(path) ? static_cast<std::int64_t>(digit_histogram(path)) : 0;
      HALVO_TRY(insert.execute({r[1], r[2], r[3], last_component(path), parent_of(path).value_or(""), r[4], r[5],
                                digits, r[6]}));
    }
  }

  std::uint64_t blocks = (names + 63) / 64;
  if (blocks > UINT64_MAX / kPairBlockBytes) return fail("Snapshot overflow");
  bool pairs = blocks * kPairBlockBytes <= kMaxPairTableBytes;
  bool with_blocks = blocks <= kMaxBlockRecords;
  std::vector<std::uint32_t> name_rows(names, kNoParent);
  std::vector<std::uint64_t> pair_table(pairs ? 100 * blocks : 0, 0);
  std::vector<Block> block_records(with_blocks ? blocks : 0);

  file.assign(kHeaderSize, '\0');
  {
    auto rows = HALVO_TRY(db.query(
        "SELECT l.object_id,l.source_id,l.name_id,l.dir_id,l.is_directory,l.mask,l.modified_at,l.journal_date,"
        "l.digits,l.is_app,n.folded,d.folded FROM snapshot_locations l JOIN snapshot_names n ON n.id=l.name_id+1 "
        "JOIN snapshot_dirs d ON d.id=l.dir_id+1 ORDER BY n.folded,n.name,d.path"));
    std::optional<std::uint32_t> last_dir;
    AsciiSet dir_pairs{0, 0};
    TrigramSet dir_trigrams{};
    std::uint64_t number = 0;
    for (auto& r : rows) {
      std::uint32_t name_index = HALVO_TRY(u32_of(r[2]));
      std::uint32_t dir_index = HALVO_TRY(u32_of(r[3]));
      if (name_index >= names || dir_index >= directories) return fail("Corrupt filename snapshot references");
      if (name_rows[name_index] == kNoParent) name_rows[name_index] = static_cast<std::uint32_t>(number);
      std::string folded_name = text_of(r[10]);
      if (last_dir != dir_index) {
        std::string folded_dir = text_of(r[11]);
        dir_pairs = digit_pair_set(folded_dir);
        dir_trigrams = trigram_set(folded_dir);
        last_dir = dir_index;
      }
      std::uint64_t block = name_index / 64;
      if (pairs) {
        AsciiSet name_pairs = digit_pair_set(folded_name);
        for (unsigned c = 0; c < 100; ++c)
          if (((name_pairs[c / 64] | dir_pairs[c / 64]) >> (c % 64)) & 1)
            pair_table[c * blocks + block] |= std::uint64_t{1} << (name_index % 64);
      }
      if (with_blocks) {
        TrigramSet name_trigrams = trigram_set(folded_name);
        for (int w = 0; w < 8; ++w) block_records[block].trigrams[w] |= name_trigrams[w] | dir_trigrams[w];
        block_records[block].row_mask |= static_cast<std::uint64_t>(int_of(r[5]));
      }
      std::uint32_t flags = journal_number(r[7]) * 2u;
      if (int_of(r[4]) != 0) flags |= 1u;
      if (int_of(r[9]) != 0) flags |= 0x80000000u;
      put64(file, static_cast<std::uint64_t>(int_of(r[0])));
      put32(file, HALVO_TRY(u32_of(r[1])));
      put32(file, name_index);
      put32(file, dir_index);
      put32(file, flags);
      put64(file, static_cast<std::uint64_t>(int_of(r[5])));
      put64(file, static_cast<std::uint64_t>(int_of(r[6])));
      put64(file, static_cast<std::uint64_t>(int_of(r[8])));
      ++number;
    }
  }
  for (std::uint64_t word : pair_table) put64(file, word);
  for (std::uint32_t entry : name_rows) put32(file, entry);
  auto name_rows_sql = HALVO_TRY(db.query("SELECT name,folded,mask,NULL FROM snapshot_names ORDER BY id"));
  if (with_blocks) {
    for (std::uint64_t b = 0; b < blocks; ++b) {
      std::vector<std::string> folded;
      for (std::uint64_t n = b * 64; n < std::min(names, (b + 1) * 64); ++n) folded.push_back(text_of(name_rows_sql[n][1]));
      Block& block = block_records[b];
      HALVO_TRY_STATUS(summarise_block(folded, block));
      put32(file, block.prefix);
      for (auto w : block.trigrams) put64(file, w);
      put64(file, block.row_mask);
      put32(file, block.suffix);
      put32(file, block.min_middle);
      put64(file, block.middle[0]);
      put64(file, block.middle[1]);
      put64(file, block.word_starts[0]);
      put64(file, block.word_starts[1]);
      put32(file, block.max_middle);
      put64(file, block.name_only);
    }
  }
  std::string strings;
  auto record = [&](const std::string& text, const std::string& folded, std::uint64_t last) {
    put64(file, strings.size());
    put32(file, static_cast<std::uint32_t>(text.size()));
    strings += text;
    put64(file, strings.size());
    put32(file, static_cast<std::uint32_t>(folded.size()));
    strings += folded;
    put64(file, last);
  };
  for (auto& r : name_rows_sql) record(text_of(r[0]), text_of(r[1]), static_cast<std::uint64_t>(int_of(r[2])));
  auto dirs = HALVO_TRY(db.query("SELECT component,component_folded,mask,parent FROM snapshot_dirs ORDER BY id"));
  for (auto& r : dirs) {
    std::uint64_t parent = kNoParent;
    if (!std::holds_alternative<std::monostate>(r[3])) parent = HALVO_TRY(u32_of(r[3]));
    record(text_of(r[0]), text_of(r[1]), parent);
  }
  file += strings;

  std::uint64_t flags = (pairs ? 0x701 : 0x101) | (with_blocks ? 0x7800 : 0);
  std::string header(kMagic, 8);
  put64(header, generation);
  put64(header, locations);
  put64(header, names);
  put64(header, directories);
  put64(header, 0);
  put64(header, file.size());
  put64(header, flags);
  file.replace(0, kHeaderSize, header);
  std::uint64_t crc = file_checksum(file, flags);
  for (int i = 0; i < 8; ++i) file[40 + i] = static_cast<char>(crc >> (8 * i));
  HALVO_TRY_STATUS(db.exec_batch("COMMIT"));
  result.locations = locations;
  result.bytes = file.size();
  (void)output_path;
  return result;
}

Status write_file(const std::string& path, const std::string& bytes, bool durable) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail(os_error(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail("Catalogue artifact is not a regular file");
  }
  ::fchmod(fd, 0600);
  std::size_t written = 0;
  while (written < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      int saved = errno;
      ::close(fd);
      return fail(os_error(saved));
    }
    written += static_cast<std::size_t>(n);
  }
  if (durable && ::fsync(fd) != 0) {
    int saved = errno;
    ::close(fd);
    return fail(os_error(saved));
  }
  ::close(fd);
  return {};
}

}  // namespace

Result<BuildResult> build_names_snapshot(CatalogueDatabase& catalogue, const std::string& output_path,
                                         std::uint64_t generation,
                                         const std::optional<std::vector<std::string>>& scope) {
  std::optional<std::string> stamp;
  if (!scope) stamp = database_stamp(catalogue.path);
  Connection& db = catalogue.connection;
  HALVO_TRY_STATUS(db.exec_batch("PRAGMA temp_store=FILE;"));
  HALVO_TRY_STATUS(db.exec_batch("BEGIN"));
  std::string file;
  auto built = build_in_transaction(db, output_path, generation, scope, file);
  if (!built) {
    if (!sqlite3_get_autocommit(db.handle())) db.exec_batch("ROLLBACK");
    return built;
  }
  HALVO_TRY_STATUS(create_parents(output_path));
  std::string temporary = output_path + ".new";
  HALVO_TRY_STATUS(write_file(temporary, file, !scope));
  if (stamp) {
    auto after = database_stamp(catalogue.path);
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
