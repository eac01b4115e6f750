// The fixation runs of a study, as `velmor-cli runs` lists them: so that a user finds the run
// ids (13-digit times) that --run takes. The database is only read.
#include "commands/commands.h"

#include "db/database.h"
#include "measures/csv.h"
#include "terminal_table.h"

#include <algorithm>
#include <ctime>
#include <variant>

namespace velmor {

namespace {

// The run list's one query.
class RunListQueries : public StageQueries {
public:
    using StageQueries::StageQueries;

    // One row per fixation_run row, by run id: fixation_run_id, session_id, the participant_id
    // of the run's session, filter, date_time, the number of its fixations and the sum of their
    // whole-number durations (0 for a run without fixations).
    std::vector<Row> getFixationRunList();
};

std::vector<Row> RunListQueries::getFixationRunList() {
    // The fixations are counted in one pass over their table, whatever the number of runs.
    sqlite::Statement stmt(connection(),
                           "SELECT r.fixation_run_id, r.session_id, s.participant_id, r.filter, r.date_time, "
                           "COALESCE(f.n, 0), COALESCE(f.ms, 0) "
                           "FROM fixation_run AS r LEFT JOIN session AS s ON s.session_id = r.session_id "
                           "LEFT JOIN (SELECT fixation_run_id AS id, COUNT(*) AS n, "
                           "SUM(CASE WHEN typeof(duration) = 'integer' THEN duration ELSE 0 END) AS ms "
                           "FROM fixation GROUP BY fixation_run_id) AS f ON f.id = r.fixation_run_id "
                           "ORDER BY r.fixation_run_id");
    return stmt.all();
}

}  // namespace

namespace commands {

namespace {

std::int64_t integerOr(const Value& value, std::int64_t otherwise) {
    if (const auto* n = std::get_if<std::int64_t>(&value)) return *n;
    return otherwise;
}

std::vector<std::string> cellsOf(const FixationRunListing& run) {
    return {platform::intToText(run.run_id), run.session_id, run.participant_id, run.filter,
            platform::intToText(run.fixations), platform::intToText(run.total_ms), run.date};
}

// The columns whose cells are numbers, aligned to the right.
bool isNumberColumn(std::size_t column) { return column == 0 || column == 1 || column == 4 || column == 5; }

}  // namespace

UnknownFixationRun::UnknownFixationRun(std::int64_t run_id, const std::string& database)
    : VelmorError("there is no fixation run " + platform::intToText(run_id) + " in " + database), run_id_(run_id) {}

std::string isoUtcDate(std::int64_t epoch_ms) {
    // Whole seconds, rounded down also before 1970.
    const std::int64_t seconds = epoch_ms / 1000 - (epoch_ms % 1000 < 0 ? 1 : 0);
    const auto t = static_cast<std::time_t>(seconds);
    std::tm parts{};
    if (gmtime_r(&t, &parts) == nullptr) return {};
    char text[64];
    if (std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts) == 0) return {};
    return text;
}

std::vector<FixationRunListing> listFixationRuns(const std::string& db_folder, const std::string& db_name) {
    VelmorDB db;
    db.openForReading(db_folder, db_name);
    std::vector<FixationRunListing> runs;
    for (const Row& row : RunListQueries(db).getFixationRunList()) {
        FixationRunListing run;
        run.run_id = integerOr(row.at(0), 0);
        run.session_id = sqlite::plainText(row.at(1));
        run.participant_id = sqlite::plainText(row.at(2));
        run.filter = sqlite::plainText(row.at(3));
        if (const auto* ms = std::get_if<std::int64_t>(&row.at(4))) run.date = isoUtcDate(*ms);
        run.fixations = integerOr(row.at(5), 0);
        run.total_ms = integerOr(row.at(6), 0);
        runs.push_back(std::move(run));
    }
    db.close();
    return runs;
}

const std::vector<std::string>& fixationRunColumns() {
    static const std::vector<std::string> columns{"run_id",    "session_id", "participant_id", "filter",
                                                  "fixations", "total_ms",   "date"};
    return columns;
}

std::string fixationRunsTable(const std::vector<FixationRunListing>& runs) {
    const std::vector<std::string>& head = fixationRunColumns();
    std::vector<std::vector<std::string>> lines{head};
    for (const FixationRunListing& run : runs) {
        std::vector<std::string> cells = cellsOf(run);
        for (std::string& cell : cells) cell = cell.empty() ? "-" : terminal::printable(cell);
        lines.push_back(std::move(cells));
    }
    std::vector<bool> right_aligned;
    for (std::size_t i = 0; i < head.size(); ++i) right_aligned.push_back(isNumberColumn(i));
    return terminal::tableText(lines, right_aligned);
}

std::string fixationRunsCsv(const std::vector<FixationRunListing>& runs) {
    std::string out;
    csv::appendRow(out, fixationRunColumns());
    for (const FixationRunListing& run : runs) csv::appendRow(out, cellsOf(run));
    return out;
}

}  // namespace commands

}  // namespace velmor
