// velmor-cli runs: the fixation runs of a study, as a table, as CSV and as bare ids; and the
// hint every unknown run id error gives.
#include "cli.h"
#include "cli/cli_support.h"
#include "commands/commands.h"
#include "core/export_support.h"
#include "database_access.h"
#include "db/database.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace velmor;
using namespace velmor::test;

namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Three runs: two of session 1 (participant P01), one with fixations, one without; and one of a
// session that is not in the session table, with neither settings text nor date.
class CliRuns : public ::testing::Test {
protected:
    // The run with the smallest id is inserted last, so a listing in insertion order would fail.
    // The fixations of run 1797365139000 last 720, 288 and NULL: the NULL one is counted but adds
    // no time, giving 3 fixations and 720 + 288 = 1008 ms. Run 1797365140000 has no fixation rows
    // and must still be listed, with 0 and 0.
    void SetUp() override {
        VelmorDB study;
        study.create(dir.folder(), "study.db3");
        beginWrite(study);
        connectionOf(study).exec(
            "INSERT INTO participant (participant_id) VALUES ('P01');"
            "INSERT INTO session (session_id, participant_id) VALUES (1, 'P01');"
            "INSERT INTO fixation_run (fixation_run_id, session_id, date_time, filter) VALUES "
            "  (1797365139000, 1, 1797365139000, 'IDT,125,10,gap=75'),"
            "  (1797365140000, 1, 1797365140000, 'IVT,-5,80,gap=75'),"
            "  (1700000000000, 7, NULL, NULL);"
            "INSERT INTO fixation (fixation_id, fixation_run_id, duration) VALUES "
            "  ('a', 1797365139000, 720), ('b', 1797365139000, 288), ('c', 1797365139000, NULL),"
            "  ('d', 1700000000000, 16);");
        study.close();
    }

    // Must stay declared before db: members are initialised in declaration order, and db takes its
    // path from dir.
    TempDir dir;
    std::string db = dir.file("study.db3");
};

TEST_F(CliRuns, ListsTheRunsInIdOrderAsATableAsCsvAndAsIds) {
    const std::string before = readFile(db);
    // The date column follows date_time, not the id: run 1700000000000 has a NULL date_time and
    // shows a dash, though its id would also read as a time in milliseconds.
    const struct {
        const char* label;
        std::vector<std::string> options;
        std::string out;
        std::string err;
    } cases[] = {
        {"table", {},
         "       run_id  session_id  participant_id  filter             fixations  total_ms  date\n"
         "1700000000000           7  -               -                          1        16  -\n"
         "1797365139000           1  P01             IDT,125,10,gap=75          3      1008  2026-12-15T20:05:39Z\n"
         "1797365140000           1  P01             IVT,-5,80,gap=75           0         0  2026-12-15T20:05:40Z\n",
         "3 fixation runs\n"},
        // Only the ids: nothing on standard error either, which a script may mix into its output.
        {"ids", {"--ids"}, "1700000000000\n1797365139000\n1797365140000\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<std::string> args{"runs", db};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const auto r = runCli(args);
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }

    // The CSV goes to a new file, in a folder made with its parents.
    const std::string csv = dir.file("tables/runs/runs.csv");
    const auto r = runCli({"runs", db, "--csv", csv});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "3 fixation runs; written to " + csv + "\n");
    // Where the table shows a dash for a missing value, the CSV leaves the field empty. The filter
    // is quoted because it holds commas: unquoted, IDT,125,10,gap=75 would spread over four
    // fields.
    EXPECT_EQ(readFile(csv),
              "run_id,session_id,participant_id,filter,fixations,total_ms,date\n"
              "1700000000000,7,,,1,16,\n"
              "1797365139000,1,P01,\"IDT,125,10,gap=75\",3,1008,2026-12-15T20:05:39Z\n"
              "1797365140000,1,P01,\"IVT,-5,80,gap=75\",0,0,2026-12-15T20:05:40Z\n");
    EXPECT_EQ(readFile(db), before) << "the database is only read";
}

