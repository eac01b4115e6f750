// Generate Fixation Data against the way it used to read a study: one query for the targets
// of each session and one for the rows of each session and target, each row list handed to
// the filter's identifyFixations. Both write to their own copy of the same study; every row
// they write must be the same, in the same order (ids and times aside).
#include "commands/commands.h"
#include "core/fixation_study.h"
#include "db/database.h"
#include "database_access.h"
#include "fixation/basic_fixation_filter.h"
#include "fixation/fixation_data.h"
#include "fixation/idt_fixation_filter.h"
#include "fixation/ivt_fixation_filter.h"
#include "platform.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <random>
#include <sstream>

using namespace velmor;
using namespace velmor::test;

namespace {

// The old command, step by step as it ran before the study was read in one pass.
std::vector<std::string> referenceRun(const std::string& folder, const std::string& name,
                                      const commands::FixationSettings& s) {
    std::vector<std::string> statuses;
    VelmorDB db;
    db.create(folder, name);
    for (const Row& session : db.getAllSessions()) {
        const std::int64_t session_id = std::get<std::int64_t>(session.at(0));
        std::vector<Fixation> fixations;
        std::optional<std::string> settings;
        for (const Row& target_row : db.getGazeTargetsForFixation(session_id)) {
            const auto* text = std::get_if<std::string>(&target_row.at(0));
            if (text == nullptr)
                throw VelmorError("session " + platform::intToText(session_id) + " has a gaze_target that is not text");
            const std::string target = *text;
            const std::vector<Row> rows = db.getGazesForFixation(session_id, target);
            statuses.push_back("Processing target " + target);
            std::vector<Fixation> found;
            if (s.algorithm == "BASIC")
                found = basic_fixation_filter::identifyFixations(rows, s.window_size, s.radius, s.peak);
            else if (s.algorithm == "IDT")
                found = idt_fixation_filter::identifyFixations(rows, s.dispersion, s.duration_window);
            else
                found = ivt_fixation_filter::identifyFixations(rows, s.velocity, s.duration);
            settings = commands::fixationSettingsText(s);
            fixations.insert(fixations.end(), found.begin(), found.end());
        }
        for (Fixation& f : fixations) f.calculateDatebaseFields();
        std::stable_sort(fixations.begin(), fixations.end(), [](const Fixation& a, const Fixation& b) {
            return a.fixation_event_time < b.fixation_event_time;
        });
        db.insertFixations(platform::intToText(session_id), settings, fixations);
    }
    db.close();
    return statuses;
}

// A study of several sessions reading the same files: targets interleaved in time, gazes on
// no target or on an empty one, two context rows for one gaze (on one target and on two),
// context rows stored out of event-time order, lost samples, and the tracker's NaN.
void buildStudy(const std::string& folder, const std::string& name) {
    VelmorDB db;
    db.create(folder, name);
    auto& conn = velmor::test::connectionOf(db);
    velmor::test::beginWrite(db);
    sqlite::Statement session(conn, "INSERT INTO session (session_id, participant_id) VALUES (?, 'p')");
    sqlite::Statement gaze(conn,
                           "INSERT INTO gaze (event_time, session_id, system_time, x, y, left_pupil_diameter, "
                           "right_pupil_diameter, left_validation, right_validation) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
    sqlite::Statement context(conn,
                              "INSERT INTO ide_context (event_time, gaze_target, gaze_target_type, source_file_line, "
                              "source_file_col, source_token, source_token_xpath, source_token_syntactic_context) "
                              "VALUES (?, ?, 'java', ?, ?, ?, ?, ?)");
    const char* files[] = {"Parser.java", "Lexer.java", "Main.java"};
    std::mt19937_64 rng(20240615);
    const auto uniform = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };

    struct Late {
        std::int64_t event_time;
        std::string target;
    };
    std::vector<Late> late;  // context rows written after the others
    std::int64_t event = 1000;
    for (const std::int64_t id : {31, 12, 47, 20}) {
        session.bind(1, id);
        session.run();
        double cx = 300, cy = 200;
        const char* file = files[id % 3];
        for (int i = 0; i < 700; ++i, event += 3) {
            if (uniform(40) == 0) file = files[uniform(3)];
            if (uniform(25) == 0) {
                cx = 50 + uniform(900);
                cy = 50 + uniform(600);
            }
            const double x = cx + uniform(7), y = cy + uniform(5);
            gaze.bind(1, event);
            gaze.bind(2, id);
            gaze.bind(3, event * 4);
            const int kind = uniform(40);
            if (kind == 0)
                gaze.bind(4, "NaN");
            else
                gaze.bind(4, x);
            gaze.bind(5, y);
            if (kind == 1)
                gaze.bindNull(6);
            else
                gaze.bind(6, 3.0 + uniform(10) / 10.0);
            gaze.bind(7, kind == 2 ? "nan" : "3.5");
            gaze.bind(8, kind == 3 ? 0 : 1);
            gaze.bind(9, kind == 3 || kind == 4 ? 0 : 1);
            gaze.run();

            const auto put = [&](const std::optional<std::string>& target) {
                context.bind(1, event);
                context.bind(2, target);
                context.bind(3, static_cast<std::int64_t>(y / 20));
                context.bind(4, static_cast<std::int64_t>(x / 10));
                context.bind(5, "t" + std::to_string(static_cast<int>(x / 10) % 7));
                context.bind(6, "/unit[1]/block[" + std::to_string(static_cast<int>(y / 60)) + "]");
                context.bind(7, i % 3 ? "unit->block" : "unit->block->name");
                context.run();
            };
            const int where = uniform(50);
            if (where == 0) continue;            // no context row
            if (where == 1) put(std::nullopt);   // no target
            else if (where == 2) put("");        // an empty target
            else if (where == 3) late.push_back({event, file});
            else put(file);
            if (where == 4) put(file);                     // the same gaze twice on one target
            if (where == 5) put(files[(id + 1) % 3]);      // and on another target
            if (where == 6) late.push_back({event, files[(id + 2) % 3]});
        }
    }
    session.bind(1, std::int64_t{90});  // a session without gazes
    session.run();
    std::reverse(late.begin(), late.end());
    for (const Late& l : late) {
        context.bind(1, l.event_time);
        context.bind(2, l.target);
        context.bind(3, std::int64_t{1});
        context.bind(4, std::int64_t{1});
        context.bind(5, "late");
        context.bindNull(6);
        context.bind(7, "unit");
        context.run();
    }
    db.close();
}

// Every written row that does not depend on the clock or on chance, in the order written.
std::vector<Row> writtenRows(const std::string& path) {
    VelmorDB db;
    const auto [folder, name] = platform::splitAtLastSlash(path);
    db.create(folder, name);
    std::vector<Row> rows = query(db, "SELECT 'run', session_id, filter FROM fixation_run ORDER BY fixation_run_id");
    for (auto& r : query(db,
                         "SELECT 'fixation', r.session_id, f.fixation_order_number, f.fixation_start_event_time, "
                         "f.x, typeof(f.x), f.y, f.fixation_target, f.source_file_line, f.source_file_col, f.token, "
                         "f.syntactic_category, f.xpath, f.left_pupil_diameter, f.right_pupil_diameter, f.duration "
                         "FROM fixation f JOIN fixation_run r USING (fixation_run_id) ORDER BY f.rowid"))
        rows.push_back(std::move(r));
    for (auto& r : query(db,
                         "SELECT 'gaze', r.session_id, f.fixation_order_number, g.event_time FROM fixation_gaze g "
                         "JOIN fixation f ON f.fixation_id = g.fixation_id "
                         "JOIN fixation_run r ON r.fixation_run_id = f.fixation_run_id ORDER BY g.rowid"))
        rows.push_back(std::move(r));
    db.close();
    return rows;
}

}  // namespace

