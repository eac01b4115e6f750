// VelmorDB: the study database connection, its schema and every query and
// insert the workbench makes. One object per command, used by one thread.
#pragma once

#include "progress.h"
#include "sqlite.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmor {

using sqlite::Row;
using sqlite::Value;

struct Fixation;

namespace test {
struct DatabaseAccess;  // the tests' way to the connection
}

class VelmorDB {
public:
    VelmorDB() = default;
    // A connection given up without commit() or close() discards its open transaction.
    ~VelmorDB() = default;
    VelmorDB(const VelmorDB&) = delete;
    VelmorDB& operator=(const VelmorDB&) = delete;

    // Opens `working_dir_path` + `db_name` (defaults "./" and "velmor_db-<seconds>.db3"),
    // creating the file and any missing table. Throws VelmorError when the folder does
    // not exist or the file cannot be opened or is not an SQLite database.
    void create(const std::string& working_dir_path, const std::string& db_name);
    // Commits the open transaction, if any.
    void commit();
    // Commits and closes; does nothing when create() never ran.
    void close();

    // One row per imported session file: its full path, in import order.
    std::vector<Row> getLoadedFiles();

    // --- Session file import (database_import.cpp) ---
    // Each returns nothing when the file was imported, or the refusal message; `progress`
    // hears the bytes read of the file.
    std::optional<std::string> importXML(const std::string& path, const std::string& filename,
                                         const Progress& progress = {});
    std::optional<std::string> importCoreXML(const std::string& core_xml_path, const Progress& progress = {});
    std::optional<std::string> importPluginXML(const std::string& plugin_xml_path, const Progress& progress = {});
    std::string generateFileSHA(const std::string& file_path);
    // Nothing when the digest was new (its files row is then added, uncommitted), else the digest.
    std::optional<std::string> importFile(const std::string& file_path);
    bool fileExists(const std::string& file_hash);
    bool participantExists(const std::string& participant_id);
    bool calibrationExists(std::int64_t calibration_id);

    // --- Fixation runs (database_fixation.cpp) ---
    std::vector<Row> getAllSessions();
    std::vector<Row> getGazeTargetsForFixation(std::int64_t session_id);
    std::vector<Row> getGazesForFixation(std::int64_t session_id, const std::string& gaze_target);
    void insertFixations(const std::string& session_id, const std::optional<std::string>& fixation_filter_settings,
                         const std::vector<Fixation>& calculated_fixations);

    // Fields as the connection was opened; absent until create().
    std::optional<std::string> filename;
    std::optional<std::string> working_dir;
    std::optional<std::string> path;

private:
    friend struct test::DatabaseAccess;

    // The open connection (valid after create()); VelmorDB's own operations run every
    // statement on it.
    sqlite::Connection& connection();
    // Begins a transaction unless one is open: every insert and update calls this first,
    // so a unit of work lasts until commit() or close().
    void beginWrite();
    void createTables();

    sqlite::Connection db;
};

}  // namespace velmor
