// VelmorDB's source-mapping queries and updates. ide_context comes without an index of its
// own; the mapping queries make two the first time they run, one by file path and position
// (a file's rows in the order the passes read them) and one by event time (the updates), so
// that neither a file's selection nor a gaze's update reads the whole table.
#include "db/database.h"

#include "platform.h"

#include <map>
#include <variant>

namespace velmor {

namespace {

void makeMappingIndexes(sqlite::Connection& conn) {
    conn.exec("CREATE INDEX IF NOT EXISTS ide_context_by_file_position "
              "ON ide_context (source_file_path, source_file_line, source_file_col)");
    conn.exec("CREATE INDEX IF NOT EXISTS ide_context_by_event_time ON ide_context (event_time)");
}

// The mapping rows of `file_path` that meet `condition`. Only a line and a column that are
// whole numbers of at least 0 lead to a character of the unit text; rows of one position
// come as stored.
std::vector<Row> selectMappingRows(sqlite::Connection& conn, const std::string& file_path, std::string_view condition) {
    makeMappingIndexes(conn);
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

}  // namespace

std::vector<Row> VelmorDB::getFilesViewed() {
    sqlite::Statement stmt(connection(),
                           "SELECT gaze_target, source_file_path FROM ide_context WHERE gaze_target IS NOT '' "
                           "GROUP BY gaze_target, source_file_path ORDER BY min(rowid)");
    return stmt.all();
}

std::size_t VelmorDB::countGazesWithToken(const std::string& file_path) {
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

std::size_t VelmorDB::updateGazeWithSyntacticInfo(const MappingUpdates& pass) { return applyMappingUpdates(pass, false); }

std::size_t VelmorDB::updateGazeWithTokenInfo(const MappingUpdates& pass) { return applyMappingUpdates(pass, true); }

std::size_t VelmorDB::applyMappingUpdates(const MappingUpdates& pass, bool token) {
    auto& conn = connection();
    makeMappingIndexes(conn);
    sqlite::Statement update(conn, token ? "UPDATE ide_context SET source_token = ?, source_token_type = ? "
                                           "WHERE event_time = ?"
                                         : "UPDATE ide_context SET source_token_xpath = ?, "
                                           "source_token_syntactic_context = ? WHERE event_time = ?");
    // Each row of the pass sets every row of its event time, so only the last setting of an
    // event time stays: the earlier ones are not written, and no row is counted twice.
    std::map<Value, std::size_t> last;
    for (std::size_t i = 0; i < pass.rows.size(); ++i) {
        if (pass.rows[i].second >= pass.values.size())
            throw VelmorError("mapping update refers to a value it does not hold");
        last[pass.rows[i].first] = i;
    }

    sqlite::Transaction transaction(conn);
    std::size_t written = 0;
    for (std::size_t i = 0; i < pass.rows.size(); ++i) {
        const auto& [event, value] = pass.rows[i];
        if (last[event] != i) continue;
        update.bind(1, pass.values[value].first);
        update.bind(2, pass.values[value].second);
        bindValue(update, 3, event);
        update.run();
        written += static_cast<std::size_t>(sqlite3_changes64(conn.handle()));
    }
    transaction.commit();
    return written;
}

}  // namespace velmor
