// VelmorDB's queries for the reading measures: the fixation runs with their participants,
// and each run's fixations in order. The fixation table has no index on the run id, so a
// query per run would read the whole table once per run; instead one pass over the table
// notes where each run's rows lie (stretches of consecutive rowids: a run's fixations are
// written together, so usually one stretch), and each run is read from its stretches.
#include "db/database.h"

#include "measures/reading_measures.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <utility>

namespace velmor {

namespace {

// A stored value read as a whole number: an integer as it is, a real cut toward zero, and
// anything else (NULL, text, a real beyond the integers) as none.
std::optional<std::int64_t> wholeNumber(sqlite3_stmt* st, int column) {
    switch (sqlite3_column_type(st, column)) {
        case SQLITE_INTEGER: return sqlite3_column_int64(st, column);
        case SQLITE_FLOAT: {
            const double cut = std::trunc(sqlite3_column_double(st, column));
            // 2^63 is the first double beyond the integers.
            if (cut >= -9223372036854775808.0 && cut < 9223372036854775808.0) return static_cast<std::int64_t>(cut);
            return std::nullopt;
        }
        default: return std::nullopt;
    }
}

std::optional<std::string> text(sqlite3_stmt* st, int column) {
    if (sqlite3_column_type(st, column) == SQLITE_NULL) return std::nullopt;
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(st, column));
    return std::string(bytes ? bytes : "", static_cast<std::size_t>(sqlite3_column_bytes(st, column)));
}

}  // namespace

std::vector<Row> VelmorDB::getFixationRunsWithParticipants() {
    sqlite::Statement stmt(connection(),
                           "SELECT r.fixation_run_id, r.session_id, r.filter, s.participant_id "
                           "FROM fixation_run AS r LEFT JOIN session AS s ON s.session_id = r.session_id "
                           "ORDER BY r.fixation_run_id");
    return stmt.all();
}

void VelmorDB::visitFixationSequences(
    const std::vector<std::int64_t>& run_ids,
    const std::function<void(std::int64_t run_id, std::vector<measures::FixationRecord>& sequence)>& visit) {
    auto& conn = connection();

    // Where the rows of each wanted run lie: stretches (first, last) of rowids.
    std::unordered_map<std::int64_t, std::vector<std::pair<std::int64_t, std::int64_t>>> stretches;
    for (const std::int64_t id : run_ids) stretches.try_emplace(id);
    {
        sqlite::Statement scan(conn, "SELECT rowid, fixation_run_id FROM fixation");
        sqlite3_stmt* const st = scan.handle();
        std::vector<std::pair<std::int64_t, std::int64_t>>* current = nullptr;  // the last row's run's stretches
        std::int64_t current_run = 0;
        while (scan.step()) {
            // A run id is a whole number: other values belong to no run.
            if (sqlite3_column_type(st, 1) != SQLITE_INTEGER) {
                current = nullptr;
                continue;
            }
            const std::int64_t rowid = sqlite3_column_int64(st, 0);
            const std::int64_t run = sqlite3_column_int64(st, 1);
            if (current && run == current_run) {
                current->back().second = rowid;
                continue;
            }
            const auto found = stretches.find(run);
            current = found == stretches.end() ? nullptr : &found->second;
            current_run = run;
            if (current) current->emplace_back(rowid, rowid);
        }
    }

    sqlite::Statement rows(conn,
                           "SELECT fixation_order_number, duration, source_file_line, source_file_col, token, "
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
}

std::unordered_map<std::int64_t, std::vector<std::pair<std::int64_t, std::int64_t>>> VelmorDB::getFixationStarts(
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
