/*
 * Checks the queries that hand fixation runs and their fixations to the measures, and the
 * read-only opening they rely on. The fixture writes a small study with missing links, NULLs and
 * values of unexpected types, closes it, and each query test reopens it for reading. Fixations
 * arrive through a callback, one sequence per requested run, and are turned into text lines there
 * so that whole sequences compare at once. The last test builds its own files and compares their
 * bytes before and after opening.
 */
#include "db/database.h"
#include "database_access.h"
#include "db/sqlite.h"
#include "measures/database_measures.h"
#include "measures/reading_measures.h"
#include "platform.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

using namespace velmor;
using namespace velmor::test;

namespace {

// Issues no commit of its own; SetUp closes the database after it, and the tests read the rows
// through new connections.
void exec(VelmorDB& db, const char* sql) {
    test::beginWrite(db);
    test::connectionOf(db).exec(sql);
}

// An absent value shows as a bare dash while text is put in quotes, so an empty string ('') and
// NULL (-) stay apart in the expected lines.
std::string shown(const std::optional<std::int64_t>& n) { return n ? std::to_string(*n) : "-"; }
std::string shown(const std::optional<std::string>& t) { return t ? "'" + *t + "'" : "-"; }

// A record as one line: order duration line column token category xpath.
std::string shown(const measures::FixationRecord& f) {
    // The start time is left out of the line; the test that asks for it prints it separately.
    return shown(f.order) + " " + shown(f.duration) + " " + shown(f.line) + " " + shown(f.column) + " " + shown(f.token) +
           " " + shown(f.syntactic_category) + " " + shown(f.xpath);
}

// Shares its name with the class under test, which is why the tests write velmor::MeasuresQueries
// in full. GoogleTest builds a new fixture for each test, so rows changed by one test do not reach
// another.
class MeasuresQueries : public ::testing::Test {
protected:
    void SetUp() override {
        VelmorDB db;
        db.create(dir.folder(), "study.db3");
        // Run ids are inserted out of order, and the links break in different places: session 2
        // has no participant, run 20 names a session 9 that has no row, and run 40 names no
        // session.
        exec(db,
             "INSERT INTO participant (participant_id) VALUES ('P1');"
             "INSERT INTO session (session_id, participant_id) VALUES (1, 'P1'), (2, NULL);"
             "INSERT INTO fixation_run (fixation_run_id, session_id, filter) VALUES "
             "  (30, 1, 'IVT,50,80'), (10, 2, NULL), (20, 9, 'BASIC,4,35,40'), (40, NULL, 'IDT,125,10');"
             // Runs 10 and 30 written in turns; run 99 has no fixation_run row; run 20 has none.
             "INSERT INTO fixation (fixation_id, fixation_run_id, fixation_order_number, duration, source_file_line, "
             "  source_file_col, token, syntactic_category, xpath) VALUES "
             "  ('a', 10, 2, 100, 3, 4, 'x', 'unit->name', '//src:unit[@filename=''a.c'']'),"
             "  ('b', 30, 1, 50, 1, 1, 'y', NULL, NULL),"
             "  ('c', 10, 1, 20.9, 3.9, -2.5, 'WHITESPACE', '', ''),"
             "  ('d', 99, 1, 1, 1, 1, 'z', NULL, NULL),"
             "  ('e', 10, NULL, NULL, NULL, 'NaN', NULL, NULL, NULL),"
             "  ('f', 30, 2, NULL, 1, 1, 'w', NULL, NULL),"
             "  ('g', 10, 2.7, 5, NULL, 1, 7, 8, 9),"
             "  ('h', 10, NULL, 1, 1, 1, 'first NULL', NULL, NULL);");
        db.close();
    }

