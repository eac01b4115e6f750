// VelmorDB: the study database connection, its schema and every query and
// insert the workbench makes. One object per command, used by one thread.
#pragma once

#include "progress.h"
#include "sqlite.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velmor {

using sqlite::Row;
using sqlite::Value;

struct Fixation;
struct StoredFixation;

// One gaze row of the study-wide pass of a fixation run (VelmorDB::scanGazesForFixation).
struct FixationScanRow {
    const Value& session_id;  // gaze.session_id as stored
    bool target_is_blob;      // the gaze target is stored as a blob, which no text equals
    const Row& row;           // the fifteen values of the gaze row, in the order of getGazesForFixation,
                              // but for gaze_target_type, which no fixation stores (left NULL)
};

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
    // Each returns nothing when the file was imported, or the refusal message.
    std::optional<std::string> importXML(const std::string& path, const std::string& filename);
    std::optional<std::string> importCoreXML(const std::string& core_xml_path);
    std::optional<std::string> importPluginXML(const std::string& plugin_xml_path);
    std::string generateFileSHA(const std::string& file_path);
    // Nothing when the digest was new (its files row is then added, uncommitted), else the digest.
    std::optional<std::string> importFile(const std::string& file_path);
    bool fileExists(const std::string& file_hash);
    bool participantExists(const std::string& participant_id);
    bool calibrationExists(std::int64_t calibration_id);
    // Where the import reports bytes read of the file being imported.
    Progress importProgress;

    // --- Fixation runs (database_fixation.cpp) ---
    std::vector<Row> getAllSessions();
    std::vector<Row> getGazeTargetsForFixation(std::int64_t session_id);
    std::vector<Row> getGazesForFixation(std::int64_t session_id, const std::string& gaze_target);
    // Writes the run of `calculated_fixations` (fields already calculated) as insertFixationRun.
    void insertFixations(const std::string& session_id, const std::optional<std::string>& fixation_filter_settings,
                         const std::vector<Fixation>& calculated_fixations);

    // Every gaze row that the fixation runs of the study read, in one pass: the rows of
    // getGazesForFixation for every session and every target that getGazeTargetsForFixation
    // lists, each row once, in the storage order of ide_context (the order in which those
    // queries meet them), with the session of its gaze. The values are reused from one call of
    // `visit` to the next. Reports rows read through `progress`.
    void scanGazesForFixation(const std::function<void(const FixationScanRow&)>& visit, const Progress& progress);
    // Writes one fixation run of the session: the fixation_run row (a new run id, the settings
    // text or NULL), a fixation row per fixation with its order number and a new fixation id,
    // and a fixation_gaze row per event time; then commits. The run is one unit: a failure
    // leaves nothing of it and keeps the connection's earlier uncommitted work.
    void insertFixationRun(const std::string& session_id, const std::optional<std::string>& fixation_filter_settings,
                           const std::vector<StoredFixation>& fixations);

    // Fields as the connection was opened; absent until create().
    std::optional<std::string> filename;
    std::optional<std::string> working_dir;
    std::optional<std::string> path;

    // The open connection (valid after create()).
    sqlite::Connection& connection();
    // Begins a transaction unless one is open: every insert and update calls this first,
    // so a unit of work lasts until commit() or close().
    void beginWrite();

private:
    void createTables();

    sqlite::Connection db;
};

}  // namespace velmor