namespace velmor::commands {
// Cases show their filters in test listings.
void PrintTo(const FixationSettings& s, std::ostream* os) { *os << fixationSettingsText(s); }
}  // namespace velmor::commands

namespace {

class AgainstTheQueriesPerTarget : public ::testing::TestWithParam<commands::FixationSettings> {};

TEST_P(AgainstTheQueriesPerTarget, WritesTheSameRowsInTheSameOrder) {
    TempDir dir;
    buildStudy(dir.folder(), "pristine.db3");
    std::filesystem::copy_file(dir.file("pristine.db3"), dir.file("old.db3"));
    std::filesystem::copy_file(dir.file("pristine.db3"), dir.file("new.db3"));

    QuietStdout quiet;
    const auto oldStatuses = referenceRun(dir.folder(), "old.db3", GetParam());
    std::vector<std::string> newStatuses;
    Progress progress;
    progress.status = [&newStatuses](const std::string& text) { newStatuses.push_back(text); };
    const auto result = commands::generateFixationData(dir.folder(), "new.db3", GetParam(), progress);

    EXPECT_EQ(newStatuses, oldStatuses);
    const auto expected = writtenRows(dir.file("old.db3"));
    const auto got = writtenRows(dir.file("new.db3"));
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], expected[i]) << "row " << i;

    // The study exercises what it is meant to.
    EXPECT_EQ(result.runs, 5u);
    EXPECT_GT(result.fixations, 40u);
    EXPECT_GT(oldStatuses.size(), 10u);
}

