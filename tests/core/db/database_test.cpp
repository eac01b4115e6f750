#include "db/database.h"
#include "database_access.h"
#include "platform.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <regex>
#include <tuple>

using namespace velmor;

namespace {

// One column as SQLite reports it. pk is the column's place in the primary key counted from 1, or
// 0 when it is not part of the key. The defaulted comparison lets whole vectors of columns be
// compared in one expectation.
struct Column {
    std::string name;
    std::string type;
    int pk;
    bool operator==(const Column&) const = default;
};

// Returns the columns in declaration order, and an empty list for a table that does not exist. It
// also checks on the way that no column is NOT NULL or has a DEFAULT, so each call tests those two
// rules even where the caller only looks at names and types.
std::vector<Column> tableInfo(VelmorDB& db, const std::string& table) {
    sqlite::Statement st(test::connectionOf(db), "SELECT name, type, pk, \"notnull\", dflt_value FROM pragma_table_info(?)");
    st.bind(1, table);
    std::vector<Column> cols;
    while (st.step()) {
        // A failed expectation here does not stop the loop, so one run reports every offending
        // column of the table.
        EXPECT_EQ(std::get<std::int64_t>(st.column(3)), 0) << table << " has a NOT NULL column";
        EXPECT_TRUE(sqlite::isNull(st.column(4))) << table << " has a DEFAULT";
        cols.push_back({std::get<std::string>(st.column(0)), std::get<std::string>(st.column(1)),
                        static_cast<int>(std::get<std::int64_t>(st.column(2)))});
    }
    return cols;
}

using ForeignKey = std::tuple<std::string, std::string, std::string>;  // from, table, to

// The parent column has to be named in the schema: for a key declared without it SQLite reports
// NULL as "to", and std::get would then throw instead of returning a string.
std::vector<ForeignKey> foreignKeys(VelmorDB& db, const std::string& table) {
    // foreign_key_list numbers keys in reverse of declaration; order by id descending.
    sqlite::Statement st(test::connectionOf(db),
                         "SELECT \"from\", \"table\", \"to\" FROM pragma_foreign_key_list(?) ORDER BY id DESC");
    st.bind(1, table);
    std::vector<ForeignKey> keys;
    while (st.step())
        keys.emplace_back(std::get<std::string>(st.column(0)), std::get<std::string>(st.column(1)),
                          std::get<std::string>(st.column(2)));
    return keys;
}

// In a newly created file the rowid order of the schema table is the order of creation, so this
// also shows the sequence in which tables were made. SQLite's internal tables would be listed too:
// an AUTOINCREMENT column, for one, would add sqlite_sequence and break the comparisons.
std::vector<std::string> tableNames(VelmorDB& db) {
    sqlite::Statement st(test::connectionOf(db), "SELECT name FROM sqlite_schema WHERE type = 'table' ORDER BY rowid");
    std::vector<std::string> names;
    while (st.step()) names.push_back(std::get<std::string>(st.column(0)));
    return names;
}

// Gives the first column of the first row. The check for a row is not fatal, so the column is read
// even after it fails; use it with queries that yield a row.
Value queryOne(VelmorDB& db, const std::string& sql) {
    sqlite::Statement st(test::connectionOf(db), sql);
    EXPECT_TRUE(st.step()) << sql;
    return st.column(0);
}

// The table name is joined into the SQL because SQLite cannot bind an identifier; pass plain table
// names only.
std::int64_t count(VelmorDB& db, const std::string& table) {
    return std::get<std::int64_t>(queryOne(db, "SELECT count(*) FROM " + table));
}

// The order matters: the test of a new file compares this list unsorted with the order of
// creation. A new table belongs at the place where it is created.
const std::vector<std::string> kTables = {"participant", "fixation_run", "session", "fixation",
                                          "calibration", "calibration_point", "calibration_sample", "gaze",
                                          "ide_context", "web_context", "fixation_gaze", "files"};

TEST(DatabaseSchema, NewFileGetsTheTwelveTablesWithTheirColumnsAndKeys) {
    test::TempDir dir;
    VelmorDB db;
    db.create(dir.folder(), "study.db3");
    // The path is the folder and the name simply joined, so the folder is passed with its trailing
    // separator.
    EXPECT_EQ(*db.path, dir.folder() + "study.db3");
    EXPECT_EQ(tableNames(db), kTables);
    for (const auto& t : kTables) EXPECT_EQ(count(db, t), 0) << t;

    EXPECT_EQ(tableInfo(db, "participant"), (std::vector<Column>{{"participant_id", "TEXT", 1}, {"session_length", "INTEGER", 0}}));
    EXPECT_EQ(tableInfo(db, "fixation_run"),
              (std::vector<Column>{{"fixation_run_id", "INTEGER", 1}, {"session_id", "INTEGER", 0},
                                   {"date_time", "INTEGER", 0}, {"filter", "TEXT", 0}}));
    EXPECT_EQ(tableInfo(db, "session"),
              (std::vector<Column>{{"session_id", "INTEGER", 1}, {"participant_id", "TEXT", 0},
                                   {"screen_width", "INTEGER", 0}, {"screen_height", "INTEGER", 0},
                                   {"tracker_type", "TEXT", 0}, {"tracker_serial_number", "TEXT", 0},
                                   {"session_date", "INTEGER", 0}, {"session_time", "INTEGER", 0},
                                   {"screen_recording_start", "INTEGER", 0}, {"task_name", "TEXT", 0}}));
    EXPECT_EQ(tableInfo(db, "fixation"),
              (std::vector<Column>{{"fixation_id", "TEXT", 1}, {"fixation_run_id", "INTEGER", 0},
                                   {"fixation_start_event_time", "INTEGER", 0}, {"fixation_order_number", "INTEGER", 0},
                                   {"x", "INTEGER", 0}, {"y", "INTEGER", 0}, {"fixation_target", "TEXT", 0},
                                   {"source_file_line", "INTEGER", 0}, {"source_file_col", "INTEGER", 0},
                                   {"token", "TEXT", 0}, {"syntactic_category", "TEXT", 0}, {"xpath", "TEXT", 0},
                                   {"left_pupil_diameter", "REAL", 0}, {"right_pupil_diameter", "REAL", 0},
                                   {"duration", "INTEGER", 0}}));
    EXPECT_EQ(tableInfo(db, "calibration"), (std::vector<Column>{{"calibration_id", "INTEGER", 1}}));
    // No column of this table is part of a primary key, in contrast to calibration above, hence
    // the zeros throughout.
    EXPECT_EQ(tableInfo(db, "calibration_point"),
              (std::vector<Column>{{"calibration_point_id", "TEXT", 0}, {"calibration_id", "INTEGER", 0},
                                   {"calibration_x", "REAL", 0}, {"calibration_y", "REAL", 0}}));
    EXPECT_EQ(tableInfo(db, "calibration_sample"),
              (std::vector<Column>{{"calibration_point_id", "TEXT", 0}, {"left_x", "REAL", 0}, {"left_y", "REAL", 0},
                                   {"left_validation", "REAL", 0}, {"right_x", "REAL", 0}, {"right_y", "REAL", 0},
                                   {"right_validation", "REAL", 0}}));
    // event_time is the INTEGER PRIMARY KEY, so one event time can stand for one gaze row only,
    // across all sessions. The context tables and fixation_gaze refer to a sample by this value.
    EXPECT_EQ(tableInfo(db, "gaze"),
              (std::vector<Column>{{"event_time", "INTEGER", 1}, {"session_id", "INTEGER", 0},
                                   {"calibration_id", "INTEGER", 0}, {"participant_id", "TEXT", 0},
                                   {"tracker_time", "INTEGER", 0}, {"system_time", "INTEGER", 0},
                                   {"x", "REAL", 0}, {"y", "REAL", 0}, {"left_x", "REAL", 0}, {"left_y", "REAL", 0},
                                   {"left_pupil_diameter", "REAL", 0}, {"left_validation", "INTEGER", 0},
                                   {"right_x", "REAL", 0}, {"right_y", "REAL", 0},
                                   {"right_pupil_diameter", "REAL", 0}, {"right_validation", "INTEGER", 0},
                                   {"user_left_x", "REAL", 0}, {"user_left_y", "REAL", 0}, {"user_left_z", "REAL", 0},
                                   {"user_right_x", "REAL", 0}, {"user_right_y", "REAL", 0},
                                   {"user_right_z", "REAL", 0}}));
    EXPECT_EQ(tableInfo(db, "ide_context"),
              (std::vector<Column>{{"event_time", "INTEGER", 0}, {"time_stamp", "TEXT", 0}, {"ide_type", "TEXT", 0},
                                   {"gaze_target", "TEXT", 0}, {"gaze_target_type", "TEXT", 0},
                                   {"source_file_path", "TEXT", 0}, {"source_file_line", "INTEGER", 0},
                                   {"source_file_col", "INTEGER", 0}, {"editor_line_height", "REAL", 0},
                                   {"editor_font_height", "REAL", 0}, {"editor_line_base_x", "REAL", 0},
                                   {"editor_line_base_y", "REAL", 0}, {"source_token", "TEXT", 0},
                                   {"source_token_type", "TEXT", 0}, {"source_token_xpath", "TEXT", 0},
                                   {"source_token_syntactic_context", "TEXT", 0}}));
    EXPECT_EQ(tableInfo(db, "web_context"),
              (std::vector<Column>{{"event_time", "INTEGER", 0}, {"browser_type", "TEXT", 0}, {"site_name", "TEXT", 0},
                                   {"url", "TEXT", 0}, {"tag", "TEXT", 0}}));
    EXPECT_EQ(tableInfo(db, "fixation_gaze"),
              (std::vector<Column>{{"fixation_id", "INTEGER", 0}, {"event_time", "INTEGER", 0}}));
    EXPECT_EQ(tableInfo(db, "files"),
              (std::vector<Column>{{"file_hash", "TEXT", 1}, {"file_full_path", "TEXT", 0}}));

    EXPECT_EQ(foreignKeys(db, "participant"), std::vector<ForeignKey>{});
    EXPECT_EQ(foreignKeys(db, "fixation"), std::vector<ForeignKey>{});
    EXPECT_EQ(foreignKeys(db, "fixation_run"), (std::vector<ForeignKey>{{"session_id", "session", "session_id"}}));
    EXPECT_EQ(foreignKeys(db, "session"), (std::vector<ForeignKey>{{"participant_id", "participant", "participant_id"}}));
    EXPECT_EQ(foreignKeys(db, "calibration_point"),
              (std::vector<ForeignKey>{{"calibration_id", "calibration", "calibration_id"}}));
    EXPECT_EQ(foreignKeys(db, "calibration_sample"),
              (std::vector<ForeignKey>{{"calibration_point_id", "calibration_point", "calibration_point_id"}}));
    // With three keys the descending order shows: SQLite gives session_id, declared first, the id
    // 2, calibration_id 1 and participant_id 0, so sorting by falling id restores the declared
    // order.
    EXPECT_EQ(foreignKeys(db, "gaze"), (std::vector<ForeignKey>{{"session_id", "session", "session_id"},
                                                                {"calibration_id", "calibration", "calibration_id"},
                                                                {"participant_id", "participant", "participant_id"}}));
    EXPECT_EQ(foreignKeys(db, "ide_context"), (std::vector<ForeignKey>{{"event_time", "gaze", "event_time"}}));
    EXPECT_EQ(foreignKeys(db, "web_context"), (std::vector<ForeignKey>{{"event_time", "gaze", "event_time"}}));
    EXPECT_EQ(foreignKeys(db, "fixation_gaze"), (std::vector<ForeignKey>{{"fixation_id", "fixation", "fixation_id"},
                                                                         {"event_time", "gaze", "event_time"}}));
    EXPECT_EQ(foreignKeys(db, "files"), std::vector<ForeignKey>{});

    // Only the primary keys' own indexes exist.
    EXPECT_EQ(std::get<std::int64_t>(queryOne(
                  db, "SELECT count(*) FROM sqlite_schema WHERE type = 'index' AND name NOT LIKE 'sqlite_autoindex_%'")),
              0);
    // The foreign keys are declared but not enforced on this connection: an ide_context row whose
    // event_time has no gaze row is accepted. Code that writes rows must keep the references right
    // itself.
    EXPECT_EQ(std::get<std::int64_t>(queryOne(db, "PRAGMA foreign_keys")), 0);
    db.close();
}

TEST(DatabaseSchema, ExistingDatabaseIsLeftUntouchedAndMissingTablesAreAdded) {
    test::TempDir dir;
    {
        // The block closes this plain connection before the study database opens the same file.
        sqlite::Connection raw(dir.file("old.db3"));
        // A session table of other columns and a row in it; ten tables missing.
        raw.exec("CREATE TABLE session (session_id INTEGER PRIMARY KEY, note TEXT)");
        raw.exec("INSERT INTO session VALUES (7, 'kept')");
        raw.exec("CREATE TABLE files (file_hash TEXT PRIMARY KEY, file_full_path TEXT)");
        raw.exec("INSERT INTO files VALUES ('abc', '/data/s1_core.xml')");
    }
    VelmorDB db;
    db.create(dir.folder(), "old.db3");
    auto names = tableNames(db);
    // The two tables already present come first in rowid order, before the ten added ones, so the
    // creation order differs from kTables and both lists are sorted.
    std::sort(names.begin(), names.end());
    auto expected = kTables;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
    // A table is matched by name alone: the old session keeps its two columns and is neither
    // extended nor replaced.
    EXPECT_EQ(tableInfo(db, "session"), (std::vector<Column>{{"session_id", "INTEGER", 1}, {"note", "TEXT", 0}}));
    EXPECT_EQ(std::get<std::string>(queryOne(db, "SELECT note FROM session WHERE session_id = 7")), "kept");
    const auto files = db.getLoadedFiles();
    ASSERT_EQ(files.size(), 1u);
    // The first value of a loaded file's row is its full path, not the hash 'abc'.
    EXPECT_EQ(std::get<std::string>(files[0][0]), "/data/s1_core.xml");
    db.close();

    // Opening again changes nothing: the bytes stay the same.
    const std::string before = test::readFile(dir.file("old.db3"));
    VelmorDB again;
    again.create(dir.folder(), "old.db3");
    again.close();
    EXPECT_EQ(test::readFile(dir.file("old.db3")), before);
}

TEST(DatabaseSchema, DefaultNameAndFolder) {
    test::TempDir dir;
    // An empty folder means the current directory, which belongs to the whole process. It is moved
    // into the temporary folder just for the call and put back before the checks.
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    VelmorDB db;
    db.create("", "");
    std::filesystem::current_path(cwd);
    EXPECT_EQ(*db.working_dir, "./");
    EXPECT_TRUE(std::regex_match(*db.filename, std::regex("^velmor_db-[0-9]+\\.db3$"))) << *db.filename;
    EXPECT_EQ(*db.path, "./" + *db.filename);
    // Looked up through the temporary folder, since the relative path would now be resolved
    // against the restored directory.
    EXPECT_TRUE(std::filesystem::exists(dir.path() / *db.filename));
    db.close();
}

TEST(DatabaseSchema, FailuresAreClearAndCreateNothing) {
    test::TempDir dir;
    {
        VelmorDB db;
        try {
            db.create(dir.folder() + "no/such/folder/", "s.db3");
            // FAIL records the failure and returns from the test, so the handler below cannot
            // mistake it for the expected error. An exception of another type is not caught and
            // fails the test as well.
            FAIL() << "expected an error";
        } catch (const VelmorError& e) {
            EXPECT_NE(std::string(e.what()).find("does not exist"), std::string::npos) << e.what();
        }
        // Checks the topmost missing folder, which would exist if any part of the path had been
        // created.
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "no"));
    }
    {
        // About 140 characters, longer than the 100-byte header of an SQLite database, so the file
        // is refused for its content and not for being too short.
        const std::string junk = "this is a plain text file, long enough to look like something else entirely. "
                                 "It is not a database at all, and it must stay exactly as it is.";
        test::writeFile(dir.file("notes.db3"), junk);
        VelmorDB db;
        try {
            db.create(dir.folder(), "notes.db3");
            FAIL() << "expected an error";
        } catch (const VelmorError& e) {
            // The message has to give both the reason and the file's name, so a user can tell
            // which file was refused.
            EXPECT_NE(std::string(e.what()).find("not an SQLite database"), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("notes.db3"), std::string::npos) << e.what();
        }
        EXPECT_EQ(test::readFile(dir.file("notes.db3")), junk);
    }
    // Closing an object that never opened a file must do nothing, so cleanup code may call close
    // without asking first.
    VelmorDB neverOpened;
    EXPECT_NO_THROW(neverOpened.close());
}

