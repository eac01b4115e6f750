// VelmorDB's fixation-run queries and the writer of a run: the sessions, the gaze targets of
// a session, the gaze rows of one target, the gaze rows of the whole study in one pass, and a
// run with its fixation and fixation_gaze rows written in one transaction.
#include "fixation/database_fixation.h"

#include "fixation/fixation_data.h"
#include "fixation/fixation_gaze_writer.h"
#include "fixation/gaze_samples.h"
#include "platform.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <unordered_set>

namespace velmor {

namespace {

// The greatest run id written by this process. Ids are handed out strictly increasing,
// so two runs written within one millisecond (sessions without gazes go that fast)
// never share an id, whichever database they go to.
std::atomic<std::int64_t> lastRunId{0};

// A clock set back by more than this is not waited for: the id is then only kept
// clear of the ids already in the table.
constexpr std::int64_t kMaxClockWaitMs = 1000;

bool runIdTaken(sqlite::Statement& lookup, std::int64_t id) {
    lookup.bind(1, id);
    const bool taken = lookup.step();
    lookup.reset();
    return taken;
}

// The current epoch milliseconds, once it is free in fixation_run and later than the
// last id this process wrote; waits for the next millisecond otherwise.
std::int64_t nextRunId(sqlite::Statement& lookup) {
    for (;;) {
        const std::int64_t now = platform::epochMilliseconds();
        std::int64_t last = lastRunId.load();
        if (now <= last && last - now < kMaxClockWaitMs) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            continue;
        }
        if (runIdTaken(lookup, now)) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            continue;
        }
        // Claim the millisecond; another thread may have claimed it in the meantime.
        if (now > last && !lastRunId.compare_exchange_strong(last, now)) continue;
        return now;
    }
}

}  // namespace

FixationGazeWriter::FixationGazeWriter(sqlite::Connection& conn) {
    for (const std::size_t rows : {64, 8, 1}) {
        std::string sql = "INSERT INTO fixation_gaze (fixation_id, event_time) VALUES ";
        for (std::size_t r = 0; r < rows; ++r) sql += (r == 0 ? "(?1, ?" : ", (?1, ?") + std::to_string(r + 2) + ")";
        inserts_.push_back({rows, sqlite::Statement(conn, sql)});
    }
}

template <typename Time>
void FixationGazeWriter::write(const std::string& fixation_id, const std::vector<Time>& times) {
    std::size_t next = 0;
    for (Insert& insert : inserts_) {
        if (times.size() - next < insert.rows) continue;
        insert.statement.bind(1, fixation_id);
        for (; times.size() - next >= insert.rows; next += insert.rows) {
            for (std::size_t r = 0; r < insert.rows; ++r) insert.statement.bind(static_cast<int>(r + 2), times[next + r]);
            insert.statement.run();
        }
    }
}

template void FixationGazeWriter::write(const std::string&, const std::vector<std::int64_t>&);
template void FixationGazeWriter::write(const std::string&, const std::vector<Value>&);

std::int64_t insertNewFixationRun(sqlite::Connection& conn, const Value& session_id, const Value& settings) {
    sqlite::Statement lookup(conn, "SELECT 1 FROM fixation_run WHERE fixation_run_id = ?");
    sqlite::Statement insertRun(
        conn, "INSERT INTO fixation_run (fixation_run_id, session_id, date_time, filter) VALUES (?, ?, ?, ?)");
    const std::int64_t run_id = nextRunId(lookup);
    insertRun.bind(1, run_id);
    insertRun.bind(2, session_id);
    insertRun.bind(3, platform::epochMilliseconds());
    insertRun.bind(4, settings);
    insertRun.run();
    return run_id;
}

std::vector<Row> VelmorDB::getAllSessions() {
    sqlite::Statement stmt(connection(), "SELECT session_id FROM session");
    return stmt.all();
}

