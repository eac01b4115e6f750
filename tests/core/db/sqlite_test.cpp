#include "db/sqlite.h"

#include <gtest/gtest.h>

using namespace velmor::sqlite;

namespace {

std::int64_t count(Connection& conn) {
    Statement st(conn, "SELECT count(*) FROM t");
    EXPECT_TRUE(st.step());
    return std::get<std::int64_t>(st.column(0));
}

Connection memoryWithTable() {
    Connection conn(":memory:");
    conn.exec("CREATE TABLE t (v INTEGER)");
    return conn;
}

}  // namespace

TEST(Transaction, OwnTransactionCommitsOrRollsBack) {
    Connection conn = memoryWithTable();
    {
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
    EXPECT_EQ(count(conn), 2);
}

TEST(Transaction, RollbackAfterTheConnectionClosedIsHarmless) {
    Connection conn = memoryWithTable();
    Transaction tx(conn);
    conn.exec("INSERT INTO t VALUES (1)");
    conn.close();
    tx.rollback();
    EXPECT_FALSE(tx.isOpen());
}

TEST(Statement, AResetUnbindsAStatementThatBorrowedATextAndKeepsTheValuesOfOthers) {
    Connection conn(":memory:");
    conn.exec("CREATE TABLE p (a TEXT, b TEXT)");
    Statement insert(conn, "INSERT INTO p VALUES (?, ?)");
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
    key.bindBorrowed(1, value);
    EXPECT_THROW(key.run(), Error);
    char* sql = sqlite3_expanded_sql(key.handle());
    EXPECT_STREQ(sql, "INSERT INTO k VALUES (NULL)");
    sqlite3_free(sql);

    Statement all(conn, "SELECT a, b FROM p");
    EXPECT_EQ(all.all(), (std::vector<Row>{{std::string("borrowed"), std::string("copied")},
                                           {std::string("a"), std::string("b")}}));
}
