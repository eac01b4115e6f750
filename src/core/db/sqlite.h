// Thin RAII owners of the SQLite C API: a connection, a prepared statement,
// and the value/row types every query of the study database returns.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velmor::sqlite {

// A failed SQLite call, with SQLite's own message and result code.
class Error : public std::runtime_error {
public:
    Error(const std::string& what, int code) : std::runtime_error(what), code_(code) {}
    int code() const noexcept { return code_; }
    // The database was locked by another connection for longer than the busy timeout.
    bool isBusy() const noexcept { return (code_ & 0xff) == SQLITE_BUSY || (code_ & 0xff) == SQLITE_LOCKED; }

private:
    int code_;
};

// One stored value as SQLite typed it (blobs are read as text).
using Value = std::variant<std::monostate, std::int64_t, double, std::string>;
using Row = std::vector<Value>;

inline bool isNull(const Value& v) { return std::holds_alternative<std::monostate>(v); }

// A stored value read as a whole number, as every reader of the study reads one: an integer as
// it is, a real cut toward zero when the cut lies within the 64-bit integers; nothing for NULL,
// text, a blob and a real beyond them (or not a number).
std::optional<std::int64_t> wholeNumber(const Value& v);
std::optional<std::int64_t> wholeNumber(sqlite3_value* v);

// A value as a table or a page shows it: numbers in decimal (reals as platform::realToText
// writes them), text as it is, NULL as the empty text.
std::string plainText(const Value& v);

// A connection to one database file. It may move between threads but is used by one
// thread at a time: it has no mutex of its own.
class Connection {
public:
    // Read and write, creating a missing file; or read only, the file left as it is.
    enum class Mode { ReadWriteCreate, ReadOnly };

    Connection() = default;
    // Opens (and, for reading and writing, creates when missing) the database file at `path`.
    // A connection belongs to the thread that uses it: it is opened without SQLite's own lock
    // around every call.
    explicit Connection(const std::string& path, Mode mode = Mode::ReadWriteCreate);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;

    bool isOpen() const noexcept { return db_ != nullptr; }
    sqlite3* handle() const noexcept { return db_; }

    // Runs SQL text that takes no parameters (schema, BEGIN, COMMIT).
    void exec(const char* sql);
    // True while no explicit transaction is open.
    bool autocommit() const noexcept { return db_ == nullptr || sqlite3_get_autocommit(db_) != 0; }
    void setBusyTimeout(int milliseconds);
    // Closes the handle; an open transaction is rolled back by SQLite.
    void close() noexcept;

    // Throws an Error carrying this connection's last message.
    [[noreturn]] void fail(int code, std::string_view context) const;

    // How long a statement waits for a lock held by another connection before it fails
    // with SQLITE_BUSY.
    static constexpr int kBusyTimeoutMs = 5000;

private:
    sqlite3* db_ = nullptr;
};

class Statement {
public:
    Statement() = default;
    Statement(const Connection& conn, std::string_view sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;

    bool isPrepared() const noexcept { return stmt_ != nullptr; }

    // Parameters are numbered from 1.
    void bindNull(int index);
    void bind(int index, std::int64_t value);
    void bind(int index, int value) { bind(index, static_cast<std::int64_t>(value)); }
    void bind(int index, double value);
    // The text is copied by SQLite.
    void bind(int index, std::string_view text);
    // The text is not copied: it must stay unchanged until the statement is next reset.
    // That reset unbinds every parameter of the statement (bind them all again before the
    // next run), so that nothing (a trace hook, sqlite3_expanded_sql) can reach the text
    // once the caller reuses its memory.
    void bindBorrowed(int index, std::string_view text);
    void bind(int index, const char* text) { bind(index, std::string_view(text)); }
    void bind(int index, const std::string& text) { bind(index, std::string_view(text)); }
    // A value as it was read: its storage class kept (NULL, integer, real, text).
    void bind(int index, const Value& value);
    template <typename T>
    void bind(int index, const std::optional<T>& value) {
        if (value) bind(index, *value); else bindNull(index);
    }

    // Steps once: true when a row is ready, false when the statement is done. A failed
    // step resets the statement.
    bool step();
    // Steps until done (for inserts and updates), then resets for reuse.
    void run();
    // Makes the statement ready to run again. The bound values stay, unless a text was
    // borrowed since the last reset: then every parameter is unbound.
    void reset() noexcept;
    void clearBindings() noexcept;

    int columnCount() const noexcept;
    Value column(int index) const;
    // The same value, read into `into`: a text reuses the storage of a text `into` already holds,
    // so a loop over many rows allocates nothing for them.
    void column(int index, Value& into) const;
    Row row() const;
    // Steps through every remaining row and resets the statement.
    std::vector<Row> all();

    sqlite3_stmt* handle() const noexcept { return stmt_; }

private:
    sqlite3_stmt* stmt_ = nullptr;
    sqlite3* db_ = nullptr;
    bool borrowed_ = false;  // a text is bound without a copy
};

// One unit of work on a connection. Begins a transaction when none is open, and a savepoint
// inside the open one otherwise, so that a rollback discards this unit's changes only and
// keeps whatever the connection held before it. Rolled back on destruction unless committed.
class Transaction {
public:
    // A unit that writes takes the database's write lock when it begins (BEGIN IMMEDIATE):
    // a connection that held a read lock and then asked for the write lock while another
    // writer holds it would be refused at once, without waiting for that writer's commit.
    // A unit that only reads takes its read lock at its first query and keeps it, so that
    // its queries all read one state of the database.
    enum class Kind { Write, Read };

    explicit Transaction(Connection& conn, Kind kind = Kind::Write);
    ~Transaction() { rollback(); }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    // Commits the transaction this unit began, or releases its savepoint into the
    // enclosing transaction, which then holds the changes until it commits.
    void commit();
    // Undoes the unit's changes; does nothing once committed or rolled back.
    void rollback() noexcept;
    // True when this unit began the connection's transaction (no savepoint).
    bool ownsTransaction() const noexcept { return owns_; }
    bool isOpen() const noexcept { return open_; }

private:
    Connection& conn_;
    bool owns_ = false;
    bool open_ = false;
};

}  // namespace velmor::sqlite
