// The data-quality report's queries: the sessions, every gaze row in event-time
// order, the event times on source files, and the calibration points and samples. Nothing is
// written; a value that does not convert is read as the report counts it, never refused.
#include "measures/database_quality.h"

#include "db/text_values.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace velmor {

namespace {

using sqlite::wholeNumber;

// A key that refers to a session or a calibration: only a stored integer can equal one.
std::optional<std::int64_t> wholeNumberIfInteger(sqlite3_value* v) {
    if (sqlite3_value_type(v) == SQLITE_INTEGER) return sqlite3_value_int64(v);
    return std::nullopt;
}

// A number as the fixation filters read a coordinate: the stored real or integer; a text
// holding a decimal number or a form of not-a-number or infinity; any other text (or a blob)
// is not-a-number. NULL is absent.
std::optional<double> realNumber(sqlite3_value* v) {
    switch (sqlite3_value_type(v)) {
        case SQLITE_NULL:
            return std::nullopt;
        case SQLITE_INTEGER:
            return static_cast<double>(sqlite3_value_int64(v));
        case SQLITE_FLOAT:
            return sqlite3_value_double(v);
        case SQLITE_TEXT: {
            const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(v));
            const std::string_view view(text ? text : "", static_cast<std::size_t>(sqlite3_value_bytes(v)));
            if (auto parsed = values::parseReal(view)) return parsed;
            return std::numeric_limits<double>::quiet_NaN();
        }
        default:
            return std::numeric_limits<double>::quiet_NaN();
    }
}

// A text as stored (a blob's bytes); a number in its SQLite text form. NULL is absent.
std::optional<std::string> textValue(sqlite3_value* v) {
    if (sqlite3_value_type(v) == SQLITE_NULL) return std::nullopt;
    const bool blob = sqlite3_value_type(v) == SQLITE_BLOB;
    const void* bytes = blob ? sqlite3_value_blob(v) : sqlite3_value_text(v);
    return std::string(bytes ? static_cast<const char*>(bytes) : "", static_cast<std::size_t>(sqlite3_value_bytes(v)));
}

std::int64_t tableMaxRowid(sqlite::Connection& conn, const char* table) {
    sqlite::Statement last(conn, std::string("SELECT max(rowid) FROM ") + table);
    if (last.step()) {
        if (const auto v = last.column(0); std::holds_alternative<std::int64_t>(v)) return std::get<std::int64_t>(v);
    }
    return 0;
}

constexpr std::uint64_t kProgressEvery = 16384;

}  // namespace

std::vector<Row> QualityQueries::getSessionsForQuality() {
    sqlite::Statement stmt(connection(), "SELECT session_id, participant_id FROM session ORDER BY session_id");
    return stmt.all();
}

void QualityQueries::scanGazesForQuality(const std::function<void(const QualityGazeRow&)>& visit,
                                   const Progress& progress) {
    auto& conn = connection();
    // event_time is the table's row key, so the order costs no sort.
    sqlite::Statement stmt(conn,
                           "SELECT event_time, session_id, system_time, x, y, left_validation, right_validation, "
                           "calibration_id FROM gaze ORDER BY event_time");
    // Progress is the share of the event-time range passed. Each end is a query of its own: one
    // with both min() and max() would read the whole table.
    const auto end = [&conn](const char* sql) {
        sqlite::Statement query(conn, sql);
        const Value v = query.step() ? query.column(0) : Value();
        return std::holds_alternative<std::int64_t>(v) ? std::get<std::int64_t>(v) : 0;
    };
    const std::int64_t first = end("SELECT min(event_time) FROM gaze");
    const std::int64_t last = std::max(first, end("SELECT max(event_time) FROM gaze"));
    const auto total = static_cast<std::uint64_t>(last) - static_cast<std::uint64_t>(first);

    sqlite3_stmt* const st = stmt.handle();
    QualityGazeRow row;
    std::uint64_t visited = 0;
    while (stmt.step()) {
        const auto at = [st](int column) { return sqlite3_column_value(st, column); };
        row.event_time = sqlite3_column_int64(st, 0);
        row.session_id = wholeNumberIfInteger(at(1));
        row.system_time = wholeNumber(at(2));
        row.x = realNumber(at(3));
        row.y = realNumber(at(4));
        row.left_validation = wholeNumber(at(5)).value_or(0);
        row.right_validation = wholeNumber(at(6)).value_or(0);
        row.calibration_id = wholeNumberIfInteger(at(7));
        visit(row);
        if (++visited % kProgressEvery == 0)
            progress.setProgress(static_cast<std::uint64_t>(row.event_time) - static_cast<std::uint64_t>(first), total);
    }
    stmt.reset();
    progress.setProgress(total, total);
}