TEST(DatabaseTransactions, UncommittedWorkIsDiscardedWhenTheConnectionIsGivenUp) {
    test::TempDir dir;
    {
        VelmorDB db;
        db.create(dir.folder(), "s.db3");
        test::beginWrite(db);
        test::connectionOf(db).exec("INSERT INTO files VALUES ('kept', '/a')");
        db.commit();
        // Starts a second transaction: 'kept' is already committed, so only 'lost' is at stake
        // when the object goes out of scope.
        test::beginWrite(db);
        test::connectionOf(db).exec("INSERT INTO files VALUES ('lost', '/b')");
        // Given up without commit or close.
    }
    {
        VelmorDB db;
        db.create(dir.folder(), "s.db3");
        test::beginWrite(db);
        test::connectionOf(db).exec("INSERT INTO files VALUES ('closed', '/c')");
        // An explicit close keeps pending work without a commit before it, in contrast to the
        // destruction above.
        db.close();
    }
    VelmorDB db;
    db.create(dir.folder(), "s.db3");
    const auto files = db.getLoadedFiles();
    // Fatal, because the lines below index both rows. Two rows with the paths /a and /c also prove
    // that /b is gone.
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(std::get<std::string>(files[0][0]), "/a");
    EXPECT_EQ(std::get<std::string>(files[1][0]), "/c");
    db.close();
}

}  // namespace
