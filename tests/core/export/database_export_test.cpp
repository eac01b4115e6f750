#include "core/export_support.h"
#include "core/fixation_study.h"
#include "db/database.h"
#include "database_access.h"
#include "export/database_export.h"
#include "test_support.h"

#include <gtest/gtest.h>


using namespace velmor;
using namespace velmor::test;

namespace {

// The runs as visitFixationRuns hands them: each run id with its export rows.
std::vector<std::pair<Value, std::vector<Row>>> exportRuns(VelmorDB& db) {
    std::vector<std::pair<Value, std::vector<Row>>> runs;
    ExportQueries(db).visitFixationRuns([&](const FixationRunRows& run) {
        runs.emplace_back(run.run_id, run.rows);
        EXPECT_EQ(run.run_count, db.getFixationRunIds().size());
    });
    return runs;
}

std::vector<Row> rowsOf(VelmorDB& db, std::int64_t run_id) {
    for (auto& [id, rows] : exportRuns(db))
        if (id == Value(run_id)) return rows;
    return {};
}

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
    // Every run is visited in that order, one with nothing to export too.
    const auto runs = exportRuns(db);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].first, Value(std::int64_t{200}));
    EXPECT_EQ(runs[0].second.size(), 2u);
    EXPECT_EQ(runs[1].first, Value(std::int64_t{300}));
    EXPECT_TRUE(runs[1].second.empty());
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

    const auto rows = rowsOf(db, 7);
    const std::vector<Row> expected = {
        {b, std::int64_t{1}, std::int64_t{2}, std::string("y")},
        {b, std::int64_t{1}, std::int64_t{9}, std::string("x")},
        {b, std::int64_t{1}, std::int64_t{9}, std::string("x2")},
        {a, std::int64_t{3}, std::int64_t{5}, std::string("foo")},
    };
    EXPECT_EQ(rows, expected);
    EXPECT_TRUE(rowsOf(db, 9).empty());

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
    for (const auto& r : rowsOf(db, 1)) {
        const Value& v = r.at(1);
        lines.push_back(sqlite::isNull(v)                       ? "NULL"
                        : std::holds_alternative<std::string>(v) ? std::get<std::string>(v)
                        : std::holds_alternative<double>(v)      ? std::to_string(std::get<double>(v)).substr(0, 3)
                                                                 : std::to_string(std::get<std::int64_t>(v)));
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"NULL", "2", "2.5", "3", "two"}));
    db.close();
}

int countSteps(void* steps) {
    ++*static_cast<long*>(steps);
    return 0;
}

// Steps of SQLite's virtual machine to read the export rows of every run of a table of
// 4,000 rows spread over `runs` runs.
long stepsToReadRuns(const TempDir& dir, std::int64_t runs) {
    VelmorDB db;
    db.create(dir.folder(), "runs-" + std::to_string(runs) + ".db3");
    for (std::int64_t run = 1; run <= runs; ++run)
        for (std::int64_t i = 0; i < 4000 / runs; ++i) addFixationRow(db, run, "//src:unit[@filename='A.java']", i, 1, "a");
    db.commit();
    long steps = 0;
    std::size_t rows = 0;
    sqlite3_progress_handler(velmor::test::connectionOf(db).handle(), 1, countSteps, &steps);
    ExportQueries(db).visitFixationRuns([&](const FixationRunRows& run) { rows += run.rows.size(); });
    sqlite3_progress_handler(velmor::test::connectionOf(db).handle(), 0, nullptr, nullptr);
    EXPECT_EQ(rows, 4000u);
    db.close();
    return steps;
}

// Reading every run costs about one pass over the table, not one pass per run: the same
// rows cost about as much in forty runs as in one.
TEST(ExportQueries, AllRunsCostAboutOnePass) {
    TempDir dir;
    const long one_run = stepsToReadRuns(dir, 1);
    const long forty_runs = stepsToReadRuns(dir, 40);
    EXPECT_LT(forty_runs, 2 * one_run) << "one run takes " << one_run;
}

// Every query sees the table as it is: changed through this connection, through another
// one, or by a change that was rolled back.
TEST(ExportQueries, ChangesAreSeen) {
    TempDir dir;
    VelmorDB db;
    db.create(dir.folder(), "study.db3");
    const std::string a = "//src:unit[@filename='A.java']";
    addFixationRow(db, 1, a, 1, 1, "a");
    db.commit();
    EXPECT_EQ(rowsOf(db, 1).size(), 1u);

    addFixationRow(db, 1, a, 2, 1, "b");
    db.commit();
    EXPECT_EQ(rowsOf(db, 1).size(), 2u);

    {
        sqlite::Connection other(dir.file("study.db3"));
        other.exec("INSERT INTO fixation (fixation_id, fixation_run_id, source_file_line, source_file_col, token, "
                   "syntactic_category, xpath) VALUES ('o', 2, 1, 1, 'c', 'unit', 'x')");
    }
    EXPECT_EQ(db.getFixationRunIds().size(), 2u);
    EXPECT_EQ(rowsOf(db, 2).size(), 1u);

    addFixationRow(db, 3, a, 1, 1, "d");  // inside an open transaction
    EXPECT_EQ(rowsOf(db, 3).size(), 1u);
    velmor::test::connectionOf(db).exec("ROLLBACK");
    EXPECT_TRUE(rowsOf(db, 3).empty());
    EXPECT_EQ(db.getFixationRunIds().size(), 2u);
    db.close();
}

}  // namespace
