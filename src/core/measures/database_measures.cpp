// The reading measures' queries: the fixation runs with their participants,
// and each run's fixations in order. The fixation table has no index on the run id, so a
// query per run would read the whole table once per run; instead one pass over the table
// notes where each run's rows lie (stretches of consecutive rowids: a run's fixations are
// written together, so usually one stretch), and each run is read from its stretches.
#include "measures/database_measures.h"

#include "db/text_values.h"
#include "measures/reading_measures.h"
#include "platform.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <utility>

namespace velmor {

namespace {

std::optional<std::int64_t> wholeNumber(sqlite3_stmt* st, int column) {
    return sqlite::wholeNumber(sqlite3_column_value(st, column));
}

std::optional<std::string> text(sqlite3_stmt* st, int column) {
    if (sqlite3_column_type(st, column) == SQLITE_NULL) return std::nullopt;
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(st, column));
    return std::string(bytes ? bytes : "", static_cast<std::size_t>(sqlite3_column_bytes(st, column)));
}

bool holdsText(sqlite3_stmt* st, int column) {
    const int type = sqlite3_column_type(st, column);
    return type == SQLITE_TEXT || type == SQLITE_BLOB;
}

// The value of a column as a message shows it: text quoted, numbers as they are.
std::string shownValue(const sqlite::Statement& row, int column) {
    const Value value = row.column(column);
    if (sqlite::isNull(value)) return "NULL";
    if (const auto* t = std::get_if<std::string>(&value)) return values::quote(*t);
    return sqlite::plainText(value);
}

// A fixation row that no report can read, named by its table, its fixation_id and its rowid.
[[noreturn]] void foreignFixation(const sqlite::Connection& conn, std::int64_t rowid, const std::string& problem) {
    std::string id = "NULL";
    sqlite::Statement lookup(conn, "SELECT fixation_id FROM fixation WHERE rowid = ?");
    lookup.bind(1, rowid);
    if (lookup.step() && !sqlite::isNull(lookup.column(0))) id = values::quote(sqlite::plainText(lookup.column(0)));
    throw VelmorError("the fixation table holds a row the reports cannot read: fixation_id " + id + " (rowid " +
                      platform::intToText(rowid) + "): " + problem);
}

// The checks of a fixation row of a wanted run at the columns of the first pass: a line that
// holds text, a duration that holds text or lies outside 0 to kMaxDurationMs once cut to a
// whole number. Empty when the row can be read.
std::string fixationProblem(const sqlite::Statement& row, int duration_column, int line_column) {
    sqlite3_stmt* const st = row.handle();
    if (holdsText(st, line_column)) return "its source_file_line holds no number (" + shownValue(row, line_column) + ")";
    if (holdsText(st, duration_column)) return "its duration holds no number (" + shownValue(row, duration_column) + ")";
    if (sqlite3_column_type(st, duration_column) == SQLITE_NULL) return {};
    const double stored = sqlite3_column_type(st, duration_column) == SQLITE_INTEGER
                              ? static_cast<double>(sqlite3_column_int64(st, duration_column))
                              : std::trunc(sqlite3_column_double(st, duration_column));
    if (stored < 0.0) return "its duration " + shownValue(row, duration_column) + " is negative";
    if (stored > static_cast<double>(measures::kMaxDurationMs))
        return "its duration " + shownValue(row, duration_column) + " ms lies beyond 2^53 ms";
    return {};
}

}  // namespace

std::vector<Row> MeasuresQueries::getFixationRunsWithParticipants() {
    sqlite::Statement stmt(connection(),
                           "SELECT r.fixation_run_id, r.session_id, r.filter, s.participant_id "
                           "FROM fixation_run AS r LEFT JOIN session AS s ON s.session_id = r.session_id "
                           "ORDER BY r.fixation_run_id");
    return stmt.all();
}

