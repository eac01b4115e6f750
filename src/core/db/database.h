// VelmorDB: the study database connection, its schema, its transaction rules and the queries
// of the workbench's own operations. One object per command, used by one thread. The queries
// each stage adds of its own sit in its folder, over StageQueries.
#pragma once

#include "progress.h"
#include "db/sqlite.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace velmor {

using sqlite::Row;
using sqlite::Value;

struct Fixation;
// The writes of one mapping pass (mapping/database_mapping.h).
struct MappingUpdates;

namespace test {
struct DatabaseAccess;  // the tests' way to the connection
}

// The error of a command that found the study database `db_path` locked by another program for
// longer than the busy timeout: that another program is writing to it, and what this command
// had already committed, in `committed` ("8 of 20 fixation runs were stored").
std::string lockedStudyMessage(const std::string& db_path, const std::string& committed);

// "`done` of `total` <many> were <what>", with the singular when `total` is 1 ("0 of 1
// fixation run was stored").
std::string doneOfTotal(std::size_t done, std::size_t total, const char* one, const char* many, const char* what);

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
    // Opens `working_dir_path` + `db_name` for reading only, for commands that change nothing:
    // the file is never created, changed or given a table. The connection reads one state of
    // the database until close(). Throws VelmorError when the file does not exist, is not an
    // SQLite database, or is not a study database: it lacks a table of the study schema or a
    // column of one (an empty file has none).
    void openForReading(const std::string& working_dir_path, const std::string& db_name);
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
    // Writes the run of `calculated_fixations` (fields already calculated) as
    // FixationRunQueries::insertFixationRun.
    void insertFixations(const std::string& session_id, const std::optional<std::string>& fixation_filter_settings,
                         const std::vector<Fixation>& calculated_fixations);

    // --- Source code mapping (database_mapping.cpp) ---
    // The selections and the updates use two indexes of ide_context (by file path and
    // position, by event time), which they make when the database does not have them yet.
    // Distinct (gaze_target, source_file_path) pairs of the rows whose gaze_target IS NOT '',
    // in the order of their first rows.
    std::vector<Row> getFilesViewed();
    // Mapping rows (event_time, source_file_line, source_file_col, source_token_syntactic_context)
    // of the rows of `file_path` whose line and column are whole numbers of at least 0, ordered by
    // line, then column: without a syntactic context / all of them (overwrite).
    std::vector<Row> getGazesForSyntacticMapping(const std::string& file_path);
    std::vector<Row> getGazesForSyntacticMappingOverwrite(const std::string& file_path);
    // The same rows with a syntactic context and no token / all of them (overwrite).
    std::vector<Row> getGazesForSourceMapping(const std::string& file_path);
    std::vector<Row> getGazesForSourceMappingOverwrite(const std::string& file_path);
    // One pass's updates, as if each row, in order, set (source_token_xpath,
    // source_token_syntactic_context) of every ide_context row with its event time: the last
    // pair per event time wins. Written in one unit of work (a transaction, or a savepoint
    // inside an open one) committed at its end. Returns the number of ide_context rows written.
    std::size_t updateGazeWithSyntacticInfo(const MappingUpdates& pass);
    // The same for (source_token, source_token_type).
    std::size_t updateGazeWithTokenInfo(const MappingUpdates& pass);

    // --- Highlight export (database_export.cpp) ---
    // The distinct fixation_run_id values of the fixation table (runs without fixations
    // do not appear), in the order of their first row.
    std::vector<Row> getFixationRunIds();

    // Fields as the connection was opened; absent until create().
    std::optional<std::string> filename;
    std::optional<std::string> working_dir;
    std::optional<std::string> path;

private:
    friend struct test::DatabaseAccess;
    friend class StageQueries;

    // The open connection (valid after create()); VelmorDB's own operations run every
    // statement on it.
    sqlite::Connection& connection();
    // Begins a transaction unless one is open: every insert and update calls this first,
    // so a unit of work lasts until commit() or close().
    void beginWrite();
    void createTables();

    sqlite::Connection db;
};

// The base of a stage's own queries (fixation/database_fixation.h, measures/database_quality.h
// …): they run on the connection of a VelmorDB and follow its transaction rules. One per use,
// over a VelmorDB that outlives it.
class StageQueries {
public:
    explicit StageQueries(VelmorDB& db) : database_(db) {}

protected:
    sqlite::Connection& connection() { return database_.connection(); }
    void beginWrite() { database_.beginWrite(); }
    void commit() { database_.commit(); }

private:
    VelmorDB& database_;
};

}  // namespace velmor