commands::FixationSettings settings(const std::string& algorithm) {
    commands::FixationSettings s;
    s.algorithm = algorithm;
    s.window_size = 3;
    s.radius = 25;
    s.peak = 15;
    s.dispersion = 30;
    s.duration_window = 4;
    s.velocity = 12;
    s.duration = 24;
    return s;
}

// The ide_context table as another program may make it: the same columns, no declared types,
// so that every value keeps the storage class it was written with.
constexpr const char* kTypelessIdeContext =
    "CREATE TABLE ide_context (event_time, time_stamp, ide_type, gaze_target, gaze_target_type, "
    "source_file_path, source_file_line, source_file_col, editor_line_height, editor_font_height, "
    "editor_line_base_x, editor_line_base_y, source_token, source_token_type, source_token_xpath, "
    "source_token_syntactic_context)";

// The old and the new command on their own fresh copies of pristine.db3 (old.db3, new.db3), with
// the error each one ended with, if any.
struct BothErrors {
    std::string old_error, new_error;
};
BothErrors runBoth(const TempDir& dir, const commands::FixationSettings& s) {
    for (const char* copy : {"old.db3", "new.db3"})
        std::filesystem::copy_file(dir.file("pristine.db3"), dir.file(copy),
                                   std::filesystem::copy_options::overwrite_existing);
    BothErrors errors;
    try {
        referenceRun(dir.folder(), "old.db3", s);
    } catch (const VelmorError& e) {
        errors.old_error = e.what();
    }
    try {
        commands::generateFixationData(dir.folder(), "new.db3", s, {});
    } catch (const VelmorError& e) {
        errors.new_error = e.what();
    }
    return errors;
}

// A study whose ide_context table was made by another program, without declared types: its
// gaze targets keep numbers and blobs as they are.
TEST(AgainstTheQueriesPerTarget, TargetsThatAreNoTextAreTakenAsBefore) {
    TempDir dir;
    {
        sqlite::Connection conn(dir.file("pristine.db3"));
        conn.exec(kTypelessIdeContext);
    }
    {
        VelmorDB db;
        db.create(dir.folder(), "pristine.db3");
        addSession(db, 1);
        addReading(db, 1, 1000, "A.java");
        // The same gazes once more under the target's bytes as a blob, and a blob of its own.
        connectionOf(db).exec("INSERT INTO ide_context (event_time, gaze_target) "
                             "SELECT event_time, CAST(gaze_target AS BLOB) FROM ide_context WHERE event_time < 1040");
        connectionOf(db).exec("INSERT INTO ide_context (event_time, gaze_target) SELECT event_time, X'422E6A617661' "
                             "FROM ide_context WHERE event_time BETWEEN 1050 AND 1060");
        addSession(db, 2);
        addReading(db, 2, 2000, "A.java");
        connectionOf(db).exec("UPDATE ide_context SET gaze_target = 7 WHERE event_time = 2070");
        db.close();
    }
    QuietStdout quiet;
    const auto [oldError, newError] = runBoth(dir, settings("IDT"));
    EXPECT_EQ(oldError, "session 2 has a gaze_target that is not text");
    EXPECT_EQ(newError, oldError);
    const auto expected = writtenRows(dir.file("old.db3"));
    EXPECT_EQ(writtenRows(dir.file("new.db3")), expected);
    EXPECT_GT(expected.size(), 10u) << "session 1 has its run";
}