std::vector<measures::RunInfo> MeasuresQueries::getFixationRunInfos() {
    sqlite::Statement stmt(connection(),
                           "SELECT r.fixation_run_id, r.session_id, r.filter, s.participant_id, r.rowid "
                           "FROM fixation_run AS r LEFT JOIN session AS s ON s.session_id = r.session_id "
                           "ORDER BY r.fixation_run_id");
    sqlite3_stmt* const st = stmt.handle();
    std::vector<measures::RunInfo> runs;
    while (stmt.step()) {
        // The run id is the table's integer key; a table of another program may hold anything.
        if (sqlite3_column_type(st, 0) != SQLITE_INTEGER) {
            const std::string rowid = platform::intToText(sqlite3_column_int64(st, 4));
            throw VelmorError("the fixation_run table holds a row the reports cannot read: rowid " + rowid +
                              ": its fixation_run_id holds no whole number (" + shownValue(stmt, 0) + ")");
        }
        measures::RunInfo& run = runs.emplace_back();
        run.run_id = sqlite3_column_int64(st, 0);
        run.session_id = sqlite::plainText(stmt.column(1));
        run.filter = sqlite::plainText(stmt.column(2));
        run.participant_id = sqlite::plainText(stmt.column(3));
    }
    stmt.reset();
    return runs;
}

std::set<std::string> MeasuresQueries::getParticipantIds() {
    sqlite::Statement stmt(connection(),
                           "SELECT participant_id FROM participant WHERE participant_id IS NOT NULL "
                           "UNION SELECT participant_id FROM session WHERE participant_id IS NOT NULL");
    std::set<std::string> ids;
    while (stmt.step()) ids.insert(sqlite::plainText(stmt.column(0)));
    stmt.reset();
    return ids;
}

void MeasuresQueries::visitFixationSequences(
    const std::vector<std::int64_t>& run_ids,
    const std::function<void(std::int64_t run_id, std::vector<measures::FixationRecord>& sequence)>& visit,
    bool with_start_times) {
    auto& conn = connection();
    // The pass and the runs' reads see one state of the table.
    sqlite::Transaction reading(conn, sqlite::Transaction::Kind::Read);

    // Where the rows of each wanted run lie: stretches (first, last) of rowids. The pass also
    // refuses the rows no report can read, before any run is visited.
    std::unordered_map<std::int64_t, std::vector<std::pair<std::int64_t, std::int64_t>>> stretches;
    for (const std::int64_t id : run_ids) stretches.try_emplace(id);
    {
        sqlite::Statement scan(conn, "SELECT rowid, fixation_run_id, duration, source_file_line FROM fixation");
        sqlite3_stmt* const st = scan.handle();
        std::vector<std::pair<std::int64_t, std::int64_t>>* current = nullptr;  // the last row's run's stretches
        std::int64_t current_run = 0;
        const auto check = [&] {
            const std::string problem = fixationProblem(scan, 2, 3);
            if (!problem.empty()) foreignFixation(conn, sqlite3_column_int64(st, 0), problem);
        };
        while (scan.step()) {
            // A run id is a whole number: NULL and reals belong to no run, text to none either,
            // but it is no run id at all.
            if (sqlite3_column_type(st, 1) != SQLITE_INTEGER) {
                if (holdsText(st, 1))
                    foreignFixation(conn, sqlite3_column_int64(st, 0),
                                    "its fixation_run_id holds no number (" + shownValue(scan, 1) + ")");
                current = nullptr;
                continue;
            }
            const std::int64_t rowid = sqlite3_column_int64(st, 0);
            const std::int64_t run = sqlite3_column_int64(st, 1);
            if (current && run == current_run) {
                check();
                current->back().second = rowid;
                continue;
            }
            const auto found = stretches.find(run);
            current = found == stretches.end() ? nullptr : &found->second;
            current_run = run;
            if (current) {
                check();
                current->emplace_back(rowid, rowid);
            }
        }
    }

    // The start times come with the rows, in the same pass: a pass of their own over the table
    // cost the heat pages of bench_heatmap's 50,000-fixation study 8.5 s of processor time
    // against 7.1 s this way.
    sqlite::Statement rows(
        conn, with_start_times
                  ? "SELECT f.fixation_order_number, f.duration, f.source_file_line, f.source_file_col, f.token, "
                    "f.syntactic_category, f.xpath, g.system_time FROM fixation AS f "
                    "LEFT JOIN gaze AS g ON g.event_time = f.fixation_start_event_time "
                    "WHERE f.rowid BETWEEN ? AND ? AND f.fixation_run_id = ?"
                  : "SELECT fixation_order_number, duration, source_file_line, source_file_col, token, "
                    "syntactic_category, xpath FROM fixation WHERE rowid BETWEEN ? AND ? AND fixation_run_id = ?");
    sqlite3_stmt* const st = rows.handle();
    std::vector<measures::FixationRecord> sequence;
    for (const std::int64_t id : run_ids) {
        sequence.clear();
        for (const auto& [first, last] : stretches[id]) {
            rows.bind(1, first);
            rows.bind(2, last);
            rows.bind(3, id);
            while (rows.step()) {
                measures::FixationRecord& f = sequence.emplace_back();
                f.order = wholeNumber(st, 0);
                f.duration = wholeNumber(st, 1);
                f.line = wholeNumber(st, 2);
                f.column = wholeNumber(st, 3);
                f.token = text(st, 4);
                f.syntactic_category = text(st, 5);
                f.xpath = text(st, 6);
                if (with_start_times) f.start_time = wholeNumber(st, 7);
            }
            rows.reset();
        }
        // In order of fixation_order_number, as ORDER BY puts it: rows without one first.
        const auto before = [](const measures::FixationRecord& a, const measures::FixationRecord& b) {
            return a.order != b.order && (!a.order || (b.order && *a.order < *b.order));
        };
        if (!std::is_sorted(sequence.begin(), sequence.end(), before))
            std::stable_sort(sequence.begin(), sequence.end(), before);
        visit(id, sequence);
    }
    reading.commit();
}

