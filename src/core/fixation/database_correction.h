// The corrected runs' queries: the runs and their fixations, the samples of every fixation
// with their places in the editor, and the writer of a corrected run; with their row types.
#pragma once

#include "db/database.h"
#include "db/sqlite.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace velmor {

// The fixation columns a corrected run writes (after its fixation id and run id), in order.
inline constexpr const char* kCorrectedColumns =
    "fixation_start_event_time, fixation_order_number, x, y, fixation_target, source_file_line, source_file_col, "
    "token, syntactic_category, xpath, left_pupil_diameter, right_pupil_diameter, duration";
// Places in CorrectedFixation::values.
enum CorrectedColumn : std::size_t {
    kStart, kOrder, kX, kY, kTarget, kLine, kColumn, kToken, kCategory, kXpath, kLeftPupil, kRightPupil, kDuration,
    kCorrectedColumnCount
};

// One fixation of a corrected run as it is written: its values in the column order of
// kCorrectedColumns, and the event times of its samples as stored.
struct CorrectedFixation {
    sqlite::Row values;
    std::vector<Value> event_times;
};

// Places in the rows visitSamplePlaces hands on.
enum SamplePlaceColumn : std::size_t {
    kSampleX, kSampleY, kSampleTarget, kSamplePath, kSampleLine, kSampleColumn, kSampleHeight, kSampleBaseX, kSampleBaseY,
    kSamplePlaceColumnCount
};

class CorrectionQueries : public StageQueries {
public:
    using StageQueries::StageQueries;

    // (fixation_run_id, session_id, filter) of every fixation_run row, by run id.
    std::vector<Row> getFixationRunsForCorrection();
    // The fixation rows of the runs `run_ids`, in table order, each as fixation_run_id,
    // fixation_id and then the columns of a corrected run's rows (CorrectedFixation::values).
    void visitFixationsOfRuns(const std::vector<std::int64_t>& run_ids, const std::function<void(const Row&)>& visit);
    // Every fixation_gaze row in rowid order: fixation_id, event_time. The row is reused from one
    // call to the next.
    void visitFixationGazes(const std::function<void(const Row&)>& visit, const Progress& progress);
    // What the tracker and the plug-in recorded at the event times `events` (ascending, repeats
    // allowed): for each ide_context row whose event time is one of them and has a gaze row,
    // visit(first, last, row) with the range [first, last) of `events` equal to it and the row
    // in SamplePlaceColumn order (gaze.x, gaze.y, gaze_target, source_file_path,
    // source_file_line, source_file_col, editor_line_height, editor_line_base_x,
    // editor_line_base_y). In table order.
    void visitSamplePlaces(const std::vector<std::int64_t>& events,
                           const std::function<void(std::size_t, std::size_t, const Row&)>& visit,
                           const Progress& progress);
    // Writes a corrected run of session `session_id` (bound as stored) with the settings text
    // `settings`: a new run id and date as insertFixationRun makes them, a fixation row per
    // fixation with a new fixation id, its fixation_gaze rows; one transaction, committed.
    // Returns the run id.
    std::int64_t insertCorrectedRun(const Value& session_id, const std::string& settings,
                                    const std::vector<CorrectedFixation>& fixations);
};

}  // namespace velmor
