// The queries of corrected runs: the runs and their fixations as stored, the samples of
// every fixation with what the plug-in recorded for them, and the writer of a corrected run.
#include "fixation/database_correction.h"

#include "fixation/database_fixation.h"
#include "fixation/drift_correction.h"
#include "fixation/fixation_gaze_writer.h"
#include "platform.h"

#include <algorithm>
#include <unordered_set>

namespace velmor {

std::vector<Row> CorrectionQueries::getFixationRunsForCorrection() {
    sqlite::Statement stmt(connection(),
                           "SELECT fixation_run_id, session_id, filter FROM fixation_run ORDER BY fixation_run_id");
    return stmt.all();
}

void CorrectionQueries::visitFixationsOfRuns(const std::vector<std::int64_t>& run_ids, const std::function<void(const Row&)>& visit) {
    // One pass over the table: the fixations of a run carry no index of their own.
    sqlite::Statement stmt(connection(), std::string("SELECT fixation_run_id, fixation_id, ") +
                                             correction::kCorrectedColumns + " FROM fixation ORDER BY rowid");
    const std::unordered_set<std::int64_t> wanted(run_ids.begin(), run_ids.end());
    Row row(2 + correction::kCorrectedColumnCount);
    while (stmt.step()) {
        stmt.column(0, row[0]);
        const auto* run = std::get_if<std::int64_t>(&row[0]);
        if (!run || !wanted.count(*run)) continue;
        for (std::size_t c = 1; c < row.size(); ++c) stmt.column(static_cast<int>(c), row[c]);
        visit(row);
    }
    stmt.reset();
}

void CorrectionQueries::visitFixationSamples(const std::function<void(const Row&)>& visit, const Progress& progress) {
    auto& conn = connection();
    // fixation_gaze drives the join, in its storage order; each sample finds its plug-in rows and
    // its gaze by event time, and a sample without plug-in rows comes once with NULLs.
    sqlite::Statement stmt(conn,
                           "SELECT fixation_gaze.fixation_id, fixation_gaze.event_time, gaze.y, ide_context.gaze_target, "
                           "ide_context.source_file_path, ide_context.source_file_line, "
                           "ide_context.editor_line_height, ide_context.editor_line_base_y, fixation_gaze.rowid "
                           "FROM fixation_gaze LEFT JOIN ide_context ON ide_context.event_time = fixation_gaze.event_time "
                           "LEFT JOIN gaze ON gaze.event_time = fixation_gaze.event_time "
                           "ORDER BY fixation_gaze.rowid");
    std::uint64_t total = 0;
    {
        sqlite::Statement last(conn, "SELECT max(rowid) FROM fixation_gaze");
        if (last.step()) {
            if (const auto v = last.column(0); std::holds_alternative<std::int64_t>(v))
                total = static_cast<std::uint64_t>(std::max<std::int64_t>(std::get<std::int64_t>(v), 0));
        }
    }
    Row row(9);
    std::uint64_t visited = 0;
    while (stmt.step()) {
        for (std::size_t c = 0; c < row.size(); ++c) stmt.column(static_cast<int>(c), row[c]);
        visit(row);
        if (++visited % 65536 == 0) progress.setProgress(std::min(visited, total), total);
    }
    stmt.reset();
    progress.setProgress(total, total);
}

std::int64_t CorrectionQueries::insertCorrectedRun(const Value& session_id, const std::string& settings,
                                          const std::vector<CorrectedFixation>& fixations) {
    auto& conn = connection();
    // A failure leaves nothing of the run, and keeps whatever the connection held before it.
    sqlite::Transaction transaction(conn);
    sqlite::Statement insertFixation(conn, std::string("INSERT INTO fixation (fixation_id, fixation_run_id, ") +
                                               correction::kCorrectedColumns +
                                               ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    FixationGazeWriter insertGazes(conn);

    const std::int64_t run_id = insertNewFixationRun(conn, session_id, Value{settings});
    for (const CorrectedFixation& fixation : fixations) {
        const std::string fixation_id = platform::uuid4();
        insertFixation.bind(1, fixation_id);
        insertFixation.bind(2, run_id);
        for (std::size_t c = 0; c < fixation.values.size(); ++c) insertFixation.bind(static_cast<int>(c + 3), fixation.values[c]);
        insertFixation.run();
        insertGazes.write(fixation_id, fixation.event_times);
    }
    transaction.commit();
    commit();
    return run_id;
}

}  // namespace velmor
