/*
 * Wraps an SQLite connection and its prepared statements in owning handles, turning result codes
 * into errors that name the register's path. An open Database prepares Statements; a caller binds
 * values, steps row by row, reads the columns of the current row, and resets before binding again.
 * Moving either handle leaves its source empty, so each SQLite handle is released once. The
 * connection is opened without SQLite's mutex, so it and its statements must not be used by two
 * threads at once.
 */
#include "register/sqlite.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <thread>
#include <utility>

namespace vesmo::registro::sql {

namespace {

// What the errors call the file.
constexpr std::string_view kWhat = "registro delle fatture";

// Reads the connection's latest error, so it must run before another call on it. The mask cuts an
// extended code to its primary one: SQLITE_BUSY_SNAPSHOT, 517, gives 5, SQLITE_BUSY. SQLite leaves
// the handle null when it cannot allocate the connection, hence the memory message.
Error libraryError(sqlite3* db, const std::string& path, std::string_view what) {
  if (db != nullptr && (sqlite3_errcode(db) & 0xff) == SQLITE_BUSY) {
    return Error(fmt::format("{} {}: in uso da un altro processo oltre il tempo di attesa", what, path));
  }
  const char* msg = db != nullptr ? sqlite3_errmsg(db) : "memoria esaurita";
  return Error(fmt::format("{} {}: {}", what, path, msg));
}

}  // namespace

Result<Database> Database::open(const std::string& path, Mode mode) {
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
  if (mode == Mode::ReadWriteCreate) flags |= SQLITE_OPEN_CREATE;
  Database d;
  d.path_ = path;
  int rc = sqlite3_open_v2(path.c_str(), &d.db_, flags, nullptr);
  // A failed open can still leave a handle holding the message; `d` closes it on return, after the
  // error is built.
  if (rc != SQLITE_OK) return fail(libraryError(d.db_, path, kWhat));
  sqlite3_extended_result_codes(d.db_, 1);
  return d;
}

// SQLite holds the raw address of the BusyWait; moving the unique_ptr keeps that address valid for
// the new owner.
Database::Database(Database&& o) noexcept
    : db_(std::exchange(o.db_, nullptr)), path_(std::move(o.path_)), busy_(std::move(o.busy_)) {}

Database& Database::operator=(Database&& o) noexcept {
  if (this != &o) {
    if (db_ != nullptr) sqlite3_close_v2(db_);
    db_ = std::exchange(o.db_, nullptr);
    path_ = std::move(o.path_);
    busy_ = std::move(o.busy_);
  }
  return *this;
}

Database::~Database() {
  if (db_ != nullptr) sqlite3_close_v2(db_);
}

// SQLite's own busy timeout, with a call when the first wait begins: the
// same growing pauses, up to the limit.
int Database::onBusy(void* self, int count) {
  static constexpr std::array<int, 12> kPausesMs{1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
  auto* b = static_cast<BusyWait*>(self);
  const auto now = std::chrono::steady_clock::now();
  if (count == 0) {
    // SQLite counts from 0 for each lock it waits on, so the limit starts afresh each time, while
    // `waited` keeps the callback to the first wait of all.
    b->since = now;
    if (!b->waited) {
      b->waited = true;
      if (b->onFirstWait) b->onFirstWait();
    }
  }
  const auto left = b->limit - std::chrono::duration_cast<std::chrono::milliseconds>(now - b->since);
  // Returning 0 makes SQLite give up with SQLITE_BUSY; 1 makes it try again.
  if (left.count() <= 0) return 0;
  const std::chrono::milliseconds pause(kPausesMs[std::min(static_cast<size_t>(count), kPausesMs.size() - 1)]);
  // With a limit of 250 ms, the first eleven pauses take 228 ms, so the twelfth is cut from 100 to
  // at most 22.
  std::this_thread::sleep_for(std::min(pause, left));
  return 1;
}

void Database::setBusyWait(std::chrono::milliseconds limit, std::function<void()> onFirstWait) {
  busy_ = std::make_unique<BusyWait>();
  busy_->limit = limit;
  busy_->onFirstWait = std::move(onFirstWait);
  sqlite3_busy_handler(db_, &Database::onBusy, busy_.get());
}

Status Database::exec(std::string_view sql) {
  // sqlite3_exec needs a terminating NUL, which a string_view does not promise. It stops at the
  // first failing statement; undoing earlier ones is up to the caller's transaction, as in
  // migrate.
  const std::string text(sql);
  char* msg = nullptr;
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &msg);
  if (rc == SQLITE_OK) return {};
  Error e = (rc & 0xff) == SQLITE_BUSY
                ? libraryError(db_, path_, kWhat)
                : Error(fmt::format("{} {}: {}", kWhat, path_, msg != nullptr ? msg : sqlite3_errstr(rc)));
  sqlite3_free(msg);
  return fail(std::move(e));
}

// Compiles only the first statement of `sql`; the tail is not reported.
Result<Statement> Database::prepare(std::string_view sql) {
  sqlite3_stmt* s = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &s, nullptr);
  if (rc != SQLITE_OK) return fail(error(kWhat));
  return Statement(path_, s);
}

