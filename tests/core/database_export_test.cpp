/*
 * Checks two queries of a study database: which runs have fixations, and which fixation rows of
 * one run are returned. Each test builds its database in a temporary folder, inserts rows through
 * shared helpers and commits before it queries. The second test also reads SQLite's query plan, so
 * a lost index fails even though the rows would still be right.
 */
#include "core/export_support.h"
#include "core/fixation_study.h"
#include "database.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <set>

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

    // A multiset keeps repeats, so run 200 with its two rows would appear twice if ids were not
    // made distinct. Run 300 counts although its one token is WHITESPACE.
    std::multiset<std::int64_t> ids;
    for (const auto& r : db.getFixationRunIds()) ids.insert(asInt(r.at(0)));
    EXPECT_EQ(ids, (std::multiset<std::int64_t>{200, 300}));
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
    addFixationRow(db, 7, a, 2, 1, "WHITESPACE");
    // A NULL token drops out as well: in SQL, NULL != 'WHITESPACE' gives NULL, not true.
    addFixationRow(db, 7, a, 2, 2, std::nullopt);
    addFixationRow(db, 7, a, 2, 3, "z", std::string());
    addFixationRow(db, 7, a, 2, 4, "z", std::nullopt);
    addFixationRow(db, 8, a, 1, 1, "other run");
    db.commit();

    const auto rows = db.getFixationsFromRunId(7);
    // Three of the run's eight rows remain. The order is line, then column, so b at 1:2 precedes b
    // at 1:9 although it was inserted later.
    const std::vector<Row> expected = {
        {b, std::int64_t{1}, std::int64_t{2}, std::string("y")},
        {b, std::int64_t{1}, std::int64_t{9}, std::string("x")},
        {a, std::int64_t{3}, std::int64_t{5}, std::string("foo")},
    };
    EXPECT_EQ(rows, expected);
    EXPECT_TRUE(db.getFixationsFromRunId(9).empty());

    // A run's rows are found through the index on the run id, not by reading the whole table.
    std::string plan;
    // Column 3 of a plan row is its readable detail; a plan can have several rows, so they are
    // joined before the search.
    for (const auto& r : query(db,
                               "EXPLAIN QUERY PLAN SELECT DISTINCT xpath, source_file_line, source_file_col, token "
                               "FROM fixation WHERE fixation_run_id = 7 AND syntactic_category != '' "
                               "AND token != 'WHITESPACE' ORDER BY source_file_line, source_file_col"))
        plan += asText(r.at(3)) + "\n";
    EXPECT_NE(plan.find("USING INDEX fixation_by_run"), std::string::npos) << plan;
    db.close();
}

}  // namespace
