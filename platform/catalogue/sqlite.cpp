#include "platform/catalogue/sqlite.h"

#include <algorithm>
#include <mutex>

#include "platform/catalogue/folding.h"
#include "platform/catalogue/gathered_log.h"

namespace halvo::catalogue {

std::string sqlite_error(sqlite3* db) {
  return db ? std::string(sqlite3_errmsg(db)) : std::string("out of memory");
}

namespace {

// Every observation of the writer runs in a savepoint that touches a few dozen pages; SQLite
// keeps a savepoint's page copies in memory only up to 64 KiB and spills the rest to a fresh
// temporary file per transaction, which made those copies the crawl's largest cost. They stay in
// memory without a limit instead: Debian's SQLite can fail a statement whose journal spills
// after it was truncated ("database or disk is full" with the disk empty, seen on the crawl's
// retirement of many deleted files), and a journal that never spills cannot meet that fault at
// any size. A statement's journal holds one copy of each page it changes, so even a root's whole
// retirement stays a few megabytes. This is a process-wide setting, so it is made once before the
// first connection opens; should SQLite already be in use it stays at SQLite's default.
constexpr int kStatementJournalInMemoryOnly = -1;

// One observed change runs about 30 distinct statements (observation, replay log, batch
// bookkeeping); with room for only 16 the oldest were parsed again on every change.
constexpr std::size_t kStatementCacheSize = 64;

void configure_sqlite_once() {
  static std::once_flag once;
  std::call_once(once, [] { (void)sqlite3_config(SQLITE_CONFIG_STMTJRNL_SPILL, kStatementJournalInMemoryOnly); });
}

// SQLite's side of the natural order, so statements can sort by it as the snapshot does.
int natural_collation(void*, int a_bytes, const void* a, int b_bytes, const void* b) {
  return natural_compare(std::string_view(static_cast<const char*>(a), static_cast<std::size_t>(a_bytes)),
                         std::string_view(static_cast<const char*>(b), static_cast<std::size_t>(b_bytes)));
}

}  // namespace

Result<Connection> Connection::open(const std::string& name, int flags) {
  configure_sqlite_once();
  sqlite3* db = nullptr;
  // Writers gather each commit's log frames into one write; readers never write the log.
  const char* layer = (flags & SQLITE_OPEN_READWRITE) != 0 ? gathered_log_vfs() : "";
  int rc = sqlite3_open_v2(name.c_str(), &db, flags | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, *layer ? layer : nullptr);
  Connection connection(db);
  if (rc != SQLITE_OK) return fail(sqlite_error(db));
  sqlite3_extended_result_codes(db, 1);
  if (sqlite3_create_collation_v2(db, "HALVO_NATURAL", SQLITE_UTF8, nullptr, natural_collation, nullptr) != SQLITE_OK)
    return fail(sqlite_error(db));
  return connection;
}

Connection::Connection(sqlite3* db) : db_(db) {}
Connection::~Connection() { close(); }
Connection::Connection(Connection&& other) noexcept : db_(other.db_), cache_(std::move(other.cache_)) {
  other.db_ = nullptr;
  other.cache_.clear();
}
Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    close();
    db_ = other.db_;
    cache_ = std::move(other.cache_);
    other.db_ = nullptr;
    other.cache_.clear();
  }
  return *this;
}

Result<Statement*> Connection::cached(std::string_view sql) {
  for (std::size_t i = 0; i < cache_.size(); ++i) {
    // Lengths first: many statements share a long first part.
    if (cache_[i].first.size() != sql.size() || cache_[i].first != sql) continue;
    if (i != 0) std::rotate(cache_.begin(), cache_.begin() + static_cast<std::ptrdiff_t>(i),
                            cache_.begin() + static_cast<std::ptrdiff_t>(i) + 1);
    return cache_.front().second.get();
  }
  auto statement = HALVO_TRY(Statement::prepare(*this, sql));
  if (cache_.size() >= kStatementCacheSize) cache_.pop_back();
  cache_.insert(cache_.begin(), {std::string(sql), std::make_unique<Statement>(std::move(statement))});
  return cache_.front().second.get();
}

void Connection::close() {
  cache_.clear();
  if (db_) {
    // Unfinalised statements would keep the file open; none outlive their owner here.
    sqlite3_close_v2(db_);
    db_ = nullptr;
  }
}

Status Connection::exec_batch(const char* sql) {
  char* message = nullptr;
  int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    std::string text = message ? message : sqlite_error(db_);
    sqlite3_free(message);
    return fail(std::move(text));
  }
  return {};
}