// Uses a study of its own, since the one SetUp fills has runs. With no rows to widen them, the
// columns shrink to their headings, two spaces apart; in the filled table run_id is padded to the
// 13 digits of the ids.
TEST_F(CliRuns, AStudyWithoutRunsHasTheHeaderAlone) {
    TempDir other;
    ASSERT_EQ(runCli({"create", other.file("empty.db3")}).code, 0);
    const auto r = runCli({"runs", other.file("empty.db3")});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "run_id  session_id  participant_id  filter  fixations  total_ms  date\n");
    EXPECT_EQ(r.err, "0 fixation runs\n");
}

// Exit status 1 stands for a file that is there but cannot be used or is in the way, 2 for a
// missing database or argument. Messages are matched by a part, as some go on with text the case
// leaves out, such as the names of the missing tables.
TEST_F(CliRuns, RefusalsAndUsageErrors) {
    const std::string text = dir.file("notes.txt");
    writeFile(text, "not a database\n");
    {
        // An SQLite database, but not a study's.
        sqlite::Connection conn(dir.file("other.db3"));
        // The table makes this a real SQLite file, so the refusal has to come from the missing
        // study tables and not from the file format.
        conn.exec("CREATE TABLE t (x)");
    }
    // Serves two cases: as a CSV target that must not be replaced, and, with /runs.csv appended,
    // as a file standing where a folder is needed. Its text is read back at the end.
    const std::string existing = dir.file("old.csv");
    writeFile(existing, "keep me\n");
    const struct {
        const char* label;
        std::vector<std::string> args;
        int code;
        std::string err;
    } cases[] = {
        {"not an SQLite database", {"runs", text}, 1,
         "velmor-cli runs: Cannot open database " + text + ": the file is not an SQLite database\n"},
        {"not a study database", {"runs", dir.file("other.db3")}, 1,
         "velmor-cli runs: Cannot read " + dir.file("other.db3") + ": it is not a study database (tables missing: "},
        {"CSV file exists", {"runs", db, "--csv", existing}, 1,
         "velmor-cli runs: refusing to replace " + existing + ": it exists already"},
        {"CSV folder a file", {"runs", db, "--csv", existing + "/runs.csv"}, 1,
         "velmor-cli runs: cannot make the folder " + existing + "/: a file is in the way, not a folder\n"},
        {"database missing", {"runs", dir.file("none.db3")}, 2,
         "make a study database with: velmor-cli create " + dir.file("none.db3")},
        {"no database", {"runs"}, 2, "DB is required"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto r = runCli(c.args);
        EXPECT_EQ(r.code, c.code);
        EXPECT_TRUE(contains(r.err, c.err)) << r.err;
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(readFile(existing), "keep me\n");
    EXPECT_FALSE(std::filesystem::exists(dir.file("none.db3")));

    const auto help = runCli({"runs", "--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_TRUE(contains(help.out, "--ids")) << help.out;
    // The expected text holds a line break, so it depends on where the help is wrapped: rewording
    // the sentences before it can fail this check.
    EXPECT_TRUE(contains(help.out, "The database is\nonly read.")) << help.out;
}

// Every error that names an unknown run id says where the ids are, with the database path as
// the user gave it.
TEST(CliRunsHint, NamesTheCommandAndTheDatabaseAsGiven) {
    const struct {
        std::string db;
        std::string hint;
    } cases[] = {
        {"study/s.db3", "list the runs with: velmor-cli runs study/s.db3"},
        {"s.db3", "list the runs with: velmor-cli runs s.db3"},
        {"/data/my study.db3", "list the runs with: velmor-cli runs /data/my study.db3"},
    };
    for (const auto& c : cases) EXPECT_EQ(cli::listRunsHint(c.db), c.hint);
}

// Milliseconds are dropped by rounding down, not toward zero: 1797365139999 still gives second 39,
// and -1 falls in the last second of 1969. A plain integer division of -1 by 1000 would give 0,
// the first second of 1970.
TEST(CliRunsDate, IsoUtcToTheSecond) {
    const struct {
        std::int64_t ms;
        const char* iso;
    } cases[] = {
        {0, "1970-01-01T00:00:00Z"},
        {1797365139000, "2026-12-15T20:05:39Z"},
        {1797365139999, "2026-12-15T20:05:39Z"},
        {-1, "1969-12-31T23:59:59Z"},
    };
    for (const auto& c : cases) EXPECT_EQ(commands::isoUtcDate(c.ms), c.iso) << c.ms;
}

}  // namespace
