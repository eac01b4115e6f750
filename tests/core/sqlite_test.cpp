/*
 * Exercises the Transaction guard on in-memory databases, both as owner of a transaction and
 * nested inside one opened with BEGIN. The guard is left to go out of scope with or without
 * commit(), and the row count and autocommit() then show what survived. A last case closes the
 * connection while a guard is still open.
 */
#include "sqlite.h"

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
    // Row 2 went with the failed unit and row 1 stayed; once row 3 is kept below, the count is 2.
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
    // The guard outlives its connection here, so rollback has to cope with a closed one.
    tx.rollback();
    EXPECT_FALSE(tx.isOpen());
}
