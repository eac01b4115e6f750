// The corrected runs' queries: the runs and their fixations, the samples of every fixation
// with their places in the editor, and the writer of a corrected run.
#pragma once

#include "db/database.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace velmor {

struct CorrectedFixation;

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
    // gaze.y, gaze_target, source_file_path, source_file_line, editor_line_height,
    // editor_line_base_y. In table order.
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
