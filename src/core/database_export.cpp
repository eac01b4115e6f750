// VelmorDB's queries for the highlight export: the fixation runs that have fixations,
// and the distinct locations of one run's fixations on source tokens.
#include "database.h"

namespace velmor {

std::vector<Row> VelmorDB::getFixationRunIds() {
    sqlite::Statement stmt(connection(), "SELECT DISTINCT fixation_run_id FROM fixation");
    return stmt.all();
}

std::vector<Row> VelmorDB::getFixationsFromRunId(std::int64_t run_id) {
    // Served by the index fixation_by_run. The inequalities also drop NULLs, as they should.
    sqlite::Statement stmt(connection(),
                           "SELECT DISTINCT xpath, source_file_line, source_file_col, token FROM fixation "
                           "WHERE fixation_run_id = ? AND syntactic_category != '' AND token != 'WHITESPACE' "
                           "ORDER BY source_file_line, source_file_col");
    stmt.bind(1, run_id);
    return stmt.all();
}

}  // namespace velmor
