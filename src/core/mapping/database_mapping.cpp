// VelmorDB's source-mapping queries and updates. ide_context comes without an index of its
// own; the mapping queries make two the first time they run, one by file path and position
// (a file's rows in the order the passes read them) and one by event time (the rows each
// update reaches), so that neither a file's selection nor a gaze's update reads the whole
// table. Both pay on a fresh database's first run already (see bench_tokens).
//
// A pass's updates, inside its one transaction: the last setting of each event time is kept,
// the rows of every event time are looked up once through the event-time index (event times
// in ascending order, so the index is read front to back), and the rows are then written by
// rowid in the order the table stores them, each page of the table reached once. Nothing is
// kept on the connection from one call to the next: the statements are prepared per pass, and
// the page cache size the pass sets is given back at its end.
#include "mapping/database_mapping.h"

#include "platform.h"

#include <algorithm>
#include <numeric>
#include <variant>

namespace velmor {

namespace {

void makeMappingIndexes(sqlite::Connection& conn) {
    conn.exec("CREATE INDEX IF NOT EXISTS ide_context_by_file_position "
              "ON ide_context (source_file_path, source_file_line, source_file_col)");
    conn.exec("CREATE INDEX IF NOT EXISTS ide_context_by_event_time ON ide_context (event_time)");
}

// The connection's page cache, set for one pass and given back at its end.
class PassCache {
public:
    // Room for `pages` pages (at least SQLite's default), up to `limitKib` KiB.
    PassCache(sqlite::Connection& conn, std::size_t pages, std::int64_t limitKib) : conn_(conn) {
        sqlite::Statement size(conn, "PRAGMA cache_size");
        previous_ = size.step() ? sqlite3_column_int64(size.handle(), 0) : -2000;
        size.reset();
        sqlite::Statement pageSize(conn, "PRAGMA page_size");
        const std::int64_t bytes = pageSize.step() ? sqlite3_column_int64(pageSize.handle(), 0) : 4096;
        const std::int64_t wanted = std::min<std::int64_t>(static_cast<std::int64_t>(pages) * bytes / 1024, limitKib);
        const std::int64_t current = previous_ < 0 ? -previous_ : previous_ * bytes / 1024;
        if (wanted > current) {
            set(-wanted);
            changed_ = true;
        }
    }
    ~PassCache() {
        if (!changed_) return;
        try {
            set(previous_);
        } catch (...) {
        }
    }
    PassCache(const PassCache&) = delete;
    PassCache& operator=(const PassCache&) = delete;

private:
    void set(std::int64_t value) {
        const std::string sql = "PRAGMA cache_size = " + std::to_string(value);
        conn_.exec(sql.c_str());
    }
    sqlite::Connection& conn_;
    std::int64_t previous_ = -2000;
    bool changed_ = false;
};

// The page cache a pass may use, in KiB: the table's pages its selection reads in the order of
// positions are read from the file once, and those its updates write stay in it until the
// commit instead of being spilled to the file half-way.
constexpr std::int64_t kPassCacheLimitKib = 64 * 1024;

// The mapping rows of `file_path` that meet `condition`. Only a line and a column that are
// whole numbers of at least 0 lead to a character of the unit text; rows of one position
// come as stored.
std::vector<Row> selectMappingRows(sqlite::Connection& conn, const std::string& file_path, std::string_view condition) {
    makeMappingIndexes(conn);
    PassCache cache(conn, std::size_t{1} << 24, kPassCacheLimitKib);
    std::string sql =
        "SELECT event_time, source_file_line, source_file_col, source_token_syntactic_context FROM ide_context "
        "WHERE source_file_path = ? AND typeof(source_file_line) = 'integer' AND typeof(source_file_col) = 'integer' "
        "AND source_file_line >= 0 AND source_file_col >= 0";
    sql += condition;
    sql += " ORDER BY source_file_line, source_file_col, rowid";
    sqlite::Statement stmt(conn, sql);
    stmt.bind(1, file_path);
    return stmt.all();
}

void bindValue(sqlite::Statement& stmt, int index, const Value& value) {
    std::visit(
        [&](const auto& v) {
            if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::monostate>)
                stmt.bindNull(index);
            else
                stmt.bind(index, v);
        },
        value);
}

void bindBorrowed(sqlite::Statement& stmt, int index, const std::optional<std::string>& value) {
    if (value)
        stmt.bindBorrowed(index, *value);
    else
        stmt.bindNull(index);
}

// Event times in SQL's order of the index (NULL, numbers, texts); integers compared directly.
bool eventBefore(const Value& a, const Value& b) {
    const auto* x = std::get_if<std::int64_t>(&a);
    const auto* y = std::get_if<std::int64_t>(&b);
    if (x != nullptr && y != nullptr) return *x < *y;
    return a < b;
}

bool sameEvent(const Value& a, const Value& b) {
    const auto* x = std::get_if<std::int64_t>(&a);
    const auto* y = std::get_if<std::int64_t>(&b);
    if (x != nullptr && y != nullptr) return *x == *y;
    return a == b;
}


}  // namespace

