// The export's reading of every run's rows in one pass, beside VelmorDB::getFixationRunIds.
#pragma once

#include "db/database.h"

#include <cstddef>
#include <functional>
#include <vector>

namespace velmor {

// One fixation run as the export reads it (ExportQueries::visitFixationRuns).
struct FixationRunRows {
    const Value& run_id;
    std::vector<Row>& rows;  // the run's export rows: xpath, line, column, token
    std::size_t run_count;   // the runs of the table
};

class ExportQueries : public StageQueries {
public:
    using StageQueries::StageQueries;

    // Every run of VelmorDB::getFixationRunIds, in its order, with its export rows: the distinct
    // (xpath, source_file_line, source_file_col, token) of its fixations with a syntactic
    // category and a token other than "WHITESPACE", ordered by line, then column, rows of
    // equal line and column in the order of their first fixation. All runs are read in one
    // pass over the table, in one read transaction, one run's rows held at a time.
    void visitFixationRuns(const std::function<void(const FixationRunRows&)>& visit);
};

}  // namespace velmor
