/*
 * Sets up the SQLite study database that VelmorDB works on, either created and filled with tables
 * or opened read-only for queries. The schema statements serve both ways: create() runs them on
 * the file, while openForReading() runs them in memory to learn which tables and columns a file
 * must have. Both hand their connection to `db`, and record the folder, name and path only after
 * success. Writers call beginWrite() before their statements and commit() after them; close()
 * commits whatever is still open. Code that needs an open database goes through connection(),
 * which throws when there is none.
 */
#include "db/database.h"

#include "platform.h"

#include <filesystem>
#include <set>
#include <utility>
#include <variant>
#include <vector>
#include <system_error>

namespace velmor {

namespace {

// The twelve tables in creation order. Existing tables are left as they are.
constexpr const char* kSchema[] = {
    R"(CREATE TABLE IF NOT EXISTS participant (
        participant_id TEXT PRIMARY KEY,
        session_length INTEGER))",
    R"(CREATE TABLE IF NOT EXISTS fixation_run (
        fixation_run_id INTEGER PRIMARY KEY,
        session_id INTEGER,
        date_time INTEGER,
        filter TEXT,
        FOREIGN KEY (session_id) REFERENCES session(session_id)))",
    R"(CREATE TABLE IF NOT EXISTS session (
        session_id INTEGER PRIMARY KEY,
        participant_id TEXT,
        screen_width INTEGER,
        screen_height INTEGER,
        tracker_type TEXT,
        tracker_serial_number TEXT,
        session_date INTEGER,
        session_time INTEGER,
        screen_recording_start INTEGER,
        task_name TEXT,
        FOREIGN KEY (participant_id) REFERENCES participant(participant_id)))",
    R"(CREATE TABLE IF NOT EXISTS fixation (
        fixation_id TEXT PRIMARY KEY,
        fixation_run_id INTEGER,
        fixation_start_event_time INTEGER,
        fixation_order_number INTEGER,
        x INTEGER,
        y INTEGER,
        fixation_target TEXT,
        source_file_line INTEGER,
        source_file_col INTEGER,
        token TEXT,
        syntactic_category TEXT,
        xpath TEXT,
        left_pupil_diameter REAL,
        right_pupil_diameter REAL,
        duration INTEGER))",
    R"(CREATE TABLE IF NOT EXISTS calibration (
        calibration_id INTEGER PRIMARY KEY))",
    R"(CREATE TABLE IF NOT EXISTS calibration_point (
        calibration_point_id TEXT,
        calibration_id INTEGER,
        calibration_x REAL,
        calibration_y REAL,
        FOREIGN KEY (calibration_id) REFERENCES calibration(calibration_id)))",
    R"(CREATE TABLE IF NOT EXISTS calibration_sample (
        calibration_point_id TEXT,
        left_x REAL,
        left_y REAL,
        left_validation REAL,
        right_x REAL,
        right_y REAL,
        right_validation REAL,
        FOREIGN KEY (calibration_point_id) REFERENCES calibration_point(calibration_point_id)))",
    R"(CREATE TABLE IF NOT EXISTS gaze (
        event_time INTEGER PRIMARY KEY,
        session_id INTEGER,
        calibration_id INTEGER,
        participant_id TEXT,
        tracker_time INTEGER,
        system_time INTEGER,
        x REAL,
        y REAL,
        left_x REAL,
        left_y REAL,
        left_pupil_diameter REAL,
        left_validation INTEGER,
        right_x REAL,
        right_y REAL,
        right_pupil_diameter REAL,
        right_validation INTEGER,
        user_left_x REAL,
        user_left_y REAL,
        user_left_z REAL,
        user_right_x REAL,
        user_right_y REAL,
        user_right_z REAL,
        FOREIGN KEY (session_id) REFERENCES session(session_id),
        FOREIGN KEY (calibration_id) REFERENCES calibration(calibration_id),
        FOREIGN KEY (participant_id) REFERENCES participant(participant_id)))",
    R"(CREATE TABLE IF NOT EXISTS ide_context (
        event_time INTEGER,
        time_stamp TEXT,
        ide_type TEXT,
        gaze_target TEXT,
        gaze_target_type TEXT,
        source_file_path TEXT,
        source_file_line INTEGER,
        source_file_col INTEGER,
        editor_line_height REAL,
        editor_font_height REAL,
        editor_line_base_x REAL,
        editor_line_base_y REAL,
        source_token TEXT,
        source_token_type TEXT,
        source_token_xpath TEXT,
        source_token_syntactic_context TEXT,
        FOREIGN KEY (event_time) REFERENCES gaze(event_time)))",
    R"(CREATE TABLE IF NOT EXISTS web_context (
        event_time INTEGER,
        browser_type TEXT,
        site_name TEXT,
        url TEXT,
        tag TEXT,
        FOREIGN KEY (event_time) REFERENCES gaze(event_time)))",
    R"(CREATE TABLE IF NOT EXISTS fixation_gaze (
        fixation_id INTEGER,
        event_time INTEGER,
        FOREIGN KEY (fixation_id) REFERENCES fixation(fixation_id),
        FOREIGN KEY (event_time) REFERENCES gaze(event_time)))",
    R"(CREATE TABLE IF NOT EXISTS files (
        file_hash TEXT PRIMARY KEY,
        file_full_path TEXT))",
};