std::vector<Row> VelmorDB::getGazeTargetsForFixation(std::int64_t session_id) {
    sqlite::Statement stmt(connection(),
                           "SELECT DISTINCT ide_context.gaze_target FROM ide_context "
                           "JOIN gaze ON ide_context.event_time = gaze.event_time "
                           "WHERE gaze.session_id = ? AND ide_context.gaze_target != ''");
    stmt.bind(1, session_id);
    return stmt.all();
}

std::vector<Row> VelmorDB::getGazesForFixation(std::int64_t session_id, const std::string& gaze_target) {
    // Rows of equal event time (several ide_context rows of one gaze) in ide_context's storage
    // order, the order in which the study-wide pass meets them.
    sqlite::Statement stmt(connection(),
                           "SELECT gaze.event_time, gaze.x, gaze.y, gaze.system_time, "
                           "gaze.left_pupil_diameter, gaze.right_pupil_diameter, "
                           "gaze.left_validation, gaze.right_validation, "
                           "ide_context.gaze_target, ide_context.gaze_target_type, "
                           "ide_context.source_file_line, ide_context.source_file_col, "
                           "ide_context.source_token, ide_context.source_token_xpath, "
                           "ide_context.source_token_syntactic_context "
                           "FROM gaze JOIN ide_context ON ide_context.event_time = gaze.event_time "
                           "WHERE gaze.session_id = ? AND ide_context.gaze_target = ? "
                           "ORDER BY gaze.event_time, ide_context.rowid");
    stmt.bind(1, session_id);
    stmt.bind(2, gaze_target);
    return stmt.all();
}

namespace {

// Rows read as stored, without a Row of values (bench_fixation_command, 1,000,000 samples: the
// plain form costs 9.8 % more instructions; kept with the others named in commands_fixation.cpp).
//
// The readers of one value of a gaze row as gazeRowNumbers and gazeRowText convert it, for the
// storage classes that need no conversion; false for any other (a number as text, a blob, ...).
bool wholeAsStored(sqlite3_value* v, std::optional<std::int64_t>& into) {
    switch (sqlite3_value_type(v)) {
        case SQLITE_INTEGER:
            into = sqlite3_value_int64(v);
            return true;
        case SQLITE_NULL:
            into.reset();
            return true;
        default:
            return false;
    }
}

bool realAsStored(sqlite3_value* v, std::optional<double>& into) {
    switch (sqlite3_value_type(v)) {
        case SQLITE_FLOAT:
            into = sqlite3_value_double(v);
            return true;
        case SQLITE_INTEGER:
            into = static_cast<double>(sqlite3_value_int64(v));
            return true;
        case SQLITE_NULL:
            into.reset();
            return true;
        default:
            return false;
    }
}

bool textAsStored(sqlite3_value* v, std::string_view& into) {
    switch (sqlite3_value_type(v)) {
        case SQLITE_TEXT: {
            const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(v));
            into = std::string_view(text ? text : "", static_cast<std::size_t>(sqlite3_value_bytes(v)));
            return true;
        }
        case SQLITE_NULL:
            into = {};
            return true;
        default:
            return false;
    }
}

// The gaze row of the current result row, from its column `first` on, in the column order of
// getGazesForFixation; false when a value needs the conversion rules of a gaze row.
bool gazeRowAsStored(sqlite3_stmt* st, int first, GazeRowValues& out) {
    using enum gaze_row::Column;
    const auto at = [st, first](std::size_t column) { return sqlite3_column_value(st, first + static_cast<int>(column)); };
    GazeRowNumbers& n = out.numbers;
    std::optional<std::int64_t> whole;
    std::optional<double> real;
    if (!wholeAsStored(at(kEventTime), n.event_time) || !realAsStored(at(kX), n.x) || !realAsStored(at(kY), n.y))
        return false;
    if (!wholeAsStored(at(kSystemTime), whole) || !whole) return false;  // a missing system time fails
    n.system_time_milliseconds = *whole;
    if (!realAsStored(at(kLeftPupil), real)) return false;
    n.left_pupil_diameter = real.value_or(0.0);
    if (!realAsStored(at(kRightPupil), real)) return false;
    n.right_pupil_diameter = real.value_or(0.0);
    if (!wholeAsStored(at(kLeftValidation), whole)) return false;
    n.left_validation = whole.value_or(0);
    if (!wholeAsStored(at(kRightValidation), whole)) return false;
    n.right_validation = whole.value_or(0);
    return wholeAsStored(at(kSourceFileLine), n.source_file_line) &&
           wholeAsStored(at(kSourceFileCol), n.source_file_col) && textAsStored(at(kGazeTarget), out.gaze_target) &&
           textAsStored(at(kSourceToken), out.source_token) &&
           textAsStored(at(kSourceTokenXpath), out.source_token_xpath) &&
           textAsStored(at(kSourceTokenSyntacticContext), out.source_token_syntactic_context);
}

}  // namespace

