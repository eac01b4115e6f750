// VelmorDB's queries for the highlight export: the fixation runs that have fixations,
// and the distinct locations of one run's fixations on source tokens.
#include "database.h"

#include <algorithm>
#include <variant>

namespace velmor {

namespace {

// The order ORDER BY gives values of different storage classes: NULL, then numbers
// (integers and reals compared by value), then text.
int compareValues(const Value& a, const Value& b) {
    const auto rank = [](const Value& v) { return std::holds_alternative<std::monostate>(v) ? 0
                                                 : std::holds_alternative<std::string>(v) ? 2
                                                                                           : 1; };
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

std::vector<Row> VelmorDB::getFixationRunIds() {
    sqlite::Statement stmt(connection(), "SELECT DISTINCT fixation_run_id FROM fixation");
    return stmt.all();
}

std::vector<Row> VelmorDB::getFixationsFromRunId(std::int64_t run_id) {
    // The rows come through the index fixation_by_run; the inequalities also drop NULLs.
    // DISTINCT and ORDER BY are done here: SQLite would build two temporary b-trees of these
    // wide rows (in temporary files), which costs several times more than reading them.
    // Rows of equal line and column keep the order of the fixations.
    sqlite::Statement stmt(connection(),
                           "SELECT xpath, source_file_line, source_file_col, token FROM fixation "
                           "WHERE fixation_run_id = ? AND syntactic_category != '' AND token != 'WHITESPACE'");
    stmt.bind(1, run_id);
    std::vector<Row> all = stmt.all();

    // Stable order by line, then column; equal rows then stand in one group of equal line
    // and column, where each is compared with the rows kept before it.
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
    std::vector<Row> rows;
    rows.reserve(all.size());
    std::size_t group = 0;  // first kept row of the current line and column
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
