// VelmorDB's queries for the highlight export: the fixation runs that have fixations, and
// the distinct locations of one run's fixations on source tokens. The fixation table has no
// index on the run id, so a query per run would read the whole table once per run. Instead
// one pass over the table notes where each run's rows lie (stretches of consecutive rowids;
// a run's fixations are written together, so usually one stretch), and each run's rows are
// then read from its stretches alone.
#include "db/database.h"

#include <algorithm>
#include <unordered_map>
#include <utility>
#include <variant>

namespace velmor {

namespace {

// The order ORDER BY gives values of different storage classes: NULL, then numbers
// (integers and reals compared by value), then text.
int compareValues(const Value& a, const Value& b) {
    const auto rank = [](const Value& v) {
        return std::holds_alternative<std::monostate>(v) ? 0 : std::holds_alternative<std::string>(v) ? 2 : 1;
    };
    const int ra = rank(a), rb = rank(b);
    if (ra != rb) return ra < rb ? -1 : 1;
    if (ra == 0) return 0;
    if (ra == 2) return std::get<std::string>(a).compare(std::get<std::string>(b));
    if (const auto* ia = std::get_if<std::int64_t>(&a))
        if (const auto* ib = std::get_if<std::int64_t>(&b)) return *ia < *ib ? -1 : *ia > *ib ? 1 : 0;
    const auto number = [](const Value& v) {
        if (const auto* i = std::get_if<std::int64_t>(&v)) return static_cast<long double>(*i);
        return static_cast<long double>(std::get<double>(v));
    };
    const long double na = number(a), nb = number(b);
    return na < nb ? -1 : na > nb ? 1 : 0;
}

}  // namespace

struct ExportRows {
    // The distinct run ids, in the order of their first row.
    std::vector<Row> runIds;
    // The rowid stretches (first, last) of the rows of each run with a whole-number id.
    std::unordered_map<std::int64_t, std::vector<std::pair<std::int64_t, std::int64_t>>> stretches;

    // Whether the reading still holds; it is read again when it does not.
    sqlite::ReadingStamp stamp;
    // The export rows of one stretch of one run, in the table's order. The tests are the
    // plain inequalities of SQL, so NULL in either column drops the row.
    sqlite::Statement stretchQuery;

