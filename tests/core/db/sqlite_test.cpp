/*
 * Tests the thin layer over SQLite: reading a value as a whole number, transactions that nest, and
 * statements that borrow text. The transaction tests work on one in-memory table and judge each
 * step by its row count and by whether the connection is back in autocommit. The statement test
 * prints the SQL with its bound values filled in, which shows what a reset left bound.
 */
#include "db/sqlite.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>

using namespace velmor::sqlite;

namespace {

std::int64_t count(Connection& conn) {
    Statement st(conn, "SELECT count(*) FROM t");
    EXPECT_TRUE(st.step());
    return std::get<std::int64_t>(st.column(0));
}

// An in-memory database lives as long as its connection, so the table reaches the caller only
// because this same connection is handed over.
Connection memoryWithTable() {
    Connection conn(":memory:");
    conn.exec("CREATE TABLE t (v INTEGER)");
    return conn;
}

// The one reading of a stored value as a whole number, the same through a row's value and
// through SQLite's own value.
TEST(WholeNumber, IntegersAsTheyAreRealsCutTowardZeroNothingElse) {
    // The limits are those of a 64-bit integer seen through doubles: 9223372036854774784 is 2^63 -
    // 1024, the largest double below 2^63, while -2^63 itself still fits. Text gives no number
    // even when it reads as one, like '12'.
    const struct {
        const char* sql;
        std::optional<std::int64_t> expected;
    } cases[] = {
        {"12", 12},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"2.9", 2},
        {"-2.9", -2},
        {"-0.5", 0},
        {"9.2233720368547748e18", 9223372036854774784},
        {"9.2233720368547758e18", std::nullopt},  // 2^63
        {"-9.2233720368547758e18", std::numeric_limits<std::int64_t>::min()},
        {"1e300", std::nullopt},
        {"NULL", std::nullopt},
        {"'12'", std::nullopt},
        {"''", std::nullopt},
        {"x'3132'", std::nullopt},
    };
    Connection conn(":memory:");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        Statement select(conn, std::string("SELECT ") + c.sql);
        ASSERT_TRUE(select.step());
        EXPECT_EQ(wholeNumber(select.column(0)), c.expected);
        EXPECT_EQ(wholeNumber(sqlite3_column_value(select.handle(), 0)), c.expected);
    }
}

}  // namespace

TEST(Transaction, OwnTransactionCommitsOrRollsBack) {
    Connection conn = memoryWithTable();
    {
        // Left without commit, so the destructor rolls the insert back and the count stays 0.
        Transaction tx(conn);
        EXPECT_TRUE(tx.ownsTransaction());
        conn.exec("INSERT INTO t VALUES (1)");
    }
    EXPECT_TRUE(conn.autocommit());
    EXPECT_EQ(count(conn), 0);
    {
        Transaction tx(conn);
        conn.exec("INSERT INTO t VALUES (1)");
        tx.commit();
        // A finished transaction cannot be committed twice; the error leaves the committed row in
        // place.
        EXPECT_THROW(tx.commit(), Error);
    }
    EXPECT_TRUE(conn.autocommit());
    EXPECT_EQ(count(conn), 1);
}

TEST(Transaction, NestedUnitKeepsEarlierUncommittedWork) {
    Connection conn = memoryWithTable();
    conn.exec("BEGIN");
    conn.exec("INSERT INTO t VALUES (1)");
    {
        // A transaction is already open, so this unit is a savepoint inside it: leaving the block
        // undoes row 2 but not row 1.
        Transaction failed(conn);
        EXPECT_FALSE(failed.ownsTransaction());
        conn.exec("INSERT INTO t VALUES (2)");
    }
    EXPECT_FALSE(conn.autocommit());
    EXPECT_EQ(count(conn), 1);
    {
        Transaction kept(conn);
        conn.exec("INSERT INTO t VALUES (3)");
        kept.commit();
    }
    EXPECT_FALSE(conn.autocommit()) << "a released savepoint leaves the outer transaction open";
    conn.exec("COMMIT");
    // Rows 1 and 3 remain.
    EXPECT_EQ(count(conn), 2);
}

TEST(Transaction, RollbackAfterTheConnectionClosedIsHarmless) {
    Connection conn = memoryWithTable();
    Transaction tx(conn);
    conn.exec("INSERT INTO t VALUES (1)");
    // Closing ends the SQLite transaction under the guard, so the rollback that follows must not
    // need the connection.
    conn.close();
    tx.rollback();
    EXPECT_FALSE(tx.isOpen());
}

TEST(Statement, AResetUnbindsAStatementThatBorrowedATextAndKeepsTheValuesOfOthers) {
    Connection conn(":memory:");
    conn.exec("CREATE TABLE p (a TEXT, b TEXT)");
    Statement insert(conn, "INSERT INTO p VALUES (?, ?)");
    // Parameters without a value print as NULL. SQLite allocates the text, so it is copied and
    // then released with sqlite3_free.
    const auto expanded = [&insert] {
        char* sql = sqlite3_expanded_sql(insert.handle());
        std::string text = sql ? sql : "";
        sqlite3_free(sql);
        return text;
    };
    {
        std::string borrowed = "borrowed";
        insert.bindBorrowed(1, borrowed);
        insert.bind(2, std::string("copied"));
        EXPECT_EQ(expanded(), "INSERT INTO p VALUES ('borrowed', 'copied')");
        insert.run();
        // The borrowed memory may now be reused or freed: nothing of the statement points into it.
        borrowed.assign(1000, 'x');
    }
    // One borrowed text is enough to clear all parameters, the copied one too, so both have to be
    // bound again before the next run.
    EXPECT_EQ(expanded(), "INSERT INTO p VALUES (NULL, NULL)");
    insert.bind(1, std::string("a"));
    insert.bind(2, std::string("b"));
    insert.run();
    EXPECT_EQ(expanded(), "INSERT INTO p VALUES ('a', 'b')") << "copied values stay bound";

    // A failed step resets the statement too.
    conn.exec("CREATE TABLE k (v TEXT PRIMARY KEY)");
    Statement key(conn, "INSERT INTO k VALUES (?)");
    std::string value = "v";
    key.bindBorrowed(1, value);
    key.run();
    // Needed again because the run before cleared it; the same key then violates the primary key
    // and the step fails.
    key.bindBorrowed(1, value);
    EXPECT_THROW(key.run(), Error);
    char* sql = sqlite3_expanded_sql(key.handle());
    EXPECT_STREQ(sql, "INSERT INTO k VALUES (NULL)");
    sqlite3_free(sql);

    Statement all(conn, "SELECT a, b FROM p");
    EXPECT_EQ(all.all(), (std::vector<Row>{{std::string("borrowed"), std::string("copied")},
                                           {std::string("a"), std::string("b")}}));
}
