// VelmorDB's queries for the highlight export: the fixation runs that have fixations, and
// the distinct locations of each run's fixations on source tokens.
#include "export/database_export.h"

#include <algorithm>

namespace velmor {

std::vector<Row> VelmorDB::getFixationRunIds() {
    sqlite::Statement stmt(connection(),
                           "SELECT fixation_run_id FROM fixation GROUP BY fixation_run_id ORDER BY min(rowid)");
    return stmt.all();
}

void ExportQueries::visitFixationRuns(const std::function<void(const FixationRunRows&)>& visit) {
    auto& conn = connection();
    // Both statements read the same state of the table.
    sqlite::Transaction reading(conn);
    // Each run with the first and the last of its rows. The fixation table has no index on
    // the run id, but a run's rows are written one after the other: each run's query reads
    // the rows between its first and its last, not the whole table (bench_export: the
    // export rows of 20 runs in 0.1 s of processor time instead of 1.5 s).
    sqlite::Statement runs_stmt(conn,
                                "SELECT fixation_run_id, min(rowid), max(rowid) FROM fixation "
                                "GROUP BY fixation_run_id ORDER BY min(rowid)");
    const std::vector<Row> runs = runs_stmt.all();
    // The tests are SQL's plain inequalities, so NULL in either column drops the row.
    sqlite::Statement rows_stmt(conn,
                                "SELECT xpath, source_file_line, source_file_col, token FROM fixation "
                                "WHERE rowid BETWEEN ? AND ? AND fixation_run_id = ? "
                                "AND syntactic_category != '' AND token != 'WHITESPACE' "
                                "ORDER BY source_file_line, source_file_col, rowid");
    std::vector<Row> rows;
    for (const Row& run : runs) {
        rows_stmt.bind(1, std::get<std::int64_t>(run.at(1)));
        rows_stmt.bind(2, std::get<std::int64_t>(run.at(2)));
        const Value& run_id = run.at(0);
        if (const auto* integer = std::get_if<std::int64_t>(&run_id))
            rows_stmt.bind(3, *integer);
        else if (const auto* real = std::get_if<double>(&run_id))
            rows_stmt.bind(3, *real);
        else if (const auto* text = std::get_if<std::string>(&run_id))
            rows_stmt.bind(3, *text);
        else
            rows_stmt.bindNull(3);
        // The distinct rows, each where it first comes: a repeat has the line and column of
        // the rows just before it. (A GROUP BY makes SQLite sort the long XPaths as well: on
        // 1,000,000 rows of 20 runs its query took 4.7 s of processor time, this one 2.1 s.)
        rows.clear();
        std::size_t group = 0;  // the first row kept of the current line and column
        while (rows_stmt.step()) {
            Row row = rows_stmt.row();
            if (rows.empty() || row[1] != rows[group][1] || row[2] != rows[group][2])
                group = rows.size();
            else if (std::find(rows.begin() + static_cast<std::ptrdiff_t>(group), rows.end(), row) != rows.end())
                continue;
            rows.push_back(std::move(row));
        }
        rows_stmt.reset();
        visit({run_id, rows, runs.size()});
    }
    reading.commit();
}

}  // namespace velmor
