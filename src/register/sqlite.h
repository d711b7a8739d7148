// A thin layer over SQLite's C interface: a connection and its prepared
// statements, owned, with errors as Error values that name the file.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace vesmo::registro::sql {

class Statement;

class Database {
 public:
  enum class Mode { ReadWrite, ReadWriteCreate };

  // Opens the file at `path` (UTF-8). Nothing is read yet: a file that is
  // not a database fails at its first statement.
  static Result<Database> open(const std::string& path, Mode mode);

  Database(Database&& o) noexcept;
  Database& operator=(Database&& o) noexcept;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database();

  const std::string& path() const { return path_; }

  // While another connection holds the write lock, a statement waits for
  // it up to `limit`; `onFirstWait` runs once, when a statement first has to
  // wait (nothing when unset).
  void setBusyWait(std::chrono::milliseconds limit, std::function<void()> onFirstWait = {});

  // Runs one or more statements that give no rows.
  Status exec(std::string_view sql);
  Result<Statement> prepare(std::string_view sql);
  // The integer the first column of the first row of `sql` holds.
  Result<int64_t> queryInt(std::string_view sql);
  Result<std::string> queryText(std::string_view sql);
  int64_t lastInsertRowid() const;

  // "<what>: <the library's message>" as an Error.
  Error error(std::string_view what) const;

 private:
  friend class Statement;
  struct BusyWait {
    std::chrono::milliseconds limit{0};
    std::function<void()> onFirstWait;
    bool waited = false;
    std::chrono::steady_clock::time_point since;
  };
  static int onBusy(void* self, int count);

  Database() = default;
  sqlite3* db_ = nullptr;
  std::string path_;
  std::unique_ptr<BusyWait> busy_;
};

// A prepared statement. Parameters are numbered from 1, columns from 0.
class Statement {
 public:
  Statement(Statement&& o) noexcept;
  Statement& operator=(Statement&& o) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  Statement& bind(int i, std::string_view text);
  Statement& bind(int i, int64_t value);
  Statement& bindOpt(int i, const std::optional<std::string>& text);
  Statement& bindNull(int i);

  // The next row: true while there is one, false once done.
  Result<bool> step();
  // Steps to the end (a statement that gives no rows), then resets.
  Status run();
  // Ready to run again; bound values stay until rebound.
  void reset();

  bool isNull(int col) const;
  std::string_view text(int col) const;
  std::optional<std::string> optText(int col) const;
  int64_t integer(int col) const;

 private:
  friend class Database;
  Statement(std::string path, sqlite3_stmt* s) : path_(std::move(path)), stmt_(s) {}
  Error error() const;
  std::string path_;  // the database's, for the errors
  sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace vesmo::registro::sql
