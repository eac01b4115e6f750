#include "core/export_support.h"
#include "core/fixation_study.h"
#include "db/database.h"
#include "database_access.h"
#include "test_support.h"

#include <gtest/gtest.h>


using namespace velmor;
using namespace velmor::test;

namespace {

TEST(ExportQueries, RunIdsAreTheRunsWithFixations) {
    TempDir dir;
    VelmorDB db;
    db.create(dir.folder(), "study.db3");
    addFixationRun(db, 100);  // no fixation rows
    addFixationRun(db, 200);
    addFixationRun(db, 300);
    addFixationRow(db, 200, "//src:unit[@filename='A.java']", 1, 1, "a");
    addFixationRow(db, 300, "//src:unit[@filename='A.java']", 1, 1, "WHITESPACE");
    addFixationRow(db, 200, "//src:unit[@filename='A.java']", 2, 1, "b");
    db.commit();

    std::vector<std::int64_t> ids;
    for (const auto& r : db.getFixationRunIds()) ids.push_back(asInt(r.at(0)));
    EXPECT_EQ(ids, (std::vector<std::int64_t>{200, 300}));
    db.close();
}

TEST(ExportQueries, RowsOfOneRunDistinctFilteredAndOrdered) {
    TempDir dir;
    VelmorDB db;
    db.create(dir.folder(), "study.db3");
    const std::string a = "//src:unit[@filename='A.java']/src:name[@pos:start='3:5' and @pos:end='3:7']";
    const std::string b = "//src:unit[@filename='B.java']";
    addFixationRow(db, 7, a, 3, 5, "foo");
    addFixationRow(db, 7, b, 1, 9, "x");
    addFixationRow(db, 7, a, 3, 5, "foo");  // the same location again
    addFixationRow(db, 7, b, 1, 2, "y");
    addFixationRow(db, 8, b, 1, 3, "another run between");
    addFixationRow(db, 7, b, 1, 9, "x2");   // same line and column, another token: after "x"
    addFixationRow(db, 7, b, 1, 9, "x");    // and "x" once more
    addFixationRow(db, 7, a, 2, 1, "WHITESPACE");
    addFixationRow(db, 7, a, 2, 2, std::nullopt);
    addFixationRow(db, 7, a, 2, 3, "z", std::string());
    addFixationRow(db, 7, a, 2, 4, "z", std::nullopt);
    addFixationRow(db, 8, a, 1, 1, "other run");
    db.commit();

    const auto rows = db.getFixationsFromRunId(7);
    const std::vector<Row> expected = {
        {b, std::int64_t{1}, std::int64_t{2}, std::string("y")},
        {b, std::int64_t{1}, std::int64_t{9}, std::string("x")},
        {b, std::int64_t{1}, std::int64_t{9}, std::string("x2")},
        {a, std::int64_t{3}, std::int64_t{5}, std::string("foo")},
    };
    EXPECT_EQ(rows, expected);
    EXPECT_TRUE(db.getFixationsFromRunId(9).empty());

    // The compact reading gives the same rows.
    const auto locations = db.getFixationLocationsFromRunId(7);
    ASSERT_TRUE(locations.has_value());
    std::vector<Row> compact;
    for (const auto& l : locations->rows)
        compact.push_back({std::string(locations->xpath(l)), l.line, l.column, std::string(locations->token(l))});
    EXPECT_EQ(compact, expected);
    const auto none = db.getFixationLocationsFromRunId(9);
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->rows.empty());
    db.close();
}

