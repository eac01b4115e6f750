// The reports' queries of fixation runs: the runs with their participants, each run's
// fixations in order, and where each fixation's samples begin.
#pragma once

#include "db/database.h"

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace velmor {

namespace measures {
struct FixationRecord;
struct RunInfo;
}

class MeasuresQueries : public StageQueries {
public:
    using StageQueries::StageQueries;

    // One row per fixation_run row, by run id: fixation_run_id, session_id, filter, and the
    // participant_id of the run's session (NULL when there is no such session).
    std::vector<Row> getFixationRunsWithParticipants();
    // The same runs as the reports describe them. Throws VelmorError naming the row when a
    // run id is no whole number (a table of another program).
    std::vector<measures::RunInfo> getFixationRunInfos();
    // The participants of the study: those of the participant table and those its sessions
    // name, in text form as RunInfo::participant_id has them.
    std::set<std::string> getParticipantIds();
    // The fixations of the runs `run_ids`, run after run in that order: `visit` gets each run
    // id and the run's fixations in fixation_order_number order (rows without a number first,
    // rows of equal number in the table's order), each record's numbers read as whole numbers.
    // A run without fixations gets an empty list. One pass over the table notes where each
    // run's rows lie; each run's rows are then read from there alone. That pass refuses, with
    // a VelmorError naming the row's fixation_id and rowid and before any run is visited, a
    // row whose run id holds text, and a row of a wanted run whose line or duration holds
    // text or whose duration lies outside 0 to 2^53 ms. With `with_start_times`, each record
    // also gets the system_time of the gaze its row names as its first sample
    // (fixation_start_event_time), looked up by its key as the rows are read.
    void visitFixationSequences(
        const std::vector<std::int64_t>& run_ids,
        const std::function<void(std::int64_t run_id, std::vector<measures::FixationRecord>& sequence)>& visit,
        bool with_start_times = false);
    // The start of each fixation of the runs `run_ids` that has samples: by run id,
    // (fixation_order_number, the system_time of its first sample). The first sample is the
    // gaze its row names (fixation_start_event_time, the least event time of its
    // fixation_gaze rows); where that gaze is missing, the earliest of its fixation_gaze
    // samples, found in one pass over fixation_gaze made only then. Fixations without an
    // order number, and times that are no whole number, are left out.
    std::unordered_map<std::int64_t, std::vector<std::pair<std::int64_t, std::int64_t>>> getFixationStarts(
        const std::vector<std::int64_t>& run_ids);
};

}  // namespace velmor
