// The reports of the command line (runs, quality, measures, heatmap, export) only read: a study's
// bytes stay as they were, a file that is not a study database is refused, and rows another
// program wrote that no report can read are named before anything is written.
#include "cli.h"
#include "cli/cli_support.h"
#include "core/export_support.h"
#include "core/import_fixtures.h"
#include "core/measures_study.h"
#include "db/sqlite.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

using namespace velmor;
using namespace velmor::test;

namespace {

// The reports over `db`, each writing into its own new folder under `out`.
std::vector<std::vector<std::string>> reportsOf(const std::string& db, const std::string& archive,
                                                const std::filesystem::path& out) {
    const auto folder = [&](const char* name) {
        std::filesystem::create_directories(out / name);
        return (out / name).string();
    };
    return {
        {"runs", db},
        {"quality", db},
        {"quality", db, "--csv", (out / "quality.csv").string()},
        {"measures", db, archive, folder("measures")},
        {"heatmap", db, archive, folder("heatmap")},
        {"export", db, archive, folder("export")},
    };
}

std::string joined(const std::vector<std::string>& args) {
    std::string text;
    for (const auto& a : args) text += (text.empty() ? "" : " ") + a;
    return text;
}

// A study with gazes, calibrations and fixation runs, made without the mapping (so without
// its indexes): every report reads it, none may change a byte of it.
TEST(CliReports, LeaveTheStudysBytesAsTheyWere) {
    TempDir dir;
    MeasuresStudy study(dir);
    const std::string db = study.db_folder + study.db_name;
    writeFile(dir.file("s7_core.xml"), coreFile(7, 1, 1, 50));
    writeFile(dir.file("s7_plugin.xml"), pluginFile(1, 50));
    const auto imported = runCli({"import", db, dir.file("s7_core.xml"), dir.file("s7_plugin.xml")});
    ASSERT_EQ(imported.code, 0) << imported.err;
    const std::string before = readFile(db);

    for (const auto& args : reportsOf(db, study.archive, dir.path() / "out")) {
        SCOPED_TRACE(joined(args));
        const auto r = runCli(args);
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(readFile(db), before);
        EXPECT_FALSE(std::filesystem::exists(db + "-journal"));
    }
    EXPECT_EQ(filesIn(dir.path()),
              (std::vector<std::string>{"archive.xml", "out", "s7_core.xml", "s7_plugin.xml", "study.db3"}));
}

// An SQLite file of another program, an empty file and a study that lacks a column are no
// study databases: each report refuses them, saying so, and leaves them as they were.
TEST(CliReports, RefuseWhatIsNoStudyDatabase) {
    TempDir dir;
    MeasuresStudy study(dir);
    {
        sqlite::Connection other(dir.file("other.db"));
        other.exec("CREATE TABLE notes (text)");
    }
    writeFile(dir.file("empty.db3"), "");
    // A study whose fixation table has no duration.
    std::filesystem::copy_file(study.db_folder + study.db_name, dir.file("old.db3"),
                               std::filesystem::copy_options::overwrite_existing);
    {
        sqlite::Connection old(dir.file("old.db3"));
        old.exec("ALTER TABLE fixation RENAME COLUMN duration TO length");
    }
    const struct {
        const char* name;
        std::string reason;
    } files[] = {
        {"other.db", "it is not a study database (tables missing: participant, fixation_run, session, fixation, calibration, calibration_point, calibration_sample, gaze, ide_context, web_context, fixation_gaze, files)"},
        {"empty.db3", "it is not a study database (tables missing: participant, fixation_run, session, fixation, calibration, calibration_point, calibration_sample, gaze, ide_context, web_context, fixation_gaze, files)"},
        {"old.db3", "it is not a study database (table fixation has no column duration)"},
    };
    for (const auto& file : files) {
        const std::string db = dir.file(file.name);
        const std::string before = readFile(db);
        int n = 0;
        for (const auto& args : reportsOf(db, study.archive, dir.path() / ("out" + std::to_string(n++)))) {
            SCOPED_TRACE(joined(args));
            const auto r = runCli(args);
            EXPECT_EQ(r.code, 1) << r.out;
            EXPECT_EQ(r.err, "velmor-cli " + args[0] + ": Cannot read " + db + ": " + file.reason + "\n");
            EXPECT_EQ(readFile(db), before);
        }
    }
    for (const auto& out : std::filesystem::directory_iterator(dir.path())) {
        if (!out.is_directory()) continue;
        for (const auto& folder : std::filesystem::recursive_directory_iterator(out.path()))
            EXPECT_TRUE(folder.is_directory()) << folder.path() << " was written";
    }
}

// Rows of another program that no report can read stop measures and heatmap before anything
// is written, naming the table and the row.
TEST(CliReports, NameForeignRowsAndWriteNothing) {
    const struct {
        const char* label;
        std::string sql;
        std::string message;
    } cases[] = {
        {"a text run id of a run", "CREATE TABLE runs AS SELECT * FROM fixation_run; DROP TABLE fixation_run; "
                                   "CREATE TABLE fixation_run (fixation_run_id, session_id, date_time, filter); "
                                   "INSERT INTO fixation_run SELECT * FROM runs; DROP TABLE runs; "
                                   "INSERT INTO fixation_run VALUES ('run-7', 1, 0, NULL);",
         "the fixation_run table holds a row the reports cannot read: rowid 3: its fixation_run_id holds no whole "
         "number (\"run-7\")"},
        {"a text run id of a fixation", "UPDATE fixation SET fixation_run_id = 'hundred' WHERE fixation_id = 'f3'",
         "the fixation table holds a row the reports cannot read: fixation_id \"f3\" (rowid 3): its fixation_run_id "
         "holds no number (\"hundred\")"},
        {"a text line", "UPDATE fixation SET source_file_line = 'two' WHERE fixation_id = 'f2'",
         "fixation_id \"f2\" (rowid 2): its source_file_line holds no number (\"two\")"},
        {"a text duration", "UPDATE fixation SET duration = 'long' WHERE fixation_id = 'f4'",
         "fixation_id \"f4\" (rowid 4): its duration holds no number (\"long\")"},
        {"a negative duration", "UPDATE fixation SET duration = -1 WHERE fixation_id = 'f1'",
         "fixation_id \"f1\" (rowid 1): its duration -1 is negative"},
        {"a duration beyond 2^53 ms", "UPDATE fixation SET duration = 9223372036854775807 WHERE fixation_id = 'f4'",
         "fixation_id \"f4\" (rowid 4): its duration 9223372036854775807 ms lies beyond 2^53 ms"},
        {"a real duration beyond 2^53 ms", "UPDATE fixation SET duration = 1e300 WHERE fixation_id = 'f4'",
         "fixation_id \"f4\" (rowid 4): its duration 1e+300 ms lies beyond 2^53 ms"},
        // 1,025 fixations of 2^53 ms: each may be read, their sum may not.
        {"durations that sum beyond the whole numbers",
         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1025) "
         "INSERT INTO fixation (fixation_id, fixation_run_id, fixation_order_number, duration) "
         "SELECT 'g' || i, 100, 10 + i, 9007199254740992 FROM n",
         "fixation run 100: fixation durations sum to more than 9223372036854775807 ms"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        MeasuresStudy study(dir);
        const std::string db = study.db_folder + study.db_name;
        {
            sqlite::Connection conn(db);
            conn.exec(c.sql.c_str());
        }
        for (const char* command : {"measures", "heatmap"}) {
            const std::filesystem::path out = dir.path() / command;
            std::filesystem::create_directory(out);
            const auto r = runCli({command, db, study.archive, out.string()});
            EXPECT_EQ(r.code, 1) << command;
            EXPECT_NE(r.err.find(c.message), std::string::npos) << command << ": " << r.err;
            EXPECT_TRUE(filesIn(out).empty()) << command;
        }
    }
}

// Reals stored where whole numbers belong are cut toward zero, as ever: not refused.
TEST(CliReports, ReadStoredRealsCutTowardZero) {
    TempDir dir;
    MeasuresStudy study(dir);
    const std::string db = study.db_folder + study.db_name;
    {
        sqlite::Connection conn(db);
        conn.exec("UPDATE fixation SET duration = 100.9, source_file_line = 1.5 WHERE fixation_id = 'f1'");
    }
    const std::filesystem::path out = dir.path() / "out";
    std::filesystem::create_directory(out);
    const auto r = runCli({"measures", db, study.archive, out.string()});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(readFile((out / "aoi_measures.csv").string()).find(",token,src/Main.java,1,5,total,,,1,100,100,100,1,1,0,0\n"),
              std::string::npos);
}

}  // namespace