Result<Statement> Statement::prepare(const Connection& connection, std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(connection.handle(), sql.data(), static_cast<int>(sql.size()), &stmt,
                         nullptr) != SQLITE_OK)
    return fail(sqlite_error(connection.handle()));
  return Statement(connection.handle(), stmt);
}

Statement::~Statement() {
  if (stmt_) sqlite3_finalize(stmt_);
}

Status Statement::bind(const std::vector<SqlValue>& params) {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  for (std::size_t i = 0; i < params.size(); ++i) {
    int index = static_cast<int>(i + 1);
    int rc = SQLITE_OK;
    const SqlValue& value = params[i];
    if (std::holds_alternative<std::monostate>(value)) {
      rc = sqlite3_bind_null(stmt_, index);
    } else if (auto* n = std::get_if<std::int64_t>(&value)) {
      rc = sqlite3_bind_int64(stmt_, index, *n);
    } else if (auto* s = std::get_if<std::string>(&value)) {
      rc = sqlite3_bind_text64(stmt_, index, s->data(), s->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    } else {
      const auto& b = std::get<Blob>(value).bytes;
      rc = sqlite3_bind_blob64(stmt_, index, b.data(), b.size(), SQLITE_TRANSIENT);
    }
    if (rc != SQLITE_OK) return fail(sqlite_error(db_));
  }
  return {};
}

Status Statement::each_row(const std::vector<SqlValue>& params, const std::function<Status(sqlite3_stmt*)>& row) {
  return each_row_while(params, [&](sqlite3_stmt* stmt) -> Result<bool> {
    HALVO_TRY_STATUS(row(stmt));
    return true;
  });
}

Status Statement::each_row_while(const std::vector<SqlValue>& params,
                                 const std::function<Result<bool>(sqlite3_stmt*)>& row) {
  HALVO_TRY_STATUS(bind(params));
  for (;;) {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) {
      std::string text = sqlite_error(db_);
      sqlite3_reset(stmt_);
      return fail(std::move(text));
    }
    Result<bool> more = row(stmt_);
    if (!more || !*more) {
      sqlite3_reset(stmt_);
      if (!more) return fail(more.error());
      return {};
    }
  }
  sqlite3_reset(stmt_);
  return {};
}

Result<std::vector<std::vector<SqlValue>>> Statement::execute(const std::vector<SqlValue>& params) {
  HALVO_TRY_STATUS(bind(params));
  std::vector<std::vector<SqlValue>> rows;
  for (;;) {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) {
      std::string text = sqlite_error(db_);
      sqlite3_reset(stmt_);
      return fail(std::move(text));
    }
    std::vector<SqlValue> row;
    int columns = sqlite3_column_count(stmt_);
    row.reserve(columns);
    for (int c = 0; c < columns; ++c) {
      switch (sqlite3_column_type(stmt_, c)) {
        case SQLITE_INTEGER:
          row.emplace_back(static_cast<std::int64_t>(sqlite3_column_int64(stmt_, c)));
          break;
        case SQLITE_TEXT:
        case SQLITE_FLOAT:
          row.emplace_back(std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt_, c)),
                                       sqlite3_column_bytes(stmt_, c)));
          break;
        case SQLITE_BLOB: {
          const char* data = static_cast<const char*>(sqlite3_column_blob(stmt_, c));
          row.emplace_back(Blob{std::string(data ? data : "", sqlite3_column_bytes(stmt_, c))});
          break;
        }
        default:
          row.emplace_back(std::monostate{});
      }
    }
    rows.push_back(std::move(row));
  }
  sqlite3_reset(stmt_);
  return rows;
}

Result<std::vector<std::vector<SqlValue>>> Connection::query(std::string_view sql,
                                                             const std::vector<SqlValue>& params) {
  Statement* statement = HALVO_TRY(cached(sql));
  return statement->execute(params);
}

Status Connection::run(std::string_view sql, const std::vector<SqlValue>& params) {
  HALVO_TRY(query(sql, params));
  return {};
}

Result<std::optional<std::int64_t>> Connection::query_int(std::string_view sql,
                                                          const std::vector<SqlValue>& params) {
  auto rows = HALVO_TRY(query(sql, params));
  if (rows.empty() || rows[0].empty()) return std::optional<std::int64_t>();
  if (auto* n = std::get_if<std::int64_t>(&rows[0][0])) return std::optional<std::int64_t>(*n);
  return std::optional<std::int64_t>(0);
}

}  // namespace halvo::catalogue
