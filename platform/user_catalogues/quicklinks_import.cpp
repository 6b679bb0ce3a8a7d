#include "platform/user_catalogues/quicklinks_import.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <unordered_set>

#include <fmt/format.h>
#include <utf8proc.h>

#include "foundation/uuid/uuid.h"
#include "platform/user_catalogues/system_error_text.h"
#include "platform/user_catalogues/timestamp.h"
#include "platform/catalogue/sqlite.h"

namespace halvo::user_catalogues {

namespace {

// The columns of the other launcher's table, mapped onto the members of a quicklink.
constexpr std::string_view kTinycastQuery =
    "SELECT id,name,link,open_with AS openWithBundleID,in_root_search AS showsInRootSearch,"
    "CASE WHEN pinned_at IS NULL THEN NULL ELSE strftime('%Y-%m-%dT%H:%M:%SZ',pinned_at,'unixepoch') END AS pinnedAt,"
    "strftime('%Y-%m-%dT%H:%M:%SZ',coalesce(created_at,strftime('%s','now')),'unixepoch') AS createdAt FROM quicklinks";

std::string utc_now() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour,
                     utc.tm_min, utc.tm_sec);
}

struct DeadlineState {
  std::chrono::steady_clock::time_point end;
};

int past_deadline(void* state) {
  return std::chrono::steady_clock::now() >= static_cast<DeadlineState*>(state)->end ? 1 : 0;
}

// Case folded, for the name check that ignores letter case.
std::string folded(std::string_view text) {
  utf8proc_uint8_t* out = nullptr;
  const auto size = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()), static_cast<utf8proc_ssize_t>(text.size()),
                                 &out, static_cast<utf8proc_option_t>(UTF8PROC_CASEFOLD | UTF8PROC_STABLE));
  if (size < 0) {
    std::string lower(text);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
  }
  std::string result(reinterpret_cast<const char*>(out), static_cast<std::size_t>(size));
  std::free(out);
  return result;
}

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n\f\v");
  return text.substr(first, last - first + 1);
}


bool has_nul(const records::Quicklink& q) {
  const auto nul = [](std::string_view s) { return s.find('\0') != std::string_view::npos; };
  return nul(q.name) || nul(q.link) || (q.open_with_bundle_id && nul(*q.open_with_bundle_id)) ||
         (q.pinned_at && nul(*q.pinned_at)) || nul(q.created_at);
}

// The checks a quicklink passes against the names and links already in the list.
std::optional<std::string_view> refusal(const records::Quicklink& q, const std::unordered_set<std::string>& names,
                                        const std::unordered_set<std::string>& links) {
  if (trimmed(q.name).empty()) return kNameEmpty;
  if (trimmed(q.link).empty()) return kLinkEmpty;
  if (has_nul(q)) return kNullCharacters;
  if (!is_timestamp(q.created_at) || (q.pinned_at && !is_timestamp(*q.pinned_at))) return kBadDates;
  if (names.contains(folded(trimmed(q.name)))) return kNameExists;
  if (links.contains(std::string(trimmed(q.link)))) return kLinkExists;
  return std::nullopt;
}

Result<std::optional<std::string>> optional_text(sqlite3_stmt* row, int column, std::string_view member) {
  switch (sqlite3_column_type(row, column)) {
    case SQLITE_NULL: return std::optional<std::string>();
    case SQLITE_TEXT: {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(row, column));
      return std::optional<std::string>(std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(row, column))));
    }
    default: return fail(fmt::format("{}invalid type for `{}`, expected a string", kInvalidRecord, member));
  }
}

Result<std::string> required_text(sqlite3_stmt* row, int column, std::string_view member) {
  auto text = HALVO_TRY(optional_text(row, column, member));
  if (!text) return fail(fmt::format("{}missing field `{}`", kInvalidRecord, member));
  return std::move(*text);
}

}  // namespace

bool is_database_name(const std::string& path) {
  const std::string extension = std::filesystem::path(path).extension().string();
  return extension == ".db" || extension == ".sqlite" || extension == ".sqlite3";
}

Result<std::vector<records::Quicklink>> read_quicklinks_json(const std::string& path) {
  // Non-blocking, so a FIFO cannot hold the import; only a regular file is read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return fail(system_error_text(errno));
  struct stat info{};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return fail(std::string(kNotRegularFile));
  }
  std::string bytes;
  bytes.resize(kMaxImportBytes + 1);
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t got = ::read(fd, bytes.data() + filled, bytes.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const int code = errno;
      ::close(fd);
      return fail(system_error_text(code));
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  ::close(fd);
  if (filled > kMaxImportBytes) return fail(std::string(kImportTooLarge));
  bytes.resize(filled);
  return records::read_quicklinks_file(bytes);
}