    // Calls `visit` with stretchQuery on each export row of one run, in the table's order,
    // until it returns false; false then, true when every row was visited.
    template <typename Visit>
    bool visitRun(std::int64_t run_id, Visit&& visit) {
        const auto found = stretches.find(run_id);
        if (found == stretches.end()) return true;
        for (const auto& [first, last] : found->second) {
            stretchQuery.bind(1, first);
            stretchQuery.bind(2, last);
            stretchQuery.bind(3, run_id);
            bool more = true;
            while (more && stretchQuery.step()) more = visit(stretchQuery);
            stretchQuery.reset();
            if (!more) return false;
        }
        return true;
    }
};

void ExportRowsDelete::operator()(ExportRows* rows) const noexcept { delete rows; }

ExportRows& VelmorDB::exportRows() {
    auto& conn = connection();
    if (export_ && export_->stamp.holds()) return *export_;
    export_.reset();

    std::unique_ptr<ExportRows, ExportRowsDelete> e(new ExportRows);
    // Read inside an open transaction, the rows may still be rolled back: the stamp lets
    // them be used once only.
    e->stamp = sqlite::ReadingStamp(conn);
    e->stretchQuery = sqlite::Statement(
        conn,
        "SELECT xpath, source_file_line, source_file_col, token FROM fixation "
        "WHERE rowid BETWEEN ? AND ? AND fixation_run_id = ? AND syntactic_category != '' AND token != 'WHITESPACE'");

    sqlite::Statement stmt(conn, "SELECT rowid, fixation_run_id FROM fixation");
    std::unordered_map<std::int64_t, bool> seen;
    std::vector<Value> seen_other;
    std::vector<std::pair<std::int64_t, std::int64_t>>* current = nullptr;  // the stretches of the last row's run
    std::int64_t current_run = 0;
    while (stmt.step()) {
        const std::int64_t rowid = sqlite3_column_int64(stmt.handle(), 0);
        const Value run = stmt.column(1);
        const auto* run_id = std::get_if<std::int64_t>(&run);
        if (!run_id) {
            // DISTINCT keeps one NULL; other values as "=" tells them apart.
            if (std::find(seen_other.begin(), seen_other.end(), run) == seen_other.end()) {
                seen_other.push_back(run);
                e->runIds.push_back({run});
            }
            current = nullptr;
            continue;
        }
        if (current && current_run == *run_id) {
            current->back().second = rowid;
            continue;
        }
        if (seen.try_emplace(*run_id, true).second) e->runIds.push_back({run});
        current = &e->stretches[*run_id];
        current_run = *run_id;
        current->emplace_back(rowid, rowid);
    }
    export_ = std::move(e);
    return *export_;
}

std::vector<Row> VelmorDB::getFixationRunIds() { return exportRows().runIds; }

std::optional<FixationLocations> VelmorDB::getFixationLocationsFromRunId(std::int64_t run_id) {
    FixationLocations all;
    const bool usual = exportRows().visitRun(run_id, [&all](sqlite::Statement& stmt) {
        sqlite3_stmt* const st = stmt.handle();
        if (sqlite3_column_type(st, 0) != SQLITE_TEXT || sqlite3_column_type(st, 1) != SQLITE_INTEGER ||
            sqlite3_column_type(st, 2) != SQLITE_INTEGER || sqlite3_column_type(st, 3) != SQLITE_TEXT)
            return false;
        FixationLocations::Location l{};
        l.line = sqlite3_column_int64(st, 1);
        l.column = sqlite3_column_int64(st, 2);
        const auto append = [&](int column, std::size_t& at, std::size_t& size) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, column));
            size = static_cast<std::size_t>(sqlite3_column_bytes(st, column));
            at = all.texts.size();
            all.texts.append(text ? text : "", size);
        };
        append(0, l.xpath_at, l.xpath_size);
        append(3, l.token_at, l.token_size);
        all.rows.push_back(l);
        return true;
    });
    if (!usual) return std::nullopt;

    // Stable order by line, then column; equal rows stand in one group of equal line and
    // column, where each is compared with the rows kept before it (as getFixationsFromRunId).
    std::stable_sort(all.rows.begin(), all.rows.end(), [](const auto& a, const auto& b) {
        return a.line != b.line ? a.line < b.line : a.column < b.column;
    });
    FixationLocations rows;
    rows.texts = std::move(all.texts);
    rows.rows.reserve(all.rows.size());
    std::size_t group = 0;
    for (const auto& l : all.rows) {
        if (rows.rows.empty() || rows.rows[group].line != l.line || rows.rows[group].column != l.column) {
            group = rows.rows.size();
        } else if (std::any_of(rows.rows.begin() + static_cast<std::ptrdiff_t>(group), rows.rows.end(),
                               [&](const auto& kept) {
                                   return rows.xpath(kept) == rows.xpath(l) && rows.token(kept) == rows.token(l);
                               })) {
            continue;
        }
        rows.rows.push_back(l);
    }
    return rows;
}

std::vector<Row> VelmorDB::getFixationsFromRunId(std::int64_t run_id) {
    std::vector<Row> all;
    exportRows().visitRun(run_id, [&all](sqlite::Statement& stmt) {
        all.push_back(stmt.row());
        return true;
    });

    // Stable order by line, then column.
    std::vector<std::size_t> order(all.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    const bool whole_numbers = std::all_of(all.begin(), all.end(), [](const Row& row) {
        return std::holds_alternative<std::int64_t>(row[1]) && std::holds_alternative<std::int64_t>(row[2]);
    });
    if (whole_numbers) {
        // The usual case, sorted on plain keys: (line, column, position in the table's order).
        struct Key {
            std::int64_t line, col;
            std::size_t index;
        };
        std::vector<Key> keys(all.size());
        for (std::size_t i = 0; i < all.size(); ++i)
            keys[i] = {std::get<std::int64_t>(all[i][1]), std::get<std::int64_t>(all[i][2]), i};
        std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
            return a.line != b.line ? a.line < b.line : a.col != b.col ? a.col < b.col : a.index < b.index;
        });
        for (std::size_t i = 0; i < keys.size(); ++i) order[i] = keys[i].index;
    } else {
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            const int line = compareValues(all[a][1], all[b][1]);
            return line != 0 ? line < 0 : compareValues(all[a][2], all[b][2]) < 0;
        });
    }

    // Equal rows stand in one group of equal line and column, where each is compared with
    // the rows kept before it.
    std::vector<Row> rows;
    rows.reserve(all.size());
    std::size_t group = 0;
    for (const std::size_t i : order) {
        Row& row = all[i];
        if (rows.empty() || compareValues(rows[group][1], row[1]) != 0 || compareValues(rows[group][2], row[2]) != 0) {
            group = rows.size();
        } else if (std::any_of(rows.begin() + static_cast<std::ptrdiff_t>(group), rows.end(),
                               [&](const Row& kept) { return kept == row; })) {
            continue;
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace velmor
