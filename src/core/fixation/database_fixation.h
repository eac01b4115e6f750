// The fixation runs' own queries beside VelmorDB's: the gaze rows of the whole study in one
// pass, and the writer of a run with its fixation and fixation_gaze rows.
#pragma once

#include "db/database.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmor {

struct GazeRowValues;
struct StoredFixation;

// One gaze row of the study-wide pass of a fixation run (FixationRunQueries::scanGazesForFixation).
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

// Writes the fixation_run row of a new run in the open transaction of `conn` and returns its
// id: the clock's milliseconds, free in fixation_run and later than every id this process
// handed out; its date the time of writing; `session_id` and `settings` bound as given.
std::int64_t insertNewFixationRun(sqlite::Connection& conn, const Value& session_id, const Value& settings);

class FixationRunQueries : public StageQueries {
public:
    using StageQueries::StageQueries;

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
};

}  // namespace velmor
