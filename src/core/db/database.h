// VelmorDB: the study database connection, its schema and every query and
// insert the workbench makes. One object per command, used by one thread.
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
#include <utility>
#include <vector>

namespace velmor {

using sqlite::Row;
using sqlite::Value;

struct Fixation;
struct MappingRows;
struct MappingRowsDelete {
    void operator()(MappingRows* rows) const noexcept;
};
struct ExportRows;
struct ExportRowsDelete {
    void operator()(ExportRows* rows) const noexcept;
};

// The writes of one mapping pass over a source file: the distinct value pairs it writes, and
// for each selected row, in selection order, the row's event time and the index of its pair.
struct MappingUpdates {
    std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> values;
    std::vector<std::pair<Value, std::size_t>> rows;
};

namespace test {
struct DatabaseAccess;  // the tests' way to the connection
}

struct StoredFixation;

// The export rows of one run (VelmorDB::getFixationLocationsFromRunId), each with its texts
// as spans of one shared buffer.
struct FixationLocations {
    struct Location {
        std::int64_t line;
        std::int64_t column;
        std::size_t xpath_at, xpath_size;
        std::size_t token_at, token_size;
    };
    std::string texts;
    std::vector<Location> rows;

    std::string_view xpath(const Location& l) const { return std::string_view(texts).substr(l.xpath_at, l.xpath_size); }
    std::string_view token(const Location& l) const { return std::string_view(texts).substr(l.token_at, l.token_size); }
};
// One gaze row of the study-wide pass of a fixation run (VelmorDB::scanGazesForFixation).
struct FixationScanRow {
    const Value& session_id;  // gaze.session_id as stored
    // The gaze target's text (or a blob's bytes); absent when it is stored as a number.
    std::optional<std::string_view> target;
    bool target_is_blob;  // the gaze target is stored as a blob, which no text equals
    // The fifteen values of the gaze row, in the order of getGazesForFixation, but for
    // gaze_target_type, which no fixation stores (left NULL).
    const Row& row;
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
    // Writes the run of `calculated_fixations` (fields already calculated) as insertFixationRun.
    void insertFixations(const std::string& session_id, const std::optional<std::string>& fixation_filter_settings,
                         const std::vector<Fixation>& calculated_fixations);

    // --- Source code mapping (database_mapping.cpp) ---
    // The mapping queries read the mapping rows of every file in one pass over ide_context,
    // the first time one of them runs, and answer from that reading afterwards; it is read
    // again when the table has changed other than through the updates below.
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
    // pair per event time wins. Written by one set-based statement in one unit of work
    // (a transaction, or a savepoint inside an open one) committed at its end. Returns the
    // number of ide_context rows written.
    std::size_t updateGazeWithSyntacticInfo(const MappingUpdates& pass);
    // The same for (source_token, source_token_type). Returns the number of rows that got a
    // token for the first time through this connection.
    std::size_t updateGazeWithTokenInfo(const MappingUpdates& pass);

    // --- Highlight export (database_export.cpp) ---
    // Both queries answer from one pass over the fixation table, made the first time one of
    // them runs and made again when the table has changed.
    // The distinct fixation_run_id values of the fixation table (runs without fixations
    // do not appear), in the order of their first row.
    std::vector<Row> getFixationRunIds();
    // The export rows of one run: distinct (xpath, source_file_line, source_file_col, token)
    // of its fixations with a syntactic category and a token other than "WHITESPACE",
    // ordered by line, then column; rows of equal line and column in the table's order.
    std::vector<Row> getFixationsFromRunId(std::int64_t run_id);
    // The same rows as compact locations, when every one of them holds its XPath and token as
    // text and its line and column as integers; nothing otherwise (getFixationsFromRunId then
    // gives them as they are stored).
    std::optional<FixationLocations> getFixationLocationsFromRunId(std::int64_t run_id);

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

private:
    friend struct test::DatabaseAccess;

    // The open connection (valid after create()); VelmorDB's own operations run every
    // statement on it.
    sqlite::Connection& connection();
    // Begins a transaction unless one is open: every insert and update calls this first,
    // so a unit of work lasts until commit() or close().
    void beginWrite();
    void createTables();
    MappingRows& mappingRows();
    ExportRows& exportRows();
    std::size_t applyMappingUpdates(const MappingUpdates& pass, bool token);

    sqlite::Connection db;
    // Declared after the connection, so that its statements are finalized first.
    std::unique_ptr<MappingRows, MappingRowsDelete> mapping_;
    std::unique_ptr<ExportRows, ExportRowsDelete> export_;
};

}  // namespace velmor
