/*
 * Wraps the SQLite C interface in owning C++ objects and turns failed opens, prepares, bindings,
 * steps and commands into Error with SQLite's code. Values travel as the variant Value: bound into
 * a prepared statement, stepped, then read back column by column. A statement keeps the raw handle
 * of its connection for error messages, and a transaction keeps a reference to the connection,
 * which must outlive it. A statement is bound, stepped until it has no more rows, and reset before
 * it is bound again.
 */
#include "db/sqlite.h"

#include "platform.h"

#include <cmath>
#include <utility>

namespace velmor::sqlite {

// NULL gives the empty text, so the result does not tell it from a stored empty text.
std::string plainText(const Value& v) {
    if (const auto* i = std::get_if<std::int64_t>(&v)) return platform::intToText(*i);
    if (const auto* d = std::get_if<double>(&v)) return platform::realToText(*d);
    if (const auto* t = std::get_if<std::string>(&v)) return *t;
    return {};
}

namespace {
std::optional<std::int64_t> cutTowardZero(double real) {
    // The fraction goes before the range test, and the cast comes after it, since casting a double
    // outside the range is undefined: 2.9 gives 2, -2.9 gives -2.
    const double cut = std::trunc(real);
    // -2^63 is a double; 2^63 is the first one beyond the integers. NaN fails both tests.
    if (cut >= -9223372036854775808.0 && cut < 9223372036854775808.0) return static_cast<std::int64_t>(cut);
    return std::nullopt;
}
}  // namespace

// Text is not parsed: "12" gives nothing, as NULL does.
std::optional<std::int64_t> wholeNumber(const Value& v) {
    if (const auto* i = std::get_if<std::int64_t>(&v)) return *i;
    if (const auto* d = std::get_if<double>(&v)) return cutTowardZero(*d);
    return std::nullopt;
}

std::optional<std::int64_t> wholeNumber(sqlite3_value* v) {
    switch (sqlite3_value_type(v)) {
        case SQLITE_INTEGER: return sqlite3_value_int64(v);
        case SQLITE_FLOAT: return cutTowardZero(sqlite3_value_double(v));
        default: return std::nullopt;
    }
}

Connection::Connection(const std::string& path, Mode mode) {
    sqlite3* db = nullptr;
    // A connection is used by one thread at a time (every command opens its own), so it
    // needs no mutex of its own: SQLite would otherwise lock one around every call.
    const int access = mode == Mode::ReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    const int rc = sqlite3_open_v2(path.c_str(), &db, access | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open usually still yields a handle, which must be closed here because the
        // destructor does not run when a constructor throws. The message is copied first, as
        // closing frees it.
        std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close_v2(db);
        throw Error("cannot open database " + path + ": " + msg, rc);
    }
    // From here on the codes carried by Error may be extended ones; comparing with a primary code
    // such as SQLITE_BUSY needs the low byte only.
    sqlite3_extended_result_codes(db, 1);
    db_ = db;
}

Connection::~Connection() { close(); }

Connection::Connection(Connection&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        close();
        db_ = std::exchange(other.db_, nullptr);
    }
    return *this;
}

// Accepts several statements in one text and stops at the first that fails; outside a transaction
// the earlier ones stay in effect.
void Connection::exec(const char* sql) {
    char* err = nullptr;
    const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        std::string msg = err ? err : sqlite3_errstr(rc);
        sqlite3_free(err);
        throw Error(msg, rc);
    }
}

void Connection::setBusyTimeout(int milliseconds) {
    const int rc = sqlite3_busy_timeout(db_, milliseconds);
    if (rc != SQLITE_OK) fail(rc, "busy timeout");
}

void Connection::close() noexcept {
    if (db_) {
        // close_v2 defers the close until outstanding statements are finalized,
        // and rolls back any transaction left open.
        sqlite3_close_v2(db_);
        db_ = nullptr;
    }
}

// SQLite's message describes the latest call on the connection, so this must follow the failing
// call directly.
void Connection::fail(int code, std::string_view context) const {
    std::string msg(context);
    msg += ": ";
    msg += db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(code);
    throw Error(msg, code);
}

Statement::Statement(const Connection& conn, std::string_view sql) : db_(conn.handle()) {
    // The length is passed, so the text needs no terminating zero. Only the first statement in it
    // is compiled.
    const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr);
    if (rc != SQLITE_OK) {
        stmt_ = nullptr;
        conn.fail(rc, "cannot prepare statement");
    }
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

Statement::Statement(Statement&& other) noexcept
    : stmt_(std::exchange(other.stmt_, nullptr)),
      db_(std::exchange(other.db_, nullptr)),
      borrowed_(std::exchange(other.borrowed_, false)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        sqlite3_finalize(stmt_);
        stmt_ = std::exchange(other.stmt_, nullptr);
        db_ = std::exchange(other.db_, nullptr);
        borrowed_ = std::exchange(other.borrowed_, false);
    }
    return *this;
}

namespace {
[[noreturn]] void throwFor(sqlite3* db, int rc, const char* what) {
    throw Error(std::string(what) + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)), rc);
}
}  // namespace

// Parameters count from 1. Binding to a statement that was stepped but not reset is refused by
// SQLite and throws here.
void Statement::bindNull(int index) {
    const int rc = sqlite3_bind_null(stmt_, index);
    if (rc != SQLITE_OK) throwFor(db_, rc, "cannot bind value");
}