// Rows other programs may have written: values of other storage classes sort as ORDER BY
// sorts them (NULL, numbers, text).
TEST(ExportQueries, RowsOfOtherStorageClassesSortLikeOrderBy) {
    TempDir dir;
    VelmorDB db;
    db.create(dir.folder(), "study.db3");
    velmor::test::beginWrite(db);
    velmor::test::connectionOf(db).exec(
        "INSERT INTO fixation (fixation_id, fixation_run_id, source_file_line, source_file_col, token, "
        "syntactic_category, xpath) VALUES "
        "('a', 1, 'two', 1, 't', 'c', 'x'), ('b', 1, 2.5, 1, 't', 'c', 'x'), ('c', 1, 2, 1, 't', 'c', 'x'), "
        "('d', 1, NULL, 1, 't', 'c', 'x'), ('e', 1, 3, 1, 't', 'c', 'x')");
    db.commit();
    std::vector<std::string> lines;
    for (const auto& r : db.getFixationsFromRunId(1)) {
        const Value& v = r.at(1);
        lines.push_back(sqlite::isNull(v)                       ? "NULL"
                        : std::holds_alternative<std::string>(v) ? std::get<std::string>(v)
                        : std::holds_alternative<double>(v)      ? std::to_string(std::get<double>(v)).substr(0, 3)
                                                                 : std::to_string(std::get<std::int64_t>(v)));
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"NULL", "2", "2.5", "3", "two"}));
    // Such rows are not read compactly, whatever their place among the others.
    EXPECT_FALSE(db.getFixationLocationsFromRunId(1).has_value());
    db.close();
}

int countSteps(void* steps) {
    ++*static_cast<long*>(steps);
    return 0;
}

// Reading every run costs about one pass over the table, not one pass per run.
TEST(ExportQueries, AllRunsCostAboutOnePass) {
    TempDir dir;
    VelmorDB db;
    db.create(dir.folder(), "study.db3");
    for (std::int64_t run = 1; run <= 40; ++run)
        for (int i = 0; i < 100; ++i) addFixationRow(db, run, "//src:unit[@filename='A.java']", i, 1, "a");
    db.commit();
    // Steps of SQLite's virtual machine: a query per run over the whole table would take
    // about 40 times those of one such query.
    long steps = 0;
    sqlite3_progress_handler(velmor::test::connectionOf(db).handle(), 1, countSteps, &steps);
    query(db, "SELECT xpath, source_file_line, source_file_col, token FROM fixation "
              "WHERE fixation_run_id = 1 AND syntactic_category != '' AND token != 'WHITESPACE'");
    const long one_pass = steps;
    steps = 0;
    EXPECT_EQ(db.getFixationRunIds().size(), 40u);
    for (std::int64_t run = 1; run <= 40; ++run) EXPECT_EQ(db.getFixationsFromRunId(run).size(), 100u);
    sqlite3_progress_handler(velmor::test::connectionOf(db).handle(), 0, nullptr, nullptr);
    EXPECT_LT(steps, 10 * one_pass) << "one pass takes " << one_pass;
    db.close();
}

// What was read is read again once the table has changed: through this connection, through
// another one, or by a change that was rolled back.
TEST(ExportQueries, ChangesAreSeen) {
    TempDir dir;
    VelmorDB db;
    db.create(dir.folder(), "study.db3");
    const std::string a = "//src:unit[@filename='A.java']";
    addFixationRow(db, 1, a, 1, 1, "a");
    db.commit();
    EXPECT_EQ(db.getFixationsFromRunId(1).size(), 1u);

    addFixationRow(db, 1, a, 2, 1, "b");
    db.commit();
    EXPECT_EQ(db.getFixationsFromRunId(1).size(), 2u);

    {
        sqlite::Connection other(dir.file("study.db3"));
        other.exec("INSERT INTO fixation (fixation_id, fixation_run_id, source_file_line, source_file_col, token, "
                   "syntactic_category, xpath) VALUES ('o', 2, 1, 1, 'c', 'unit', 'x')");
    }
    EXPECT_EQ(db.getFixationRunIds().size(), 2u);
    EXPECT_EQ(db.getFixationsFromRunId(2).size(), 1u);

    addFixationRow(db, 3, a, 1, 1, "d");  // inside an open transaction
    EXPECT_EQ(db.getFixationsFromRunId(3).size(), 1u);
    velmor::test::connectionOf(db).exec("ROLLBACK");
    EXPECT_TRUE(db.getFixationsFromRunId(3).empty());
    EXPECT_EQ(db.getFixationRunIds().size(), 2u);
    db.close();
}

}  // namespace
