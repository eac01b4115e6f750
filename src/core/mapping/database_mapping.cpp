// VelmorDB's source-mapping queries and updates. ide_context has no index on the file path
// or the event time, so a query per file, or an update per gaze by event time, would scan
// the whole table each time. Instead the mapping rows of every file are read in one pass
// and kept, with the event time and rowid of every row; each pass's updates then go to
// their rows by rowid, through one set-based statement.
#include "db/database.h"

#include "platform.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <unordered_map>
#include <unordered_set>

namespace velmor {

namespace {

constexpr std::uint32_t kNone = UINT32_MAX;

enum : std::uint8_t {
    kPositioned = 1,     // line and column are whole numbers of at least 0
    kTokenNull = 2,      // source_token is NULL
    kTokenWritten = 4,   // given a token through this connection
    kIntegerEvent = 8,   // event_time is an integer (in `event`)
    kOtherEvent = 16,    // event_time is a real, text or blob (in MappingRows::otherEvents)
};

struct MappingRow {
    std::int64_t rowid = 0;
    std::int64_t event = 0;
    std::int64_t line = 0;
    std::int64_t col = 0;
    std::uint32_t context = kNone;  // index into MappingRows::contexts; kNone for NULL
    std::uint8_t flags = 0;
};

// An event time that is not an integer, as a key that is equal exactly when SQL's "=" is.
std::string otherEventKey(const Value& value) {
    if (const auto* real = std::get_if<double>(&value)) {
        char bytes[sizeof(double)];
        std::memcpy(bytes, real, sizeof bytes);
        return "r" + std::string(bytes, sizeof bytes);
    }
    if (const auto* text = std::get_if<std::string>(&value)) return "t" + *text;
    return {};
}

std::string columnText(sqlite3_stmt* stmt, int column) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
    return text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, column))) : std::string();
}

enum class Selection { Syntactic, SyntacticOverwrite, Source, SourceOverwrite };

}  // namespace

struct MappingRows {
    std::vector<MappingRow> rows;  // every ide_context row, in rowid order
    std::unordered_map<std::string, std::uint32_t> pathIds;
    // The positioned rows of each path, ordered by line, then column, then rowid.
    std::vector<std::vector<std::uint32_t>> rowsOfPath;
    std::vector<std::string> contexts;
    std::unordered_map<std::string, std::uint32_t> contextIds;
    // Rows by event time: the rows of integer event times, sorted by it; the others by key.
    std::vector<std::uint32_t> byEvent;
    std::map<std::string, std::vector<std::uint32_t>> byOtherEvent;
    std::unordered_map<std::uint32_t, Value> otherEvents;
    // Distinct (gaze_target, source_file_path) pairs of the rows whose target IS NOT '', in
    // the order their first row comes.
    std::vector<Row> filesViewed;

    // Whether the reading still holds; it is read again when it does not.
    sqlite::ReadingStamp stamp;

    sqlite::Statement insertPass;
    sqlite::Statement updateSyntactic;
    sqlite::Statement updateToken;
    sqlite::Statement clearPass;

    std::uint32_t contextId(std::string text) {
        const auto [it, added] = contextIds.try_emplace(std::move(text), static_cast<std::uint32_t>(contexts.size()));
        if (added) contexts.push_back(it->first);
        return it->second;
    }

    // Calls `f` with every row whose event time equals `event` in SQL's sense (NULL equals nothing).
    template <typename F>
    void forEachRowOfEvent(const Value& event, F&& f) const {
        if (const auto* integer = std::get_if<std::int64_t>(&event)) {
            auto it = std::lower_bound(byEvent.begin(), byEvent.end(), *integer,
                                       [&](std::uint32_t row, std::int64_t value) { return rows[row].event < value; });
            for (; it != byEvent.end() && rows[*it].event == *integer; ++it) f(*it);
        } else if (!sqlite::isNull(event)) {
            const auto it = byOtherEvent.find(otherEventKey(event));
            if (it != byOtherEvent.end())
                for (const std::uint32_t row : it->second) f(row);
        }
    }

    Value eventOf(std::uint32_t index) const {
        const MappingRow& row = rows[index];
        if (row.flags & kIntegerEvent) return row.event;
        if (row.flags & kOtherEvent) return otherEvents.at(index);
        return {};
    }
};

