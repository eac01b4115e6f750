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
#include <unordered_map>
#include <utility>
#include <vector>

namespace velmor {

using sqlite::Row;
using sqlite::Value;

struct Fixation;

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
struct CorrectedFixation;
namespace measures {
struct FixationRecord;
struct RunInfo;
}

// One fixation run as the export reads it (VelmorDB::visitFixationRuns).
struct FixationRunRows {
    const Value& run_id;
    std::vector<Row>& rows;  // the run's export rows: xpath, line, column, token
    std::size_t run_count;   // the runs of the table
};
struct GazeRowValues;

// One gaze row of the study-wide pass of a fixation run (VelmorDB::scanGazesForFixation).
struct FixationScanRow {
    const Value& session_id;  // gaze.session_id as stored
    // The gaze target's text (or a blob's bytes); absent when it is stored as a number.
    std::optional<std::string_view> target;
    bool target_is_blob;  // the gaze target is stored as a blob, which no text equals
    // The row's values when each one is stored as it is read (integers, reals, texts, NULL),
    // so that nothing needs converting; otherwise null, and `row` holds them.
    const GazeRowValues* values;
    // The fifteen values of the gaze row, in the order of getGazesForFixation, but for
    // gaze_target_type, which no fixation stores (left NULL); only where `values` is null.
    const Row* row;
};

// One gaze row as the data-quality report reads it (VelmorDB::scanGazesForQuality). Numbers
// are taken as stored; a text in a number column is read as the fixation filters read it.
struct QualityGazeRow {
    std::int64_t event_time = 0;
    std::optional<std::int64_t> session_id;   // absent unless a whole number
    std::optional<std::int64_t> system_time;  // a real cut toward zero; absent for NULL and what does not convert
    // Absent for NULL; not-a-number for a text that is not a decimal number or a form of
    // not-a-number or infinity (so that its sample is invalid).
    std::optional<double> x;
    std::optional<double> y;
    std::int64_t left_validation = 0;  // a real cut toward zero; 0 for NULL and what does not convert
    std::int64_t right_validation = 0;
    std::optional<std::int64_t> calibration_id;  // absent unless a whole number
};

// An event time whose ide_context rows name a source file (VelmorDB::getCodeGazesForQuality).
struct CodeGaze {
    std::int64_t event_time = 0;
    bool mapped = false;  // one of those rows has a source_token (NULL is none; "WHITESPACE" is one)
};

// A calibration point and a calibration sample as the data-quality report reads them; numbers
// as in QualityGazeRow, texts as stored (a number in a text column in its text form).
struct QualityCalibrationPoint {
    std::optional<std::int64_t> calibration_id;
    std::optional<std::string> point_id;
    std::optional<double> x;
    std::optional<double> y;
};
struct QualityCalibrationSample {
    std::optional<std::string> point_id;
    std::optional<double> left_x, left_y, left_validation;
    std::optional<double> right_x, right_y, right_validation;
};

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
    // Writes the run of `calculated_fixations` (fields already calculated) as insertFixationRun.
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
    // The rows of `file_path` that the token pass could map (a line and a column that are whole
    // numbers of at least 0) and that have a token already.
    std::size_t countGazesWithToken(const std::string& file_path);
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
    // Every run of getFixationRunIds, in its order, with its export rows: the distinct
    // (xpath, source_file_line, source_file_col, token) of its fixations with a syntactic
    // category and a token other than "WHITESPACE", ordered by line, then column, rows of
    // equal line and column in the order of their first fixation. All runs are read in one
    // pass over the table, in one read transaction, one run's rows held at a time.
    void visitFixationRuns(const std::function<void(const FixationRunRows&)>& visit);

    // --- The run list (commands/commands_runs.cpp) ---
    // One row per fixation_run row, by run id: fixation_run_id, session_id, the participant_id of
    // the run's session, filter, date_time, the number of its fixations and the sum of their
    // whole-number durations (0 for a run without fixations).
    std::vector<Row> getFixationRunList();

