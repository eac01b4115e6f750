#include "db/database.h"

#include "platform.h"

#include <filesystem>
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

}  // namespace

void VelmorDB::create(const std::string& working_dir_path, const std::string& db_name) {
    const std::string name =
        db_name.empty() ? "velmor_db-" + platform::intToText(platform::epochSecondsRounded()) + ".db3" : db_name;
    const std::string folder = working_dir_path.empty() ? "./" : working_dir_path;
    const std::string full = platform::joinPath(folder, name);

    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec))
        throw VelmorError("Cannot open database " + full + ": the folder " + folder + " does not exist");
    if (std::filesystem::is_directory(full, ec))
        throw VelmorError("Cannot open database " + full + ": it is a folder");

    const bool existed = std::filesystem::exists(full, ec);
    try {
        sqlite::Connection conn(full);
        conn.setBusyTimeout(5000);
        db = std::move(conn);
        createTables();
    } catch (const sqlite::Error& e) {
        db.close();
        // Leave no empty file behind when a new database could not be set up.
        if (!existed) std::filesystem::remove(full, ec);
        std::string reason = e.what();
        if ((e.code() & 0xff) == SQLITE_NOTADB) reason = "the file is not an SQLite database";
        throw VelmorError("Cannot open database " + full + ": " + reason);
    }
    working_dir = folder;
    filename = name;
    path = full;
    commit();
}

void VelmorDB::openForReading(const std::string& working_dir_path, const std::string& db_name) {
    const std::string folder = working_dir_path.empty() ? "./" : working_dir_path;
    const std::string full = platform::joinPath(folder, db_name);
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec))
        throw VelmorError("Cannot open database " + full + ": the folder " + folder + " does not exist");
    if (db_name.empty()) throw VelmorError("Cannot open a database in " + folder + ": no file name is given");
    if (std::filesystem::is_directory(full, ec)) throw VelmorError("Cannot open database " + full + ": it is a folder");
    if (!std::filesystem::exists(full, ec)) throw VelmorError("Cannot open database " + full + ": it does not exist");

    std::vector<std::string> missing;
    try {
        sqlite::Connection conn(full, sqlite::Connection::Mode::ReadOnly);
        conn.setBusyTimeout(5000);
        // One read transaction until close(): everything read comes from one state of the file.
        conn.exec("BEGIN");
        sqlite::Statement tables(conn, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
        for (const char* sql : kSchema) {
            // "CREATE TABLE IF NOT EXISTS <name> (...": the name is the sixth word.
            std::string_view rest(sql);
            for (int word = 0; word < 5; ++word) rest.remove_prefix(rest.find(' ') + 1);
            const std::string name(rest.substr(0, rest.find(' ')));
            tables.bind(1, name);
            if (!tables.step()) missing.push_back(name);
            tables.reset();
        }
        db = std::move(conn);
    } catch (const sqlite::Error& e) {
        db.close();
        std::string reason = e.what();
        if ((e.code() & 0xff) == SQLITE_NOTADB) reason = "the file is not an SQLite database";
        throw VelmorError("Cannot open database " + full + ": " + reason);
    }
    if (!missing.empty()) {
        db.close();
        std::string names;
        for (const std::string& name : missing) names += (names.empty() ? "" : ", ") + name;
        throw VelmorError("Cannot read " + full + ": it is not a study database (tables missing: " + names + ")");
    }
    working_dir = folder;
    filename = db_name;
    path = full;
}

void VelmorDB::createTables() {
    for (const char* sql : kSchema) db.exec(sql);
}

void VelmorDB::commit() {
    if (db.isOpen() && !db.autocommit()) db.exec("COMMIT");
}

void VelmorDB::close() {
    if (!db.isOpen()) return;
    commit();
    db.close();
}

void VelmorDB::beginWrite() {
    if (db.autocommit()) db.exec("BEGIN");
}

sqlite::Connection& VelmorDB::connection() {
    if (!db.isOpen()) throw VelmorError("the study database is not open");
    return db;
}

std::vector<Row> VelmorDB::getLoadedFiles() {
    sqlite::Statement stmt(connection(), "SELECT file_full_path FROM files");
    return stmt.all();
}

}  // namespace velmor