namespace {

std::unique_ptr<MappingRows, MappingRowsDelete> readMappingRows(sqlite::Connection& conn) {
    std::unique_ptr<MappingRows, MappingRowsDelete> m(new MappingRows);
    m->stamp = sqlite::ReadingStamp(conn);

    // Column 3 says whether line and column are whole numbers of at least 0: only such a
    // position leads to a character of the unit text.
    sqlite::Statement read(conn,
                           "SELECT rowid, event_time, source_file_path, typeof(source_file_line) = 'integer' AND "
                           "typeof(source_file_col) = 'integer' AND source_file_line >= 0 AND source_file_col >= 0, "
                           "source_file_line, source_file_col, source_token_syntactic_context, source_token IS NULL, "
                           "gaze_target, gaze_target IS NOT '' FROM ide_context");
    sqlite3_stmt* st = read.handle();
    std::string lastPath;
    std::uint32_t lastPathId = kNone;
    std::unordered_set<std::string> pairs;
    std::string lastPair;
    std::string pair;
    while (read.step()) {
        const auto index = static_cast<std::uint32_t>(m->rows.size());
        // The storage classes, taken before any value is read as text (which may convert it).
        const int eventType = sqlite3_column_type(st, 1);
        const int pathType = sqlite3_column_type(st, 2);
        const int contextType = sqlite3_column_type(st, 6);
        const int targetType = sqlite3_column_type(st, 8);
        MappingRow row;
        row.rowid = sqlite3_column_int64(st, 0);
        switch (eventType) {
            case SQLITE_NULL: break;
            case SQLITE_INTEGER:
                row.event = sqlite3_column_int64(st, 1);
                row.flags |= kIntegerEvent;
                m->byEvent.push_back(index);
                break;
            default: {
                Value event = eventType == SQLITE_FLOAT ? Value(sqlite3_column_double(st, 1)) : Value(columnText(st, 1));
                row.flags |= kOtherEvent;
                m->byOtherEvent[otherEventKey(event)].push_back(index);
                m->otherEvents.emplace(index, std::move(event));
            }
        }
        if (contextType != SQLITE_NULL) row.context = m->contextId(columnText(st, 6));
        if (sqlite3_column_int(st, 7) != 0) row.flags |= kTokenNull;

        const auto* path = reinterpret_cast<const char*>(sqlite3_column_text(st, 2));
        const auto pathLength = static_cast<std::size_t>(sqlite3_column_bytes(st, 2));
        if (sqlite3_column_int(st, 9) != 0) {
            // The pair as a key that tells NULL from text (rows of one file mostly come in runs).
            const auto* target = reinterpret_cast<const char*>(sqlite3_column_text(st, 8));
            pair.assign(targetType == SQLITE_NULL ? "n" : "t");
            if (target) pair.append(target, static_cast<std::size_t>(sqlite3_column_bytes(st, 8)));
            pair += '\0';
            pair += pathType == SQLITE_NULL ? 'n' : 't';
            if (path) pair.append(path, pathLength);
            if (pair != lastPair) {
                if (pairs.insert(pair).second) {
                    Row viewed(2);
                    if (targetType != SQLITE_NULL) viewed[0] = std::string(target ? target : "");
                    if (pathType != SQLITE_NULL) viewed[1] = std::string(path ? path : "", pathLength);
                    m->filesViewed.push_back(std::move(viewed));
                }
                lastPair.swap(pair);
            }
        }

        if (sqlite3_column_int(st, 3) != 0 && pathType == SQLITE_TEXT) {
            row.flags |= kPositioned;
            row.line = sqlite3_column_int64(st, 4);
            row.col = sqlite3_column_int64(st, 5);
            if (lastPathId == kNone || lastPath.compare(0, std::string::npos, path, pathLength) != 0) {
                lastPath.assign(path, pathLength);
                const auto [it, added] = m->pathIds.try_emplace(lastPath, static_cast<std::uint32_t>(m->rowsOfPath.size()));
                if (added) m->rowsOfPath.emplace_back();
                lastPathId = it->second;
            }
            m->rowsOfPath[lastPathId].push_back(index);
        }
        m->rows.push_back(row);
    }

    // The import writes rows in event-time order, so this is mostly sorted already.
    const auto earlierEvent = [&](std::uint32_t a, std::uint32_t b) {
        return m->rows[a].event != m->rows[b].event ? m->rows[a].event < m->rows[b].event : a < b;
    };
    if (!std::is_sorted(m->byEvent.begin(), m->byEvent.end(), earlierEvent))
        std::sort(m->byEvent.begin(), m->byEvent.end(), earlierEvent);
    for (auto& indices : m->rowsOfPath) {
        std::stable_sort(indices.begin(), indices.end(), [&](std::uint32_t a, std::uint32_t b) {
            const MappingRow& x = m->rows[a];
            const MappingRow& y = m->rows[b];
            return x.line != y.line ? x.line < y.line : x.col < y.col;
        });
    }

    // One pass's updates are staged here and written by rowid in one statement.
    conn.exec("CREATE TEMP TABLE IF NOT EXISTS velmor_mapping_pass (rid INTEGER PRIMARY KEY, first, second)");
    m->insertPass = sqlite::Statement(conn, "INSERT INTO velmor_mapping_pass (rid, first, second) VALUES (?, ?, ?)");
    // Written as a lookup of the staged rowids: with "UPDATE ... FROM", SQLite may choose to
    // scan ide_context and look each row up in the staged rows instead.
    m->updateSyntactic = sqlite::Statement(
        conn,
        "UPDATE ide_context SET (source_token_xpath, source_token_syntactic_context) = "
        "(SELECT first, second FROM velmor_mapping_pass WHERE rid = ide_context.rowid) "
        "WHERE rowid IN (SELECT rid FROM velmor_mapping_pass)");
    m->updateToken = sqlite::Statement(
        conn,
        "UPDATE ide_context SET (source_token, source_token_type) = "
        "(SELECT first, second FROM velmor_mapping_pass WHERE rid = ide_context.rowid) "
        "WHERE rowid IN (SELECT rid FROM velmor_mapping_pass)");
    m->clearPass = sqlite::Statement(conn, "DELETE FROM velmor_mapping_pass");
    m->stamp.includeChangesSoFar();
    return m;
}

std::vector<Row> selectRows(MappingRows& m, const std::string& file_path, Selection selection) {
    std::vector<Row> out;
    const auto it = m.pathIds.find(file_path);
    if (it == m.pathIds.end()) return out;
    for (const std::uint32_t index : m.rowsOfPath[it->second]) {
        const MappingRow& row = m.rows[index];
        const bool hasContext = row.context != kNone;
        switch (selection) {
            case Selection::Syntactic:
                if (hasContext) continue;
                break;
            case Selection::Source:
                if (!hasContext || !(row.flags & kTokenNull)) continue;
                break;
            case Selection::SyntacticOverwrite:
            case Selection::SourceOverwrite:
                break;
        }
        Row values;
        values.reserve(4);
        values.push_back(m.eventOf(index));
        values.emplace_back(row.line);
        values.emplace_back(row.col);
        if (hasContext)
            values.emplace_back(m.contexts[row.context]);
        else
            values.emplace_back();
        out.push_back(std::move(values));
    }
    return out;
}

}  // namespace