std::vector<Row> VelmorDB::getFilesViewed() {
    sqlite::Statement stmt(connection(),
                           "SELECT gaze_target, source_file_path FROM ide_context WHERE gaze_target IS NOT '' "
                           "GROUP BY gaze_target, source_file_path ORDER BY min(rowid)");
    return stmt.all();
}

std::size_t MappingQueries::countGazesWithToken(const std::string& file_path) {
    makeMappingIndexes(connection());
    sqlite::Statement stmt(connection(),
                           "SELECT COUNT(*) FROM ide_context WHERE source_file_path = ? "
                           "AND typeof(source_file_line) = 'integer' AND typeof(source_file_col) = 'integer' "
                           "AND source_file_line >= 0 AND source_file_col >= 0 AND source_token IS NOT NULL");
    stmt.bind(1, file_path);
    const std::vector<Row> rows = stmt.all();
    const auto* n = rows.empty() ? nullptr : std::get_if<std::int64_t>(&rows.front().at(0));
    return n ? static_cast<std::size_t>(*n) : 0;
}

std::vector<Row> VelmorDB::getGazesForSyntacticMapping(const std::string& file_path) {
    return selectMappingRows(connection(), file_path, " AND source_token_syntactic_context IS NULL");
}

std::vector<Row> VelmorDB::getGazesForSyntacticMappingOverwrite(const std::string& file_path) {
    return selectMappingRows(connection(), file_path, "");
}

std::vector<Row> VelmorDB::getGazesForSourceMapping(const std::string& file_path) {
    return selectMappingRows(connection(), file_path,
                             " AND source_token_syntactic_context IS NOT NULL AND source_token IS NULL");
}

std::vector<Row> VelmorDB::getGazesForSourceMappingOverwrite(const std::string& file_path) {
    return selectMappingRows(connection(), file_path, "");
}

std::size_t VelmorDB::updateGazeWithSyntacticInfo(const MappingUpdates& pass) {
    return MappingQueries(*this).applyMappingUpdates(pass, false);
}

std::size_t VelmorDB::updateGazeWithTokenInfo(const MappingUpdates& pass) {
    return MappingQueries(*this).applyMappingUpdates(pass, true);
}