void FixationRunQueries::scanGazesForFixation(const std::function<void(const FixationScanRow&)>& visit,
                                    const Progress& progress) {
    auto& conn = connection();
    // ide_context drives the join, as in getGazeTargetsForFixation and getGazesForFixation, so
    // the rows come in its storage order with no sort; each finds its gaze by the table's key.
    sqlite::Statement stmt(conn,
                           "SELECT gaze.session_id, ide_context.rowid, "
                           "gaze.event_time, gaze.x, gaze.y, gaze.system_time, "
                           "gaze.left_pupil_diameter, gaze.right_pupil_diameter, "
                           "gaze.left_validation, gaze.right_validation, "
                           "ide_context.gaze_target, NULL, "
                           "ide_context.source_file_line, ide_context.source_file_col, "
                           "ide_context.source_token, ide_context.source_token_xpath, "
                           "ide_context.source_token_syntactic_context "
                           "FROM ide_context CROSS JOIN gaze ON gaze.event_time = ide_context.event_time "
                           "WHERE ide_context.gaze_target != '' ORDER BY ide_context.rowid");
    constexpr int kFirstGazeColumn = 2;
    constexpr int kTargetColumn = kFirstGazeColumn + static_cast<int>(gaze_row::kGazeTarget);

    // Progress counts ide_context rows by their row ids, which the scan visits in order.
    std::int64_t lastRowid = 0;
    {
        sqlite::Statement last(conn, "SELECT max(rowid) FROM ide_context");
        if (last.step()) {
            if (const auto v = last.column(0); std::holds_alternative<std::int64_t>(v)) lastRowid = std::get<std::int64_t>(v);
        }
    }
    const auto total = static_cast<std::uint64_t>(std::max<std::int64_t>(lastRowid, 0));

    sqlite3_stmt* const st = stmt.handle();
    Value session;
    Value rowid;
    GazeRowValues values;
    Row row(gaze_row::kSourceTokenSyntacticContext + 1);
    std::uint64_t visited = 0;
    while (stmt.step()) {
        stmt.column(0, session);
        // The storage class is asked before any value is read, since reading a number as text
        // would change it.
        sqlite3_value* const targetValue = sqlite3_column_value(st, kTargetColumn);
        const int targetType = sqlite3_value_type(targetValue);
        const bool blob = targetType == SQLITE_BLOB;
        std::optional<std::string_view> target;
        if (targetType == SQLITE_TEXT || blob) {
            const void* bytes = blob ? sqlite3_value_blob(targetValue) : sqlite3_value_text(targetValue);
            target = std::string_view(bytes ? static_cast<const char*>(bytes) : "",
                                      static_cast<std::size_t>(sqlite3_value_bytes(targetValue)));
        }
        if (!blob && gazeRowAsStored(st, kFirstGazeColumn, values)) {
            visit(FixationScanRow{session, target, false, &values, nullptr});
        } else {
            for (std::size_t c = 0; c < row.size(); ++c) {
                // No fixation stores the target type: it stays NULL.
                if (c != gaze_row::kGazeTargetType) stmt.column(kFirstGazeColumn + static_cast<int>(c), row[c]);
            }
            // The target as read into the row, which is the text the row's conversion sees.
            if (const auto* text = std::get_if<std::string>(&row[gaze_row::kGazeTarget])) target = *text;
            visit(FixationScanRow{session, target, blob, nullptr, &row});
        }
        if (++visited % 16384 == 0) {
            stmt.column(1, rowid);
            if (const auto* at = std::get_if<std::int64_t>(&rowid)) progress.setProgress(static_cast<std::uint64_t>(*at), total);
        }
    }
    stmt.reset();
    progress.setProgress(total, total);
}