void Statement::bind(int index, std::int64_t value) {
    const int rc = sqlite3_bind_int64(stmt_, index, value);
    if (rc != SQLITE_OK) throwFor(db_, rc, "cannot bind value");
}

void Statement::bind(int index, double value) {
    const int rc = sqlite3_bind_double(stmt_, index, value);
    if (rc != SQLITE_OK) throwFor(db_, rc, "cannot bind value");
}

void Statement::bind(int index, const Value& value) {
    if (const auto* i = std::get_if<std::int64_t>(&value))
        bind(index, *i);
    else if (const auto* d = std::get_if<double>(&value))
        bind(index, *d);
    else if (const auto* s = std::get_if<std::string>(&value))
        bind(index, std::string_view(*s));
    else
        bindNull(index);
}

void Statement::bind(int index, std::string_view text) {
    // SQLite copies the text, so the caller may release it at once. A view whose data pointer is
    // null binds NULL, not an empty text.
    const int rc = sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    if (rc != SQLITE_OK) throwFor(db_, rc, "cannot bind value");
}

// Binds without a copy: the text must stay alive and unchanged until the reset, which then clears
// all bindings, not just this one. With 7 bound to parameter 1 and a borrowed text to parameter 2,
// both are NULL after run() and must be bound again.
void Statement::bindBorrowed(int index, std::string_view text) {
    borrowed_ = true;
    const int rc = sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
    if (rc != SQLITE_OK) throwFor(db_, rc, "cannot bind value");
}

bool Statement::step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // Copy the message before the reset, which may replace it.
    std::string msg = sqlite3_errmsg(db_);
    reset();
    throw Error(msg, rc);
}

void Statement::run() {
    while (step()) {
    }
    reset();
}

void Statement::reset() noexcept {
    // The returned code repeats the failure of the last step, which step() has already thrown, so
    // it is ignored.
    sqlite3_reset(stmt_);
    if (borrowed_) clearBindings();
}

void Statement::clearBindings() noexcept {
    sqlite3_clear_bindings(stmt_);
    borrowed_ = false;
}

int Statement::columnCount() const noexcept { return sqlite3_column_count(stmt_); }

Value Statement::column(int index) const {
    Value value;
    column(index, value);
    return value;
}

void Statement::column(int index, Value& into) const {
    // One look-up of the column's value, then the cheap value accessors (the statement and its
    // connection belong to this thread).
    sqlite3_value* value = sqlite3_column_value(stmt_, index);
    switch (sqlite3_value_type(value)) {
        case SQLITE_INTEGER:
            into = static_cast<std::int64_t>(sqlite3_value_int64(value));
            return;
        case SQLITE_FLOAT:
            into = sqlite3_value_double(value);
            return;
        case SQLITE_NULL:
            into = std::monostate{};
            return;
        default: {
            // The text is fetched before its size, since fetching may convert the value. Blobs
            // also arrive here, and an empty one yields a null pointer.
            const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
            const auto size = static_cast<std::size_t>(sqlite3_value_bytes(value));
            const std::string_view view(text ? text : "", size);
            // Reusing the held string keeps its buffer from row to row.
            if (auto* held = std::get_if<std::string>(&into))
                held->assign(view);
            else
                into = std::string(view);
        }
    }
}

Row Statement::row() const {
    const int n = columnCount();
    Row r;
    r.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) r.push_back(column(i));
    return r;
}

std::vector<Row> Statement::all() {
    std::vector<Row> rows;
    while (step()) rows.push_back(row());
    reset();
    return rows;
}

Transaction::Transaction(Connection& conn, Kind kind) : conn_(conn) {
    // Autocommit is on only while no transaction is open. Inside an open one this unit becomes a
    // savepoint and `kind` has no effect; otherwise a write unit takes the write lock now, so a
    // conflict shows before any work is done.
    owns_ = conn_.autocommit();
    conn_.exec(!owns_ ? "SAVEPOINT velmor_unit" : kind == Kind::Write ? "BEGIN IMMEDIATE" : "BEGIN");
    open_ = true;
}

void Transaction::commit() {
    if (!open_) throw Error("the transaction is no longer open", SQLITE_MISUSE);
    // Releasing a savepoint keeps its changes only as part of the outer transaction, whose
    // rollback still discards them.
    conn_.exec(owns_ ? "COMMIT" : "RELEASE velmor_unit");
    // Reached only on success: after a failed COMMIT the unit still counts as open and can be
    // rolled back.
    open_ = false;
}

void Transaction::rollback() noexcept {
    if (!open_) return;
    open_ = false;
    // Some errors (a full disk, say) make SQLite roll the whole transaction back itself.
    if (!conn_.isOpen() || conn_.autocommit()) return;
    try {
        if (owns_) {
            conn_.exec("ROLLBACK");
        } else {
            // Rolling back to a savepoint leaves it on the stack, so it is released too. Nested
            // units share the name, and SQLite picks the innermost.
            conn_.exec("ROLLBACK TO velmor_unit");
            conn_.exec("RELEASE velmor_unit");
        }
    } catch (...) {
        // Last resort: a connection whose rollback fails must not keep half a unit.
        try {
            // For a nested unit this discards the outer transaction's work as well.
            conn_.exec("ROLLBACK");
        } catch (...) {
        }
    }
}

}  // namespace velmor::sqlite