std::size_t MappingQueries::applyMappingUpdates(const MappingUpdates& pass, bool token) {
    auto& conn = connection();
    for (const auto& [event, value] : pass.rows)
        if (value >= pass.values.size()) throw VelmorError("mapping update refers to a value it does not hold");
    if (pass.rows.empty()) {
        // Nothing to write; the unit of work is still begun and committed, as for any pass.
        sqlite::Transaction transaction(conn);
        transaction.commit();
        return 0;
    }
    makeMappingIndexes(conn);

    // Each row of the pass sets every row of its event time, so only the last setting of an
    // event time stays: the rows of the pass ordered by event time, the last of each kept.
    std::vector<std::size_t> order(pass.rows.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return eventBefore(pass.rows[a].first, pass.rows[b].first); });
    std::vector<std::size_t> lastOfEvent;  // indices into pass.rows, by event time
    lastOfEvent.reserve(order.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (i + 1 < order.size() && sameEvent(pass.rows[order[i]].first, pass.rows[order[i + 1]].first)) continue;
        lastOfEvent.push_back(order[i]);
    }
    order = {};

    PassCache cache(conn, lastOfEvent.size(), kPassCacheLimitKib);
    sqlite::Transaction transaction(conn);

    // The rows each event time reaches (through the event-time index, front to back), with
    // the value each gets. A run of consecutive whole-number event times is read as one range
    // of the index; of its rows only those whose event time is a whole number are taken (a
    // real inside the range equals none of them, and a text sorts after every number).
    std::vector<std::pair<std::int64_t, std::uint32_t>> targets;  // rowid, index into pass.values
    targets.reserve(lastOfEvent.size());
    {
        sqlite::Statement rowsOfEvent(conn, "SELECT rowid FROM ide_context WHERE event_time = ?");
        sqlite::Statement rowsOfEvents(conn,
                                       "SELECT rowid, event_time FROM ide_context WHERE event_time >= ? AND event_time <= ?");
        for (std::size_t i = 0; i < lastOfEvent.size();) {
            const Value& event = pass.rows[lastOfEvent[i]].first;
            const auto* first = std::get_if<std::int64_t>(&event);
            if (first == nullptr) {
                bindValue(rowsOfEvent, 1, event);
                while (rowsOfEvent.step())
                    targets.emplace_back(sqlite3_column_int64(rowsOfEvent.handle(), 0),
                                         static_cast<std::uint32_t>(pass.rows[lastOfEvent[i]].second));
                rowsOfEvent.reset();
                ++i;
                continue;
            }
            std::size_t end = i + 1;  // one past the run of consecutive event times
            while (end < lastOfEvent.size()) {
                const auto* next = std::get_if<std::int64_t>(&pass.rows[lastOfEvent[end]].first);
                if (next == nullptr || *next <= *first || static_cast<std::uint64_t>(*next) - static_cast<std::uint64_t>(*first) != end - i)
                    break;
                ++end;
            }
            rowsOfEvents.bind(1, *first);
            rowsOfEvents.bind(2, std::get<std::int64_t>(pass.rows[lastOfEvent[end - 1]].first));
            sqlite3_stmt* st = rowsOfEvents.handle();
            while (rowsOfEvents.step()) {
                if (sqlite3_column_type(st, 1) != SQLITE_INTEGER) continue;
                const std::int64_t at = sqlite3_column_int64(st, 1) - *first;
                targets.emplace_back(sqlite3_column_int64(st, 0),
                                     static_cast<std::uint32_t>(pass.rows[lastOfEvent[i + static_cast<std::size_t>(at)]].second));
            }
            rowsOfEvents.reset();
            i = end;
        }
    }
    lastOfEvent = {};
    std::sort(targets.begin(), targets.end());

    // Written in storage order; a run of consecutive rowids that get the same values is one
    // statement over that range of the table.
    sqlite::Statement update(conn, token ? "UPDATE ide_context SET source_token = ?, source_token_type = ? "
                                           "WHERE rowid >= ? AND rowid <= ?"
                                         : "UPDATE ide_context SET source_token_xpath = ?, "
                                           "source_token_syntactic_context = ? WHERE rowid >= ? AND rowid <= ?");
    for (std::size_t i = 0; i < targets.size();) {
        const auto [rowid, value] = targets[i];
        std::size_t end = i + 1;
        while (end < targets.size() && targets[end].second == value &&
               targets[end].first > rowid &&
               static_cast<std::uint64_t>(targets[end].first) - static_cast<std::uint64_t>(rowid) == end - i)
            ++end;
        bindBorrowed(update, 1, pass.values[value].first);
        bindBorrowed(update, 2, pass.values[value].second);
        update.bind(3, rowid);
        update.bind(4, targets[end - 1].first);
        update.run();
        i = end;
    }
    transaction.commit();
    return targets.size();
}

}  // namespace velmor