std::unordered_map<std::int64_t, std::vector<std::pair<std::int64_t, std::int64_t>>> MeasuresQueries::getFixationStarts(
    const std::vector<std::int64_t>& run_ids) {
    auto& conn = connection();
    std::unordered_map<std::int64_t, std::vector<std::pair<std::int64_t, std::int64_t>>> starts;
    for (const std::int64_t id : run_ids) starts.try_emplace(id);

    // The sample the fixation row names as its first, found by its key.
    struct Wanted {
        std::vector<std::pair<std::int64_t, std::int64_t>>* run;
        std::int64_t order;
    };
    std::unordered_map<std::string, Wanted> without;  // by fixation id: those whose named first sample is missing
    {
        sqlite::Statement rows(conn,
                               "SELECT f.fixation_run_id, f.fixation_order_number, f.fixation_id, g.system_time "
                               "FROM fixation AS f LEFT JOIN gaze AS g ON g.event_time = f.fixation_start_event_time");
        sqlite3_stmt* const st = rows.handle();
        while (rows.step()) {
            if (sqlite3_column_type(st, 0) != SQLITE_INTEGER) continue;
            const auto found = starts.find(sqlite3_column_int64(st, 0));
            const auto order = wholeNumber(st, 1);
            if (found == starts.end() || !order) continue;
            if (const auto time = wholeNumber(st, 3)) {
                found->second.emplace_back(*order, *time);
            } else if (const auto id = text(st, 2)) {
                without.emplace(*id, Wanted{&found->second, *order});
            }
        }
    }
    if (without.empty()) return starts;

    // The others: the earliest of their fixation_gaze samples. A fixation's rows are written
    // together, so the lookup by id is made once per stretch of its rows.
    sqlite::Statement samples(conn,
                              "SELECT fg.fixation_id, g.system_time FROM fixation_gaze AS fg "
                              "CROSS JOIN gaze AS g ON g.event_time = fg.event_time");
    sqlite3_stmt* const st = samples.handle();
    std::string current;
    bool started = false;
    const Wanted* target = nullptr;
    std::optional<std::int64_t> least;
    const auto flush = [&] {
        if (target && least) target->run->emplace_back(target->order, *least);
    };
    while (samples.step()) {
        if (sqlite3_column_type(st, 0) == SQLITE_NULL) continue;
        const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        const std::string_view id(bytes ? bytes : "", static_cast<std::size_t>(sqlite3_column_bytes(st, 0)));
        if (!started || id != current) {
            flush();
            started = true;
            current.assign(id);
            least.reset();
            const auto found = without.find(current);
            target = found == without.end() ? nullptr : &found->second;
        }
        if (!target) continue;
        if (const auto time = wholeNumber(st, 1); time && (!least || *time < *least)) least = time;
    }
    flush();
    return starts;
}

}  // namespace velmor