Result<std::vector<records::Quicklink>> read_tinycast_quicklinks(const std::string& path, std::chrono::milliseconds deadline) {
  std::error_code error;
  const auto canonical = std::filesystem::canonical(path, error);
  if (error) return fail(std::string(kDatabaseNotOpened) + error.message());
  auto opened = catalogue::Connection::open(canonical.string(), SQLITE_OPEN_READONLY);
  if (!opened) return fail(std::string(kDatabaseNotOpened) + opened.error().message);
  catalogue::Connection db = std::move(*opened);
  sqlite3* handle = db.handle();
  // The database is the user's pick, so nothing it defines is trusted: no schema functions
  // with side effects, no views or triggers, no extensions, and no writes.
  int applied = 0;
  sqlite3_db_config(handle, SQLITE_DBCONFIG_DEFENSIVE, 1, &applied);
  sqlite3_db_config(handle, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, &applied);
  sqlite3_db_config(handle, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, &applied);
  sqlite3_db_config(handle, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, &applied);
  sqlite3_db_config(handle, SQLITE_DBCONFIG_ENABLE_VIEW, 0, &applied);
  DeadlineState state{std::chrono::steady_clock::now() + deadline};
  sqlite3_progress_handler(handle, 1000, past_deadline, &state);

  auto kinds = db.query("SELECT type, coalesce(sql, '') FROM sqlite_schema WHERE lower(name) = 'quicklinks'");
  if (!kinds || kinds->size() != 1) return fail(std::string(kNoQuicklinksTable));
  const auto* type = std::get_if<std::string>(&(*kinds)[0][0]);
  const auto* sql = std::get_if<std::string>(&(*kinds)[0][1]);
  const bool virtual_table = sql && folded(sql->substr(0, std::min<std::size_t>(sql->size(), 20))).starts_with("create virtual");
  if (!type || *type != "table" || virtual_table) return fail(std::string(kNoQuicklinksTable));

  auto statement = catalogue::Statement::prepare(db, kTinycastQuery);
  if (!statement) return fail(std::string(kNoQuicklinksTable));
  std::vector<records::Quicklink> links;
  std::size_t total = 0;
  std::optional<std::string> refused;
  auto walked = statement->each_row({}, [&](sqlite3_stmt* row) -> Status {
    for (int column = 0; column < 7; ++column) total += static_cast<std::size_t>(sqlite3_column_bytes(row, column));
    if (total > kMaxImportBytes) {
      refused.emplace(kDatabaseTooLarge);
      return fail(*refused);
    }
    records::Quicklink link;
    auto id = optional_text(row, 0, "id");
    if (!id) return (refused = id.error().message, fail(*refused));
    if (*id) {
      auto parsed = Uuid::parse(**id);
      if (!parsed) return (refused = fmt::format("{}invalid `id`: {}", kInvalidRecord, parsed.error().message), fail(*refused));
      link.id = *parsed;
    } else {
      auto fresh = Uuid::random_v4();
      if (!fresh) return (refused = fresh.error().message, fail(*refused));
      link.id = *fresh;
    }
    auto name = required_text(row, 1, "name");
    if (!name) return (refused = name.error().message, fail(*refused));
    auto target = required_text(row, 2, "link");
    if (!target) return (refused = target.error().message, fail(*refused));
    auto open_with = optional_text(row, 3, "openWithBundleID");
    if (!open_with) return (refused = open_with.error().message, fail(*refused));
    auto pinned = optional_text(row, 5, "pinnedAt");
    if (!pinned) return (refused = pinned.error().message, fail(*refused));
    auto created = optional_text(row, 6, "createdAt");
    if (!created) return (refused = created.error().message, fail(*refused));
    link.name = std::move(*name);
    link.link = std::move(*target);
    link.open_with_bundle_id = *open_with && !(*open_with)->empty() ? std::move(*open_with) : std::nullopt;
    link.shows_in_root_search = sqlite3_column_type(row, 4) == SQLITE_INTEGER && sqlite3_column_int64(row, 4) != 0;
    link.pinned_at = std::move(*pinned);
    link.created_at = *created ? std::move(**created) : utc_now();
    links.push_back(std::move(link));
    return {};
  });
  // A query past its deadline, or any other failure of SQLite, is a database that could not
  // be read; a refused row keeps its own sentence.
  if (!walked) return fail(refused ? *refused : std::string(kNoQuicklinksTable));
  return links;
}

Result<std::vector<records::Quicklink>> read_quicklinks_import(const std::string& path) {
  auto links = HALVO_TRY(is_database_name(path) ? read_tinycast_quicklinks(path) : read_quicklinks_json(path));
  if (links.empty()) return fail(std::string(kNoQuicklinks));
  return links;
}

Result<std::vector<records::Quicklink>> merge_quicklinks(const std::vector<records::Quicklink>& current,
                                                         const std::vector<records::Quicklink>& imported) {
  // One pass with hash sets: an import of tens of thousands of links is not checked pairwise.
  std::unordered_set<std::string> ids, names, links;
  ids.reserve(current.size() + imported.size());
  names.reserve(current.size() + imported.size());
  links.reserve(current.size() + imported.size());
  for (const auto& q : current) {
    ids.insert(q.id.to_string());
    names.insert(folded(trimmed(q.name)));
    links.insert(std::string(trimmed(q.link)));
  }
  std::vector<records::Quicklink> merged = current;
  merged.reserve(current.size() + imported.size());
  for (const auto& q : imported) {
    if (ids.contains(q.id.to_string())) continue;
    if (auto refused = refusal(q, names, links)) return fail(std::string(*refused));
    ids.insert(q.id.to_string());
    names.insert(folded(trimmed(q.name)));
    links.insert(std::string(trimmed(q.link)));
    merged.push_back(q);
  }
  return merged;
}

}  // namespace halvo::user_catalogues
