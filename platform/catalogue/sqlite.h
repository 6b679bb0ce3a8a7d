#pragma once
// A thin owner of one SQLite connection: batches for fixed schema text, prepared statements
// with bound values for everything else, so no outside text ever becomes SQL.

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "foundation/result.h"

namespace halvo::catalogue {

// A value bound to, or read from, a statement column.
struct Blob {
  std::string bytes;
};
using SqlValue = std::variant<std::monostate, std::int64_t, std::string, Blob>;

class Statement;

class Connection {
 public:
  Connection() = default;
  explicit Connection(sqlite3* db);
  ~Connection();
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Opens `name` with the given flags (URI names and no per-connection mutex are added).
  static Result<Connection> open(const std::string& name, int flags);

  sqlite3* handle() const { return db_; }
  bool is_open() const { return db_ != nullptr; }
  void close();

  // Runs fixed statements in order, stopping at the first error (its SQLite text).
  Status exec_batch(const char* sql);
  // One statement with parameters ?1, ?2, ...; every result row is collected.
  Result<std::vector<std::vector<SqlValue>>> query(std::string_view sql,
                                                   const std::vector<SqlValue>& params = {});
  // The same, for a statement whose rows are not wanted.
  Status run(std::string_view sql, const std::vector<SqlValue>& params = {});
  // The first column of the first row as an integer; none when there is no row.
  Result<std::optional<std::int64_t>> query_int(std::string_view sql,
                                                const std::vector<SqlValue>& params = {});
  // The connection's own prepared statement for fixed `sql`, parsed on first use. It stays
  // valid while fewer than `kStatementCacheSize` other statements are used after it, so it is
  // not for statements built from changing values.
  Result<Statement*> prepared(std::string_view sql) { return cached(sql); }

 private:
  // The statements of query(), run() and query_int(), most recently used first, so a
  // statement run once per path is parsed once (at most `kStatementCacheSize` of sqlite.cpp).
  Result<Statement*> cached(std::string_view sql);
  sqlite3* db_ = nullptr;
  std::vector<std::pair<std::string, std::unique_ptr<Statement>>> cache_;
};

// A prepared statement reused across many rows.
class Statement {
 public:
  static Result<Statement> prepare(const Connection& connection, std::string_view sql);
  ~Statement();
  Statement(Statement&& other) noexcept : db_(other.db_), stmt_(other.stmt_) { other.stmt_ = nullptr; }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  Statement& operator=(Statement&&) = delete;

  // Binds `params`, steps to the end and resets; rows are collected.
  Result<std::vector<std::vector<SqlValue>>> execute(const std::vector<SqlValue>& params);
  // Binds without stepping, for callers that step `handle()` themselves.
  Status bind(const std::vector<SqlValue>& params);
  sqlite3_stmt* handle() const { return stmt_; }
  // Binds `params` and hands each result row to `row` as it is stepped, holding none of them;
  // the first failing row ends the walk with its error.
  Status each_row(const std::vector<SqlValue>& params, const std::function<Status(sqlite3_stmt*)>& row);
  // The same, until `row` answers false: the statement is then reset without stepping further.
  Status each_row_while(const std::vector<SqlValue>& params, const std::function<Result<bool>(sqlite3_stmt*)>& row);

 private:
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  sqlite3* db_;
  sqlite3_stmt* stmt_;
};

std::string sqlite_error(sqlite3* db);

}  // namespace halvo::catalogue