std::vector<CodeGaze> QualityQueries::getCodeGazesForQuality(const Progress& progress) {
    auto& conn = connection();
    const auto total = static_cast<std::uint64_t>(std::max<std::int64_t>(tableMaxRowid(conn, "ide_context"), 0));
    sqlite::Statement stmt(conn,
                           "SELECT event_time, source_token IS NOT NULL, rowid FROM ide_context "
                           "WHERE source_file_path <> ''");
    sqlite3_stmt* const st = stmt.handle();
    std::vector<CodeGaze> gazes;
    std::uint64_t visited = 0;
    while (stmt.step()) {
        if (++visited % kProgressEvery == 0)
            progress.setProgress(static_cast<std::uint64_t>(sqlite3_column_int64(st, 2)), total);
        // Only a whole number can equal a gaze's event time, which is the gaze table's row key.
        if (sqlite3_column_type(st, 0) != SQLITE_INTEGER) continue;
        gazes.push_back({sqlite3_column_int64(st, 0), sqlite3_column_int(st, 1) != 0});
    }
    stmt.reset();
    progress.setProgress(total, total);

    // The import writes a plug-in file's rows in event-time order, so the sort is seldom needed.
    const auto earlier = [](const CodeGaze& a, const CodeGaze& b) { return a.event_time < b.event_time; };
    if (!std::is_sorted(gazes.begin(), gazes.end(), earlier)) std::stable_sort(gazes.begin(), gazes.end(), earlier);
    // One entry per event time, mapped when any of its rows is.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < gazes.size(); ++i) {
        if (kept > 0 && gazes[kept - 1].event_time == gazes[i].event_time)
            gazes[kept - 1].mapped = gazes[kept - 1].mapped || gazes[i].mapped;
        else
            gazes[kept++] = gazes[i];
    }
    gazes.resize(kept);
    return gazes;
}

std::vector<QualityCalibrationPoint> QualityQueries::getCalibrationPointsForQuality() {
    sqlite::Statement stmt(connection(),
                           "SELECT calibration_id, calibration_point_id, calibration_x, calibration_y "
                           "FROM calibration_point ORDER BY rowid");
    sqlite3_stmt* const st = stmt.handle();
    std::vector<QualityCalibrationPoint> points;
    while (stmt.step()) {
        const auto at = [st](int column) { return sqlite3_column_value(st, column); };
        points.push_back({wholeNumberIfInteger(at(0)), textValue(at(1)), realNumber(at(2)), realNumber(at(3))});
    }
    stmt.reset();
    return points;
}

std::vector<QualityCalibrationSample> QualityQueries::getCalibrationSamplesForQuality() {
    sqlite::Statement stmt(connection(),
                           "SELECT calibration_point_id, left_x, left_y, left_validation, "
                           "right_x, right_y, right_validation FROM calibration_sample ORDER BY rowid");
    sqlite3_stmt* const st = stmt.handle();
    std::vector<QualityCalibrationSample> samples;
    while (stmt.step()) {
        const auto at = [st](int column) { return sqlite3_column_value(st, column); };
        samples.push_back({textValue(at(0)), realNumber(at(1)), realNumber(at(2)), realNumber(at(3)),
                           realNumber(at(4)), realNumber(at(5)), realNumber(at(6))});
    }
    stmt.reset();
    return samples;
}

}  // namespace velmor