void VelmorDB::insertFixations(const std::string& session_id,
                               const std::optional<std::string>& fixation_filter_settings,
                               const std::vector<Fixation>& calculated_fixations) {
    std::vector<StoredFixation> stored;
    stored.reserve(calculated_fixations.size());
    std::unordered_set<std::int64_t> seen;  // event times already listed for the current fixation
    for (const Fixation& fixation : calculated_fixations) {
        StoredFixation s;
        s.x = fixation.x;
        s.y = fixation.y;
        s.fixation_event_time = fixation.fixation_event_time;
        s.target = fixation.target;
        s.source_file_line = fixation.source_file_line;
        s.source_file_col = fixation.source_file_col;
        s.token = fixation.token;
        s.syntactic_category = fixation.syntactic_category;
        s.xpath = fixation.xpath;
        s.left_pupil_diameter = fixation.left_pupil_diameter;
        s.right_pupil_diameter = fixation.right_pupil_diameter;
        s.duration = fixation.duration;
        seen.clear();
        for (const GazePtr& gaze : fixation.gaze_set) {
            if (gaze && gaze->event_time && seen.insert(*gaze->event_time).second)
                s.event_times.push_back(*gaze->event_time);
        }
        stored.push_back(std::move(s));
    }
    FixationRunQueries(*this).insertFixationRun(session_id, fixation_filter_settings, stored);
}

void FixationRunQueries::insertFixationRun(const std::string& session_id,
                                 const std::optional<std::string>& fixation_filter_settings,
                                 const std::vector<StoredFixation>& fixations) {
    auto& conn = connection();
    // A failure leaves nothing of the run, and keeps whatever the connection held before it.
    sqlite::Transaction transaction(conn);

    sqlite::Statement insertFixation(
        conn,
        "INSERT INTO fixation (fixation_id, fixation_run_id, fixation_start_event_time, fixation_order_number, "
        "x, y, fixation_target, source_file_line, source_file_col, token, syntactic_category, xpath, "
        "left_pupil_diameter, right_pupil_diameter, duration) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    FixationGazeWriter insertGazes(conn);

    // session_id as text: the column's integer affinity stores the number.
    const std::int64_t run_id = insertNewFixationRun(conn, Value{session_id},
                                                     fixation_filter_settings ? Value{*fixation_filter_settings} : Value{});

    std::int64_t order_number = 1;
    for (const StoredFixation& fixation : fixations) {
        const std::string fixation_id = platform::uuid4();
        insertFixation.bind(1, fixation_id);
        insertFixation.bind(2, run_id);
        insertFixation.bind(3, fixation.fixation_event_time);
        insertFixation.bind(4, order_number++);
        insertFixation.bind(5, fixation.x);
        insertFixation.bind(6, fixation.y);
        insertFixation.bind(7, fixation.target);
        insertFixation.bind(8, fixation.source_file_line);
        insertFixation.bind(9, fixation.source_file_col);
        insertFixation.bind(10, fixation.token);
        insertFixation.bind(11, fixation.syntactic_category);
        insertFixation.bind(12, fixation.xpath);
        insertFixation.bind(13, fixation.left_pupil_diameter);
        insertFixation.bind(14, fixation.right_pupil_diameter);
        insertFixation.bind(15, fixation.duration);
        insertFixation.run();

        insertGazes.write(fixation_id, fixation.event_times);
    }

    transaction.commit();
    commit();  // the run is durable once written, with any earlier work of the connection
}

}  // namespace velmor