void MappingRowsDelete::operator()(MappingRows* rows) const noexcept { delete rows; }

MappingRows& VelmorDB::mappingRows() {
    auto& conn = connection();
    if (mapping_ && mapping_->stamp.holds()) return *mapping_;
    mapping_.reset();
    mapping_ = readMappingRows(conn);
    return *mapping_;
}

std::vector<Row> VelmorDB::getFilesViewed() { return mappingRows().filesViewed; }

std::vector<Row> VelmorDB::getGazesForSyntacticMapping(const std::string& file_path) {
    return selectRows(mappingRows(), file_path, Selection::Syntactic);
}

std::vector<Row> VelmorDB::getGazesForSyntacticMappingOverwrite(const std::string& file_path) {
    return selectRows(mappingRows(), file_path, Selection::SyntacticOverwrite);
}

std::vector<Row> VelmorDB::getGazesForSourceMapping(const std::string& file_path) {
    return selectRows(mappingRows(), file_path, Selection::Source);
}

std::vector<Row> VelmorDB::getGazesForSourceMappingOverwrite(const std::string& file_path) {
    return selectRows(mappingRows(), file_path, Selection::SourceOverwrite);
}

std::size_t VelmorDB::updateGazeWithSyntacticInfo(const MappingUpdates& pass) { return applyMappingUpdates(pass, false); }

std::size_t VelmorDB::updateGazeWithTokenInfo(const MappingUpdates& pass) { return applyMappingUpdates(pass, true); }

std::size_t VelmorDB::applyMappingUpdates(const MappingUpdates& pass, bool token) {
    MappingRows& m = mappingRows();

    // Each row of the pass sets every row of its event time; the last setting of a row wins.
    std::unordered_map<std::uint32_t, std::size_t> last;
    last.reserve(pass.rows.size());
    for (const auto& [event, value] : pass.rows) {
        if (value >= pass.values.size()) throw VelmorError("mapping update refers to a value it does not hold");
        m.forEachRowOfEvent(event, [&](std::uint32_t index) { last[index] = value; });
    }
    std::vector<std::pair<std::uint32_t, std::size_t>> targets(last.begin(), last.end());
    std::sort(targets.begin(), targets.end());

    sqlite::Transaction transaction(db);
    for (const auto& [index, value] : targets) {
        m.insertPass.bind(1, m.rows[index].rowid);
        m.insertPass.bind(2, pass.values[value].first);
        m.insertPass.bind(3, pass.values[value].second);
        m.insertPass.run();
    }
    if (!targets.empty()) {
        (token ? m.updateToken : m.updateSyntactic).run();
        m.clearPass.run();
    }
    transaction.commit();

    std::size_t newlyWritten = 0;
    for (const auto& [index, value] : targets) {
        MappingRow& row = m.rows[index];
        if (token) {
            if (!(row.flags & kTokenWritten)) ++newlyWritten;
            row.flags |= kTokenWritten;
            if (pass.values[value].first)
                row.flags &= static_cast<std::uint8_t>(~kTokenNull);
            else
                row.flags |= kTokenNull;
        } else {
            const auto& context = pass.values[value].second;
            row.context = context ? m.contextId(*context) : kNone;
        }
    }
    m.stamp.includeChangesSoFar();
    // Inside a transaction that is not ours, a later rollback could undo these rows.
    if (!transaction.ownsTransaction()) m.stamp.forbidReuse();
    return token ? newlyWritten : targets.size();
}

}  // namespace velmor
