// VelmorDB's queries for the highlight export: the fixation runs that have fixations, and
// the distinct locations of one run's fixations on source tokens. The fixation table has no
// index on the run id, so a query per run would read the whole table once per run. Instead
// the export rows of every run are read in one pass and kept, their texts stored once.
#include "database.h"

#include <algorithm>
#include <deque>
#include <string_view>
#include <unordered_map>
#include <variant>

namespace velmor {

namespace {

constexpr std::uint32_t kNull = UINT32_MAX;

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
    // One exportable fixation row: line and column as stored, xpath and token as indexes
    // into `texts` (kNull for a NULL xpath).
    struct Entry {
        Value line;
        Value col;
        std::uint32_t xpath;
        std::uint32_t token;
    };
    // The distinct run ids, in the order of their first row.
    std::vector<Row> runIds;
    // The exportable rows of each run with a whole-number id, in the table's order.
    std::unordered_map<std::int64_t, std::vector<Entry>> runs;
    std::deque<std::string> texts;
    std::unordered_map<std::string_view, std::uint32_t> textIds;

    // What the reading was made from: it is read again when any of these no longer holds.
    std::int64_t dataVersion = 0;
    std::int64_t totalChanges = 0;
    bool reusable = true;
    sqlite::Statement dataVersionQuery;

    std::uint32_t textId(const char* text, int bytes) {
        const std::string_view view(text ? text : "", static_cast<std::size_t>(bytes));
        if (const auto it = textIds.find(view); it != textIds.end()) return it->second;
        const auto id = static_cast<std::uint32_t>(texts.size());
        texts.emplace_back(view);
        textIds.emplace(texts.back(), id);
        return id;
    }

    std::int64_t currentDataVersion() {
        dataVersionQuery.step();
        const std::int64_t version = sqlite3_column_int64(dataVersionQuery.handle(), 0);
        dataVersionQuery.reset();
        return version;
    }
};

void ExportRowsDelete::operator()(ExportRows* rows) const noexcept { delete rows; }

ExportRows& VelmorDB::exportRows() {
    auto& conn = connection();
    if (export_ && export_->reusable && export_->totalChanges == sqlite3_total_changes64(conn.handle()) &&
        export_->currentDataVersion() == export_->dataVersion)
        return *export_;
    export_.reset();

    std::unique_ptr<ExportRows, ExportRowsDelete> e(new ExportRows);
    // Read inside an open transaction, the rows may still be rolled back: use them once.
    e->reusable = conn.autocommit();
    e->dataVersionQuery = sqlite::Statement(conn, "PRAGMA data_version");
    e->dataVersion = e->currentDataVersion();
    e->totalChanges = sqlite3_total_changes64(conn.handle());

    // The tests are the plain inequalities of SQL, so NULL in either column drops the row.
    sqlite::Statement stmt(conn,
                           "SELECT fixation_run_id, syntactic_category != '' AND token != 'WHITESPACE', "
                           "xpath, source_file_line, source_file_col, token FROM fixation");
    std::unordered_map<std::int64_t, bool> seen_integer;
    std::vector<Value> seen_other;
    sqlite3_stmt* s = stmt.handle();
    while (stmt.step()) {
        Value run = stmt.column(0);
        const auto* run_id = std::get_if<std::int64_t>(&run);
        const bool first = run_id ? seen_integer.try_emplace(*run_id, true).second
                                  : std::find(seen_other.begin(), seen_other.end(), run) == seen_other.end();
        // DISTINCT leaves one NULL; other values as "=" tells them apart.
        if (first) {
            if (!run_id) seen_other.push_back(run);
            e->runIds.push_back({run});
        }
        if (!run_id || sqlite3_column_int64(s, 1) != 1) continue;
        const std::uint32_t xpath = sqlite3_column_type(s, 2) == SQLITE_NULL
                                        ? kNull
                                        : e->textId(reinterpret_cast<const char*>(sqlite3_column_text(s, 2)),
                                                    sqlite3_column_bytes(s, 2));
        const std::uint32_t token = e->textId(reinterpret_cast<const char*>(sqlite3_column_text(s, 5)),
                                              sqlite3_column_bytes(s, 5));
        e->runs[*run_id].push_back({stmt.column(3), stmt.column(4), xpath, token});
    }
    export_ = std::move(e);
    return *export_;
}

std::vector<Row> VelmorDB::getFixationRunIds() { return exportRows().runIds; }

std::vector<Row> VelmorDB::getFixationsFromRunId(std::int64_t run_id) {
    ExportRows& e = exportRows();
    const auto found = e.runs.find(run_id);
    if (found == e.runs.end()) return {};
    const std::vector<ExportRows::Entry>& entries = found->second;

    // Stable order by line, then column.
    std::vector<std::size_t> order(entries.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    const bool whole_numbers = std::all_of(entries.begin(), entries.end(), [](const ExportRows::Entry& entry) {
        return std::holds_alternative<std::int64_t>(entry.line) && std::holds_alternative<std::int64_t>(entry.col);
    });
    if (whole_numbers) {
        // The usual case, sorted on plain keys: (line, column, position in the table's order).
        struct Key {
            std::int64_t line, col;
            std::size_t index;
        };
        std::vector<Key> keys(entries.size());
        for (std::size_t i = 0; i < entries.size(); ++i)
            keys[i] = {std::get<std::int64_t>(entries[i].line), std::get<std::int64_t>(entries[i].col), i};
        std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
            return a.line != b.line ? a.line < b.line : a.col != b.col ? a.col < b.col : a.index < b.index;
        });
        for (std::size_t i = 0; i < keys.size(); ++i) order[i] = keys[i].index;
    } else {
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            const int line = compareValues(entries[a].line, entries[b].line);
            return line != 0 ? line < 0 : compareValues(entries[a].col, entries[b].col) < 0;
        });
    }

    // Equal rows stand in one group of equal line and column, where each is compared with
    // the rows kept before it.
    std::vector<const ExportRows::Entry*> kept;
    kept.reserve(entries.size());
    std::size_t group = 0;
    for (const std::size_t i : order) {
        const ExportRows::Entry& entry = entries[i];
        if (kept.empty() || compareValues(kept[group]->line, entry.line) != 0 ||
            compareValues(kept[group]->col, entry.col) != 0) {
            group = kept.size();
        } else if (std::any_of(kept.begin() + static_cast<std::ptrdiff_t>(group), kept.end(), [&](const auto* k) {
                       return k->xpath == entry.xpath && k->token == entry.token && k->line == entry.line &&
                              k->col == entry.col;
                   })) {
            continue;
        }
        kept.push_back(&entry);
    }

    std::vector<Row> rows;
    rows.reserve(kept.size());
    for (const ExportRows::Entry* entry : kept)
        rows.push_back({entry->xpath == kNull ? Value{} : Value{e.texts[entry->xpath]}, entry->line, entry->col,
                        Value{e.texts[entry->token]}});
    return rows;
}

}  // namespace velmor