// The study's tables and their columns, in creation order, as the schema above makes them.
const std::vector<std::pair<std::string, std::vector<std::string>>>& studyTables() {
    // Built on the first call and kept for the life of the program. Running the real schema in a
    // scratch database, instead of listing the names again, means that a column added to kSchema
    // is expected of every file opened for reading too.
    static const auto tables = [] {
        sqlite::Connection schema(":memory:");
        for (const char* sql : kSchema) schema.exec(sql);
        std::vector<std::pair<std::string, std::vector<std::string>>> list;
        // The type test drops the index entries SQLite adds for the TEXT primary keys. The order
        // matters to the loop below, which needs all columns of one table in adjacent rows.
        sqlite::Statement columns(schema,
                                  "SELECT m.name, c.name FROM sqlite_master AS m, pragma_table_info(m.name) AS c "
                                  "WHERE m.type = 'table' ORDER BY m.rowid, c.cid");
        while (columns.step()) {
            const std::string table = std::get<std::string>(columns.column(0));
            // A table's first row starts its entry and the later rows extend it: participant
            // arrives as two rows, giving one entry with participant_id and session_length.
            if (list.empty() || list.back().first != table) list.emplace_back(table, std::vector<std::string>{});
            list.back().second.push_back(std::get<std::string>(columns.column(1)));
        }
        return list;
    }();
    return tables;
}

// SQLite ignores case in column names for ASCII letters only, so just A to Z are folded, whatever
// the locale; bytes of other UTF-8 characters pass unchanged.
std::string lowerAscii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// What the open database lacks of the study schema, in words ("tables missing: files" or
// "table fixation has no column duration"); empty when it has every table with every column.
// An empty file has none of the tables. Columns beyond the schema's are no concern of a reader.
std::string lackingStudyParts(const sqlite::Connection& conn) {
    // Both statements are prepared once and run again for each table, so each must be reset before
    // its next bind; SQLite refuses to bind to a statement that is still on a row.
    sqlite::Statement table_exists(conn, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
    sqlite::Statement table_columns(conn, "SELECT name FROM pragma_table_info(?)");
    std::vector<std::string> missing;
    std::string columns_missing;
    for (const auto& [table, columns] : studyTables()) {
        table_exists.bind(1, table);
        const bool exists = table_exists.step();
        table_exists.reset();
        if (!exists) {
            missing.push_back(table);
            // A missing table is named once, without also listing each of its columns.
            continue;
        }
        std::set<std::string> present;
        table_columns.bind(1, table);
        while (table_columns.step()) present.insert(lowerAscii(std::get<std::string>(table_columns.column(0))));
        table_columns.reset();
        for (const std::string& column : columns) {
            if (present.count(lowerAscii(column))) continue;
            if (!columns_missing.empty()) columns_missing += ", ";
            columns_missing += "table " + table + " has no column " + column;
        }
    }
    std::string lacking;
    // With web_context and files missing and duration absent from fixation, the result is "tables
    // missing: web_context, files; table fixation has no column duration". Names follow creation
    // order.
    for (const std::string& name : missing) lacking += (lacking.empty() ? "tables missing: " : ", ") + name;
    if (!columns_missing.empty()) lacking += (lacking.empty() ? "" : "; ") + columns_missing;
    return lacking;
}

}  // namespace

// `committed` tells what was saved before the lock was met. It must come without a final full
// stop, since the text goes on with a semicolon. The timeout is shown in whole seconds, rounded
// down: 2500 ms would read as 2.
std::string lockedStudyMessage(const std::string& db_path, const std::string& committed) {
    return "another program is writing to the study database " + db_path + ": it stayed locked for more than " +
           platform::intToText(sqlite::Connection::kBusyTimeoutMs / 1000) + " seconds. " + committed +
           "; run the command again once the other program is done";
}

// Noun and verb agree with the total, not with the number done: 1 and 3 give "1 of 3 files were
// imported", 0 and 1 give "0 of 1 file was imported".
std::string doneOfTotal(std::size_t done, std::size_t total, const char* one, const char* many, const char* what) {
    return platform::intToText(static_cast<std::int64_t>(done)) + " of " +
           platform::intToText(static_cast<std::int64_t>(total)) + " " + (total == 1 ? one : many) +
           (total == 1 ? " was " : " were ") + what;
}