// A study made by another program, without declared types: some values are stored in another
// class than the usual one (numbers as text, blank text, reals in whole-number columns, numbers
// in text columns), next to rows whose values need no conversion; one value is no number at all.
TEST(AgainstTheQueriesPerTarget, ValuesInOtherStorageClassesConvertAsBefore) {
    TempDir dir;
    {
        sqlite::Connection conn(dir.file("pristine.db3"));
        conn.exec("CREATE TABLE gaze (event_time INTEGER PRIMARY KEY, session_id, calibration_id, participant_id, "
                  "tracker_time, system_time, x, y, left_x, left_y, left_pupil_diameter, left_validation, right_x, "
                  "right_y, right_pupil_diameter, right_validation, user_left_x, user_left_y, user_left_z, "
                  "user_right_x, user_right_y, user_right_z)");
        conn.exec(kTypelessIdeContext);
    }
    {
        VelmorDB db;
        db.create(dir.folder(), "pristine.db3");
        for (std::int64_t session = 1; session <= 3; ++session) {
            addSession(db, session);
            addReading(db, session, session * 1000, "A.java");
            addReading(db, session, session * 1000 + 500, "B.java");
        }
        auto& conn = connectionOf(db);
        conn.exec("UPDATE ide_context SET source_token = 'tok', source_token_xpath = '/unit[1]', "
                  "source_token_syntactic_context = 'unit'");
        conn.exec("UPDATE gaze SET x = ' ' || CAST(x AS TEXT) WHERE event_time % 7 = 0");
        conn.exec("UPDATE gaze SET y = CAST(y AS INTEGER) WHERE event_time % 5 = 0");
        conn.exec("UPDATE gaze SET left_pupil_diameter = ' ' WHERE event_time % 11 = 0");
        conn.exec("UPDATE gaze SET right_pupil_diameter = '2.5' WHERE event_time % 13 = 0");
        conn.exec("UPDATE gaze SET left_validation = 0.0, right_validation = ' ' WHERE event_time % 17 = 0");
        conn.exec("UPDATE gaze SET system_time = system_time + 0.75 WHERE event_time % 19 = 0");
        conn.exec("UPDATE ide_context SET source_file_line = source_file_line + 0.5 WHERE event_time % 3 = 0");
        conn.exec("UPDATE ide_context SET source_file_col = '' WHERE event_time % 23 = 0");
        conn.exec("UPDATE ide_context SET source_token = 42, source_token_xpath = 2.5 WHERE event_time % 4 = 0");
        conn.exec("UPDATE ide_context SET source_token_syntactic_context = '' WHERE event_time % 9 = 0");
        // The run stops at session 2's second target, after session 1 has been written.
        conn.exec("UPDATE gaze SET x = 'left' WHERE event_time = 2600");
        db.close();
    }
    QuietStdout quiet;
    for (const char* algorithm : {"BASIC", "IDT", "IVT"}) {
        SCOPED_TRACE(algorithm);
        const auto [oldError, newError] = runBoth(dir, settings(algorithm));
        EXPECT_NE(oldError.find("column x"), std::string::npos) << oldError;
        EXPECT_EQ(newError, oldError);
        const auto expected = writtenRows(dir.file("old.db3"));
        EXPECT_EQ(writtenRows(dir.file("new.db3")), expected);
        EXPECT_GT(expected.size(), 10u) << "session 1 has its run";
    }
}

INSTANTIATE_TEST_SUITE_P(Filters, AgainstTheQueriesPerTarget,
                         ::testing::Values(settings("BASIC"), settings("IDT"), settings("IVT")),
                         [](const auto& p) { return p.param.algorithm; });

}  // namespace