    TempDir dir;
};

TEST_F(MeasuresQueries, TheRunsByIdWithTheirParticipants) {
    VelmorDB db;
    db.openForReading(dir.folder(), "study.db3");
    const std::vector<Row> runs = velmor::MeasuresQueries(db).getFixationRunsWithParticipants();
    db.close();
    // Cells are run id, session id, filter and participant. A broken link drops no run: run 20
    // keeps its session id 9 with an empty participant, and only run 30 reaches P1 through session
    // 1.
    EXPECT_EQ(runs, (std::vector<Row>{
                        {std::int64_t{10}, std::int64_t{2}, std::monostate{}, std::monostate{}},
                        {std::int64_t{20}, std::int64_t{9}, std::string("BASIC,4,35,40"), std::monostate{}},
                        {std::int64_t{30}, std::int64_t{1}, std::string("IVT,50,80"), std::string("P1")},
                        {std::int64_t{40}, std::monostate{}, std::string("IDT,125,10"), std::monostate{}},
                    }));
}

TEST_F(MeasuresQueries, EachRunsFixationsInOrderAsWholeNumbers) {
    VelmorDB db;
    db.openForReading(dir.folder(), "study.db3");
    std::vector<std::pair<std::int64_t, std::vector<std::string>>> visited;
    velmor::MeasuresQueries(db).visitFixationSequences({10, 20, 30, 40}, [&](std::int64_t run, std::vector<measures::FixationRecord>& sequence) {
        std::vector<std::string> lines;
        // Copied to text inside the callback, because the records are reused for the next run and
        // a kept reference would show that run's values.
        for (const auto& f : sequence) lines.push_back(shown(f));
        visited.emplace_back(run, lines);
    });
    db.close();
    ASSERT_EQ(visited.size(), 4u);
    EXPECT_EQ(visited[0].first, 10);
    // Without an order number first (in the table's order), then by number, equal numbers in
    // the table's order; reals cut toward zero, text that is no number absent, text columns as text.
    EXPECT_EQ(visited[0].second, (std::vector<std::string>{
                                     "- - - - - - -",
                                     "- 1 1 1 'first NULL' - -",
                                     "1 20 3 -2 'WHITESPACE' '' ''",
                                     "2 100 3 4 'x' 'unit->name' '//src:unit[@filename='a.c']'",
                                     "2 5 - 1 '7' '8' '9'",
                                 }));
    // A requested run without fixations is still visited, with an empty sequence, so a caller sees
    // one visit per requested id.
    EXPECT_EQ(visited[1], (std::pair<std::int64_t, std::vector<std::string>>{20, {}}));
    EXPECT_EQ(visited[2].first, 30);
    EXPECT_EQ(visited[2].second, (std::vector<std::string>{"1 50 1 1 'y' - -", "2 - 1 1 'w' - -"}));
    EXPECT_EQ(visited[3], (std::pair<std::int64_t, std::vector<std::string>>{40, {}}));
}

TEST_F(MeasuresQueries, StartTimesComeWithTheRowsOnlyWhenAskedFor) {
    // Run 30's fixation b names a sample that exists, f one that does not; run 10's a names a
    // sample whose time is no whole number, the others name none.
    sqlite::Connection(platform::joinPath(dir.folder(), "study.db3"))
        .exec("INSERT INTO gaze (event_time, system_time) VALUES (7, 1700000000123), (8, 'soon');"
              "UPDATE fixation SET fixation_start_event_time = 7 WHERE fixation_id = 'b';"
              "UPDATE fixation SET fixation_start_event_time = 70 WHERE fixation_id = 'f';"
              "UPDATE fixation SET fixation_start_event_time = 8 WHERE fixation_id = 'a';");
    for (const bool asked : {false, true}) {
        SCOPED_TRACE(asked);
        VelmorDB db;
        db.openForReading(dir.folder(), "study.db3");
        std::vector<std::string> starts;
        // Run 30 is asked for before run 10, and the expected list follows that order, not the
        // order of the ids.
        velmor::MeasuresQueries(db).visitFixationSequences({30, 10}, [&](std::int64_t, std::vector<measures::FixationRecord>& sequence) {
            for (const auto& f : sequence) starts.push_back(shown(f.order) + "@" + shown(f.start_time));
        }, asked);
        db.close();
        // Asking changes only the first entry, b, whose sample 7 has a whole-number time. The row
        // count and order stay the same, so a sample that is missing (70 for f) or unusable (8 for
        // a) must not drop its fixation.
        const std::vector<std::string> want = asked ? std::vector<std::string>{"1@1700000000123", "2@-", "-@-", "-@-",
                                                                               "1@-", "2@-", "2@-"}
                                                    : std::vector<std::string>{"1@-", "2@-", "-@-", "-@-", "1@-", "2@-", "2@-"};
        EXPECT_EQ(starts, want);
    }
}

// A run's records are read into those of the run visited before: nothing of the one before
// may show, whichever order the runs come in and whatever their sizes.
TEST_F(MeasuresQueries, NothingOfTheRunBeforeShows) {
    const std::vector<std::string> run10 = {"- - - - - - -", "- 1 1 1 'first NULL' - -", "1 20 3 -2 'WHITESPACE' '' ''",
                                            "2 100 3 4 'x' 'unit->name' '//src:unit[@filename='a.c']'",
                                            "2 5 - 1 '7' '8' '9'"};
    const std::vector<std::string> run30 = {"1 50 1 1 'y' - -", "2 - 1 1 'w' - -"};
    // Run 10 has five records and run 30 two, so the sequence both grows and shrinks. In second
    // place, h of run 10 has duration 1 and f of run 30 has none; a value left over would show as
    // 1 instead of a dash.
    for (const std::vector<std::int64_t>& order :
         {std::vector<std::int64_t>{30, 10, 30}, std::vector<std::int64_t>{10, 30, 10}}) {
        VelmorDB db;
        db.openForReading(dir.folder(), "study.db3");
        std::vector<std::vector<std::string>> seen;
        velmor::MeasuresQueries(db).visitFixationSequences(order, [&](std::int64_t, std::vector<measures::FixationRecord>& sequence) {
            std::vector<std::string> lines;
            for (const auto& f : sequence) lines.push_back(shown(f));
            seen.push_back(lines);
        });
        db.close();
        // A run id given twice is visited twice.
        ASSERT_EQ(seen.size(), order.size());
        for (std::size_t i = 0; i < order.size(); ++i) EXPECT_EQ(seen[i], order[i] == 10 ? run10 : run30) << i;
    }
}

// The reading connection never writes: not into a study database, and not into an SQLite
// file of another program, which is refused.
TEST(MeasuresOpen, ReadsOnlyAndRefusesWhatIsNoStudyDatabase) {
    TempDir dir;
    {
        VelmorDB db;
        db.create(dir.folder(), "study.db3");
        db.close();
    }
    // Taken after the creating connection has closed, so that any later difference comes from the
    // reading connection.
    const std::string study_bytes = readFile(dir.file("study.db3"));
    {
        VelmorDB db;
        db.openForReading(dir.folder(), "study.db3");
        EXPECT_TRUE(velmor::MeasuresQueries(db).getFixationRunsWithParticipants().empty());
        db.close();
    }
    EXPECT_EQ(readFile(dir.file("study.db3")), study_bytes);

    {
        // This file has a fixation table too, so one matching table name is not enough to be
        // accepted. The block closes the connection before the bytes are read.
        sqlite::Connection other(dir.file("other.db"));
        other.exec("CREATE TABLE fixation (x); CREATE TABLE notes (text)");
    }
    writeFile(dir.file("text.db3"), "not a database, but long enough to be read as one........................"
                                    "...................................................................");
    const std::string other_bytes = readFile(dir.file("other.db"));
    const struct {
        std::string name;
        // Only a part of the error text, searched for anywhere in it, so the folder before the
        // file name and the rest of the table list are left open.
        std::string message;
    } cases[] = {
        {"other.db", "other.db: it is not a study database (tables missing: participant, fixation_run, session,"},
        {"text.db3", "text.db3: the file is not an SQLite database"},
        {"none.db3", "none.db3: it does not exist"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VelmorDB db;
        try {
            db.openForReading(dir.folder(), c.name);
            // Records the failure without leaving the test, so the remaining names are still
            // tried.
            ADD_FAILURE() << "opened";
        } catch (const VelmorError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ(readFile(dir.file("other.db")), other_bytes);
    // SQLite can create a missing file on opening; a mistyped name must not leave an empty
    // database behind.
    EXPECT_FALSE(std::filesystem::exists(dir.file("none.db3")));
}

}  // namespace