// An existing database is opened with its rows kept, as the schema only adds tables that are
// absent. The folder checks come before `db` is touched, so a wrong path leaves a connection that
// was already open in place.
void VelmorDB::create(const std::string& working_dir_path, const std::string& db_name) {
    const std::string name =
        db_name.empty() ? "velmor_db-" + platform::intToText(platform::epochSecondsRounded()) + ".db3" : db_name;
    const std::string folder = working_dir_path.empty() ? "./" : working_dir_path;
    const std::string full = platform::joinPath(folder, name);

    // With an error code the file system tests return false instead of throwing, so a folder that
    // cannot be examined is reported as not existing.
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec))
        throw VelmorError("Cannot open database " + full + ": the folder " + folder + " does not exist");
    if (std::filesystem::is_directory(full, ec))
        throw VelmorError("Cannot open database " + full + ": it is a folder");

    // Has to be asked before the connection is made, because opening may create the file. The
    // cleanup below relies on it to spare a file that was there before.
    const bool existed = std::filesystem::exists(full, ec);
    try {
        sqlite::Connection conn(full);
        conn.setBusyTimeout(sqlite::Connection::kBusyTimeoutMs);
        db = std::move(conn);
        createTables();
    } catch (const sqlite::Error& e) {
        // Closed before the removal, since some platforms do not delete a file that is still open.
        db.close();
        // Leave no empty file behind when a new database could not be set up.
        if (!existed) std::filesystem::remove(full, ec);
        std::string reason = e.what();
        // The low byte of an extended SQLite code is its primary code: 1555
        // (SQLITE_CONSTRAINT_PRIMARYKEY) gives 19 (SQLITE_CONSTRAINT). A file of another format is
        // usually noticed only when a statement first reads it, not on opening.
        if ((e.code() & 0xff) == SQLITE_NOTADB) reason = "the file is not an SQLite database";
        throw VelmorError("Cannot open database " + full + ": " + reason);
    }
    working_dir = folder;
    filename = name;
    path = full;
    commit();
}

// Unlike create(), this makes neither a file nor a default name. An empty name is refused before
// the full path is tested, so the message speaks of the name.
void VelmorDB::openForReading(const std::string& working_dir_path, const std::string& db_name) {
    const std::string folder = working_dir_path.empty() ? "./" : working_dir_path;
    const std::string full = platform::joinPath(folder, db_name);
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec))
        throw VelmorError("Cannot open database " + full + ": the folder " + folder + " does not exist");
    if (db_name.empty()) throw VelmorError("Cannot open a database in " + folder + ": no file name is given");
    if (std::filesystem::is_directory(full, ec)) throw VelmorError("Cannot open database " + full + ": it is a folder");
    if (!std::filesystem::exists(full, ec)) throw VelmorError("Cannot open database " + full + ": it does not exist");

    std::string lacking;
    try {
        sqlite::Connection conn(full, sqlite::Connection::Mode::ReadOnly);
        conn.setBusyTimeout(sqlite::Connection::kBusyTimeoutMs);
        // One read transaction until close(): everything read comes from one state of the file.
        conn.exec("BEGIN");
        // A plain BEGIN takes no snapshot until the first read, which happens in this check. The
        // tables verified here are therefore the ones later queries see.
        lacking = lackingStudyParts(conn);
        db = std::move(conn);
    } catch (const sqlite::Error& e) {
        db.close();
        std::string reason = e.what();
        if ((e.code() & 0xff) == SQLITE_NOTADB) reason = "the file is not an SQLite database";
        throw VelmorError("Cannot open database " + full + ": " + reason);
    }
    if (!lacking.empty()) {
        db.close();
        throw VelmorError("Cannot read " + full + ": it is not a study database (" + lacking + ")");
    }
    working_dir = folder;
    filename = db_name;
    path = full;
}

// Order is no obstacle to the foreign keys: fixation_run refers to session before that table
// exists, which SQLite accepts, as it resolves the reference only when rows are written.
void VelmorDB::createTables() {
    for (const char* sql : kSchema) db.exec(sql);
}

// Does nothing on a closed database or outside a transaction, where COMMIT would be an error.
// Callers need not know whether anything was written.
void VelmorDB::commit() {
    if (db.isOpen() && !db.autocommit()) db.exec("COMMIT");
}

// SQLite rolls back an unfinished transaction when its connection closes, so the commit must come
// first. If it throws, the connection stays open.
void VelmorDB::close() {
    if (!db.isOpen()) return;
    commit();
    db.close();
}

// Joins a transaction that is already open, so several writes can share one until commit(). It
// uses `db` unchecked: the database must be open, which importFile() ensures by calling
// fileExists() first.
void VelmorDB::beginWrite() {
    // The write lock is taken at once (sqlite::Transaction::Kind::Write says why).
    if (db.autocommit()) db.exec("BEGIN IMMEDIATE");
}

sqlite::Connection& VelmorDB::connection() {
    if (!db.isOpen()) throw VelmorError("the study database is not open");
    return db;
}

// One single-column row per imported file. Without ORDER BY, the order of the rows is not
// guaranteed.
std::vector<Row> VelmorDB::getLoadedFiles() {
    sqlite::Statement stmt(connection(), "SELECT file_full_path FROM files");
    return stmt.all();
}

}  // namespace velmor