    // --- Reading measures (measures/database_measures.cpp) ---
    // One row per fixation_run row, by run id: fixation_run_id, session_id, filter, and the
    // participant_id of the run's session (NULL when there is no such session).
    std::vector<Row> getFixationRunsWithParticipants();
    // The same runs as the reports describe them. Throws VelmorError naming the row when a
    // run id is no whole number (a table of another program).
    std::vector<measures::RunInfo> getFixationRunInfos();
    // The fixations of the runs `run_ids`, run after run in that order: `visit` gets each run
    // id and the run's fixations in fixation_order_number order (rows without a number first,
    // rows of equal number in the table's order), each record's numbers read as whole numbers.
    // A run without fixations gets an empty list. One pass over the table notes where each
    // run's rows lie; each run's rows are then read from there alone. That pass refuses, with
    // a VelmorError naming the row's fixation_id and rowid and before any run is visited, a
    // row whose run id holds text, and a row of a wanted run whose line or duration holds
    // text or whose duration lies outside 0 to 2^53 ms.
    void visitFixationSequences(
        const std::vector<std::int64_t>& run_ids,
        const std::function<void(std::int64_t run_id, std::vector<measures::FixationRecord>& sequence)>& visit);
    // The start of each fixation of the runs `run_ids` that has samples: by run id,
    // (fixation_order_number, the system_time of its first sample). The first sample is the
    // gaze its row names (fixation_start_event_time, the least event time of its
    // fixation_gaze rows); where that gaze is missing, the earliest of its fixation_gaze
    // samples, found in one pass over fixation_gaze made only then. Fixations without an
    // order number, and times that are no whole number, are left out.
    std::unordered_map<std::int64_t, std::vector<std::pair<std::int64_t, std::int64_t>>> getFixationStarts(
        const std::vector<std::int64_t>& run_ids);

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

    // --- Corrected runs (fixation/database_correction.cpp) ---
    // (fixation_run_id, session_id, filter) of every fixation_run row, by run id.
    std::vector<Row> getFixationRunsForCorrection();
    // The fixation rows of the runs `run_ids`, in table order, each as fixation_run_id,
    // fixation_id and then the columns of a corrected run's rows (CorrectedFixation::values).
    void visitFixationsOfRuns(const std::vector<std::int64_t>& run_ids, const std::function<void(const Row&)>& visit);
    // Every fixation_gaze row with each ide_context row of its event time (once with NULLs when
    // it has none): fixation_id, event_time, gaze.y, gaze_target, source_file_path,
    // source_file_line, editor_line_height, editor_line_base_y, and the fixation_gaze row's
    // rowid, in rowid order. The row is reused from one call to the next.
    void visitFixationSamples(const std::function<void(const Row&)>& visit, const Progress& progress);
    // Writes a corrected run of session `session_id` (bound as stored) with the settings text
    // `settings`: a new run id and date as insertFixationRun makes them, a fixation row per
    // fixation with a new fixation id, its fixation_gaze rows; one transaction, committed.
    // Returns the run id.
    std::int64_t insertCorrectedRun(const Value& session_id, const std::string& settings,
                                    const std::vector<CorrectedFixation>& fixations);

    // --- Data quality (measures/database_quality.cpp) ---
    // (session_id, participant_id) of every session, by session_id.
    std::vector<Row> getSessionsForQuality();
    // Every gaze row of the study, in event_time order, in one pass; the row is reused from one
    // call of `visit` to the next. Reports the event times passed through `progress`.
    void scanGazesForQuality(const std::function<void(const QualityGazeRow&)>& visit, const Progress& progress);
    // The event times of the ide_context rows whose source_file_path is neither NULL nor empty,
    // ascending, each once. Reports the rows read through `progress`.
    std::vector<CodeGaze> getCodeGazesForQuality(const Progress& progress);
    // Every calibration point and every calibration sample, each in table order.
    std::vector<QualityCalibrationPoint> getCalibrationPointsForQuality();
    std::vector<QualityCalibrationSample> getCalibrationSamplesForQuality();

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
    // Writes the fixation_run row of a new run in the open transaction and returns its id: the
    // clock's milliseconds, free in fixation_run and later than every id this process handed
    // out; its date the time of writing; `session_id` and `settings` bound as given.
    std::int64_t insertNewFixationRun(const Value& session_id, const Value& settings);
    std::size_t applyMappingUpdates(const MappingUpdates& pass, bool token);

    sqlite::Connection db;
};

}  // namespace velmor
