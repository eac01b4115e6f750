// The queries of corrected runs: the runs and their fixations as stored, the samples of
// every fixation with what the plug-in recorded for them, and the writer of a corrected run.
#include "fixation/database_correction.h"

#include "fixation/database_fixation.h"
#include "fixation/fixation_gaze_writer.h"
#include "platform.h"

#include <algorithm>
#include <optional>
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
                                             kCorrectedColumns + " FROM fixation ORDER BY rowid");
    const std::unordered_set<std::int64_t> wanted(run_ids.begin(), run_ids.end());
    Row row(2 + kCorrectedColumnCount);
    while (stmt.step()) {
        stmt.column(0, row[0]);
        const auto* run = std::get_if<std::int64_t>(&row[0]);
        if (!run || !wanted.count(*run)) continue;
        for (std::size_t c = 1; c < row.size(); ++c) stmt.column(static_cast<int>(c), row[c]);
        visit(row);
    }
    stmt.reset();
}

void CorrectionQueries::visitFixationGazes(const std::function<void(const Row&)>& visit, const Progress& progress) {
    auto& conn = connection();
    std::uint64_t total = 0;
    {
        sqlite::Statement last(conn, "SELECT max(rowid) FROM fixation_gaze");
        if (last.step()) {
            if (const auto v = last.column(0); std::holds_alternative<std::int64_t>(v))
                total = static_cast<std::uint64_t>(std::max<std::int64_t>(std::get<std::int64_t>(v), 0));
        }
    }
    sqlite::Statement stmt(conn, "SELECT fixation_id, event_time FROM fixation_gaze ORDER BY rowid");
    Row row(2);
    std::uint64_t visited = 0;
    while (stmt.step()) {
        stmt.column(0, row[0]);
        stmt.column(1, row[1]);
        visit(row);
        if (++visited % 65536 == 0) progress.setProgress(std::min(visited, total), total);
    }
    stmt.reset();
}

void CorrectionQueries::visitSamplePlaces(const std::vector<std::int64_t>& events,
                                          const std::function<void(std::size_t, std::size_t, const Row&)>& visit,
                                          const Progress& progress) {
    auto& conn = connection();
    // The plug-in rows are read once in table order; each finds its range of `events` and its
    // gaze row by the gaze table's key. (bench_correct time, 5 runs: 1.69 times the floor's
    // processor time with a join of each sample with both tables.)
    sqlite::Statement plugin(conn, "SELECT event_time, gaze_target, source_file_path, source_file_line, source_file_col, "
                                   "editor_line_height, editor_line_base_x, editor_line_base_y FROM ide_context ORDER BY rowid");
    sqlite::Statement gaze(conn, "SELECT x, y FROM gaze WHERE event_time = ?");

    Row row(kSamplePlaceColumnCount);
    std::size_t first = 0;
    std::size_t last = 0;
    std::optional<std::int64_t> group;  // the event time of [first, last)
    bool group_has_gaze = false;
    std::uint64_t stepped = 0;
    while (plugin.step()) {
        if (++stepped % 65536 == 0) progress.setProgress(std::min(first, events.size()), events.size());
        // Only a whole number equals a gaze row's key; other event times find nothing.
        if (sqlite3_column_type(plugin.handle(), 0) != SQLITE_INTEGER) continue;
        const std::int64_t event = sqlite3_column_int64(plugin.handle(), 0);
        if (group != event) {
            group = event;
            const auto [from, to] = std::equal_range(events.begin(), events.end(), event);
            first = static_cast<std::size_t>(from - events.begin());
            last = static_cast<std::size_t>(to - events.begin());
            group_has_gaze = false;
            if (first < last) {
                gaze.bind(1, event);
                group_has_gaze = gaze.step();
                if (group_has_gaze) {
                    gaze.column(0, row[kSampleX]);
                    gaze.column(1, row[kSampleY]);
                }
                gaze.reset();
            }
        }
        if (!group_has_gaze) continue;
        for (int c = 1; c < 8; ++c) plugin.column(c, row[kSampleTarget + static_cast<std::size_t>(c - 1)]);
        visit(first, last, row);
    }
    plugin.reset();
    gaze.reset();
    progress.setProgress(events.size(), events.size());
}

std::int64_t CorrectionQueries::insertCorrectedRun(const Value& session_id, const std::string& settings,
                                          const std::vector<CorrectedFixation>& fixations) {
    auto& conn = connection();
    // A failure leaves nothing of the run, and keeps whatever the connection held before it.
    sqlite::Transaction transaction(conn);
    sqlite::Statement insertFixation(conn, std::string("INSERT INTO fixation (fixation_id, fixation_run_id, ") +
                                               kCorrectedColumns +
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