Result<int64_t> Database::queryInt(std::string_view sql) {
  auto s = prepare(sql);
  if (!s) return std::unexpected(s.error());
  auto row = s->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return fail(error(kWhat));
  return s->integer(0);
}

Result<std::string> Database::queryText(std::string_view sql) {
  auto s = prepare(sql);
  if (!s) return std::unexpected(s.error());
  auto row = s->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return fail(error(kWhat));
  // Copied because the view points into the statement, which is finalized on return.
  return std::string(s->text(0));
}

int64_t Database::lastInsertRowid() const { return sqlite3_last_insert_rowid(db_); }

Error Database::error(std::string_view what) const { return libraryError(db_, path_, what); }

Statement::Statement(Statement&& o) noexcept : path_(std::move(o.path_)), stmt_(std::exchange(o.stmt_, nullptr)) {}

Statement& Statement::operator=(Statement&& o) noexcept {
  if (this != &o) {
    if (stmt_ != nullptr) sqlite3_finalize(stmt_);
    path_ = std::move(o.path_);
    stmt_ = std::exchange(o.stmt_, nullptr);
  }
  return *this;
}

Statement::~Statement() {
  if (stmt_ != nullptr) sqlite3_finalize(stmt_);
}

// Parameters count from 1, columns from 0. SQLITE_TRANSIENT has SQLite copy the text, so the
// caller's may go at once.
Statement& Statement::bind(int i, std::string_view text) {
  // An empty text is a text, not NULL, whatever its pointer.
  sqlite3_bind_text(stmt_, i, text.data() != nullptr ? text.data() : "", static_cast<int>(text.size()),
                    SQLITE_TRANSIENT);
  return *this;
}

Statement& Statement::bind(int i, int64_t value) {
  sqlite3_bind_int64(stmt_, i, value);
  return *this;
}

Statement& Statement::bindOpt(int i, const std::optional<std::string>& text) {
  return text ? bind(i, std::string_view(*text)) : bindNull(i);
}

Statement& Statement::bindNull(int i) {
  sqlite3_bind_null(stmt_, i);
  return *this;
}

Error Statement::error() const { return libraryError(sqlite3_db_handle(stmt_), path_, kWhat); }

// True means a row is ready to read, false that there are no more. On failure the error is taken
// first, then the reset makes the statement usable again.
Result<bool> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  Error e = error();
  sqlite3_reset(stmt_);
  return fail(std::move(e));
}

// Discards any rows and resets even after a failure, so a loop can bind and run the same statement
// again.
Status Statement::run() {
  Result<bool> r = false;
  do {
    r = step();
  } while (r && *r);
  sqlite3_reset(stmt_);
  if (!r) return std::unexpected(r.error());
  return {};
}

void Statement::reset() { sqlite3_reset(stmt_); }

bool Statement::isNull(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }

// The text is fetched before its size, as the fetch may convert the value. The view lasts until
// the next step, reset or finalize; NULL and empty text look alike here, and optText tells them
// apart.
std::string_view Statement::text(int col) const {
  const auto* p = sqlite3_column_text(stmt_, col);
  if (p == nullptr) return {};
  return {reinterpret_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(stmt_, col))};
}

std::optional<std::string> Statement::optText(int col) const {
  if (isNull(col)) return std::nullopt;
  return std::string(text(col));
}

int64_t Statement::integer(int col) const { return sqlite3_column_int64(stmt_, col); }

}  // namespace vesmo::registro::sql
