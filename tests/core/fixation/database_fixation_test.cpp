/*
 * Checks how a study database serves fixation work in both directions: the queries that list a
 * session's gaze targets and the gaze rows of one target, and the insert that stores a run with
 * its fixations and their gazes. Each test creates its own database in its own temporary folder,
 * fills it through shared helpers or insertFixations, and then reads the tables back with plain
 * SQL. The later tests concern transactions. A trigger makes one gaze row fail, and the
 * connection's autocommit state and a reopened file show what was committed.
 */
#include "core/fixation_study.h"
#include "db/database.h"
#include "database_access.h"
#include "fixation/fixation_data.h"
#include "platform.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>

using namespace velmor;
using namespace velmor::test;

namespace {

// Collects the first column of the rows. A set drops order and duplicates, so a caller that cares
// about repeated rows must check the row count separately.
std::set<std::string> texts(const std::vector<Row>& rows) {
    std::set<std::string> out;
    for (const auto& r : rows) out.insert(asText(r.at(0)));
    return out;
}

// Only the event time is set. Each call allocates a new object, so two samples with equal times
// are still different pointers.
GazePtr sample(std::int64_t event_time) {
    auto g = std::make_shared<RawGaze>();
    g->event_time = event_time;
    return g;
}

TEST(FixationQueries, SessionsTargetsAndGazeRowsOfOneTarget) {
    TempDir dir;
    VelmorDB db;
    db.create(dir.folder(), "study.db3");
    for (std::int64_t s : {1, 2, 3}) addSession(db, s);
    // The quote characters would end an SQL literal if the target were pasted into the statement.
    // It has to come back from the target list and match its own row as plain data.
    const std::string odd = "it's\"; DROP TABLE gaze; --";
    // Context rows out of event-time order, so the query has to order them.
    for (std::int64_t ev : {5, 3, 4, 6, 7, 8, 9, 10}) addGaze(db, ev, 1, 10.0 * static_cast<double>(ev), 20.0);
    addContext(db, 5, "A.java", 2, 7, "foo");
    addContext(db, 3, "A.java", 1, 4, "bar");
    addContext(db, 4, "B.java");
    // Events 6 and 7 have a null and an empty target. Neither may appear in the target list, and 7
    // is reachable only by asking for the empty string.
    addContext(db, 6, std::nullopt);
    addContext(db, 7, "");
    // 8 has no context row; 9 has two on A.
    addContext(db, 9, "A.java", 3, 1);
    addContext(db, 9, "A.java", 3, 2);
    addContext(db, 10, odd);
    // Session 2 looks at the same file as session 1, so a query that forgot the session would
    // return event 20 among session 1's rows.
    addGaze(db, 20, 2, 1.0, 1.0);
    addContext(db, 20, "A.java");
    addContext(db, 21, "C.java");  // a context row whose gaze is missing
    db.commit();

    std::set<std::int64_t> sessions;
    for (const auto& r : db.getAllSessions()) sessions.insert(asInt(r.at(0)));
    EXPECT_EQ(sessions, (std::set<std::int64_t>{1, 2, 3}));

    const auto targets = db.getGazeTargetsForFixation(1);
    // A.java has four context rows in session 1 (events 3, 5, 9 and 9) but counts once. The size
    // is taken from the raw rows because the set below would hide a repeated target.
    EXPECT_EQ(targets.size(), 3u);
    EXPECT_EQ(texts(targets), (std::set<std::string>{"A.java", "B.java", odd}));
    EXPECT_EQ(texts(db.getGazeTargetsForFixation(2)), (std::set<std::string>{"A.java"}));
    EXPECT_TRUE(db.getGazeTargetsForFixation(3).empty());

    const auto rows = db.getGazesForFixation(1, "A.java");
    std::vector<std::int64_t> events;
    for (const auto& r : rows) {
        ASSERT_EQ(r.size(), 15u);
        events.push_back(asInt(r[0]));
    }
    // Event 9 appears twice because the result has one row per matching context row, not one per
    // gaze. Events 5 and 3 were added in that order and come back sorted.
    EXPECT_EQ(events, (std::vector<std::int64_t>{3, 5, 9, 9}));
    const Row expected = {std::int64_t{3}, 30.0, 20.0, std::int64_t{30}, 3.0, 4.0, std::int64_t{1}, std::int64_t{1},
                          std::string("A.java"), std::string("java"), std::int64_t{1}, std::int64_t{4},
                          std::string("bar"), std::string("/unit[1]"), std::string("unit->block")};
    EXPECT_EQ(rows[0], expected);

    const auto oddRows = db.getGazesForFixation(1, odd);
    ASSERT_EQ(oddRows.size(), 1u);
    EXPECT_EQ(asInt(oddRows[0][0]), 10);
    EXPECT_EQ(db.getGazesForFixation(2, "A.java").size(), 1u);
    // The target is matched as given; the command never asks for the empty one.
    const auto emptyTarget = db.getGazesForFixation(1, "");
    ASSERT_EQ(emptyTarget.size(), 1u);
    EXPECT_EQ(asInt(emptyTarget[0][0]), 7);
    // Event 21 has a context row for C.java but no gaze row, so there is nothing to return.
    EXPECT_TRUE(db.getGazesForFixation(1, "C.java").empty());
    db.close();
}

TEST(FixationInsert, StoresTheRunItsFixationsAndOneGazeRowPerEventTime) {
    TempDir dir;
    VelmorDB db;
    db.create(dir.folder(), "study.db3");

    Fixation full;
    full.x = 12.0;
    full.y = 12.5;
    // b and sameTimeAsB are separate objects sharing event time 5, while a is inserted twice as
    // the same pointer. Both kinds of repetition must collapse, leaving times 5 and 3.
    const GazePtr a = sample(3), b = sample(5), sameTimeAsB = sample(5);
    for (const auto& g : {b, a, sameTimeAsB, a}) full.gaze_set.insert(g);
    full.target = "A.java";
    full.source_file_line = 4;
    full.source_file_col = 2;
    full.syntactic_category = "unit->block";
    full.xpath = "/unit[1]";
    full.token = "foo";
    full.left_pupil_diameter = 3.0;
    full.right_pupil_diameter = 4.5;
    full.duration = 40;
    full.fixation_event_time = 3;
    Fixation bare;  // every optional absent, no samples

    // The clock is read on both sides of the insert because the run id and date_time are epoch
    // milliseconds, so both must fall between the two readings.
    const std::int64_t before = platform::epochMilliseconds();
    db.insertFixations("7", std::string("IDT,125,10"), {full, bare});
    const std::int64_t after = platform::epochMilliseconds();
    EXPECT_TRUE(test::connectionOf(db).autocommit()) << "the run is committed";

    const auto runs = query(db, "SELECT fixation_run_id, session_id, typeof(session_id), date_time, filter FROM fixation_run");
    ASSERT_EQ(runs.size(), 1u);
    const std::int64_t run_id = asInt(runs[0][0]);
    EXPECT_GE(run_id, before);
    EXPECT_LE(run_id, after);
    EXPECT_EQ(asInt(runs[0][1]), 7);
    // The session is passed as the text "7" but must be stored as an integer. typeof reports the
    // stored type, which the value alone might not reveal.
    EXPECT_EQ(asText(runs[0][2]), "integer");
    EXPECT_GE(asInt(runs[0][3]), run_id);
    EXPECT_LE(asInt(runs[0][3]), after);
    EXPECT_EQ(asText(runs[0][4]), "IDT,125,10");

    const auto fixations = query(db,
                                 "SELECT fixation_id, fixation_run_id, fixation_start_event_time, fixation_order_number, "
                                 "x, y, fixation_target, source_file_line, source_file_col, token, syntactic_category, "
                                 "xpath, left_pupil_diameter, right_pupil_diameter, duration "
                                 "FROM fixation ORDER BY fixation_order_number");
    ASSERT_EQ(fixations.size(), 2u);
    // The shape of a random (version 4) UUID in lower case: the third group starts with 4 and the
    // fourth with 8, 9, a or b.
    const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    const std::string id1 = asText(fixations[0][0]);
    EXPECT_TRUE(std::regex_match(id1, uuid)) << id1;
    EXPECT_TRUE(std::regex_match(asText(fixations[1][0]), uuid));
    EXPECT_NE(id1, asText(fixations[1][0]));
    // Order numbers start at 1. The whole-valued x of 12.0 reads back as the integer 12, while y
    // stays 12.5 and the pupil diameter stays 3.0.
    const Row first = {id1, run_id, std::int64_t{3}, std::int64_t{1}, std::int64_t{12}, 12.5, std::string("A.java"),
                       std::int64_t{4}, std::int64_t{2}, std::string("foo"), std::string("unit->block"),
                       std::string("/unit[1]"), 3.0, 4.5, std::int64_t{40}};
    EXPECT_EQ(fixations[0], first);
    // For the bare fixation, position, target, source place, token, category and xpath are null,
    // but the start event time, pupil diameters and duration are stored as zero.
    const Row second = {fixations[1][0], run_id, std::int64_t{0}, std::int64_t{2}, Value{}, Value{}, Value{}, Value{},
                        Value{}, Value{}, Value{}, Value{}, 0.0, 0.0, std::int64_t{0}};
    EXPECT_EQ(fixations[1], second);

    // Distinct event times in gaze-set order; the fixation id is kept as text.
    const auto gazes = query(db, "SELECT fixation_id, typeof(fixation_id), event_time FROM fixation_gaze ORDER BY rowid");
    ASSERT_EQ(gazes.size(), 2u);
    // Time 5 precedes 3 because b was inserted first: rows follow insertion order, not time order.
    // The bare fixation adds no gaze row.
    EXPECT_EQ(gazes[0], (Row{id1, std::string("text"), std::int64_t{5}}));
    EXPECT_EQ(gazes[1], (Row{id1, std::string("text"), std::int64_t{3}}));
    db.close();
}

TEST(FixationInsert, EveryGazeOfALargeFixationIsWrittenInGazeSetOrder) {
    TempDir dir;
    VelmorDB db;
    db.create(dir.folder(), "study.db3");
    for (const std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{9}, std::size_t{64}, std::size_t{150}}) {
        SCOPED_TRACE(count);
        Fixation fixation;
        std::vector<std::int64_t> expected;
        for (std::size_t i = 0; i < count; ++i) {
            // Steps of 37 modulo 1000 give 0, 37, 74 and so on up to 999 at i = 27, then wrap to
            // 36. No value repeats within 150 steps, which matters because repeated event times
            // would be dropped and the expected list would be too long.
            const auto event_time = static_cast<std::int64_t>((i * 37) % 1000);  // not in order
            fixation.gaze_set.insert(sample(event_time));
            expected.push_back(event_time);
        }
        db.insertFixations("1", std::nullopt, {fixation});
        // The database keeps the fixations of earlier passes, so the subquery picks the newest by
        // rowid; the random ids carry no order. With count 0 that fixation has no gaze rows and
        // both lists are empty.
        const auto rows = query(db,
                                "SELECT event_time FROM fixation_gaze WHERE fixation_id = "
                                "(SELECT fixation_id FROM fixation ORDER BY rowid DESC LIMIT 1) ORDER BY rowid");
        std::vector<std::int64_t> written;
        for (const auto& r : rows) written.push_back(asInt(r[0]));
        EXPECT_EQ(written, expected);
    }
    db.close();
}

TEST(FixationInsert, RunIdsStayUniqueAndIncreasingWithinOneMillisecondAndPastTakenIds) {
    TempDir dir;
    VelmorDB db;
    db.create(dir.folder(), "study.db3");
    // Ids that the clock is about to reach are already taken.
    const std::int64_t now = platform::epochMilliseconds();
    test::beginWrite(db);
    // The filter 'taken' marks these rows, so the queries below can single out the new runs, which
    // are stored with a null filter.
    sqlite::Statement taken(test::connectionOf(db), "INSERT INTO fixation_run VALUES (?, 1, 0, 'taken')");
    for (std::int64_t id = now; id <= now + 30; ++id) {
        taken.bind(1, id);
        taken.run();
    }
    db.commit();

    std::int64_t previous = 0;
    for (int i = 0; i < 40; ++i) {
        // An empty fixation list still creates a run row, which is all this test needs.
        ASSERT_NO_THROW(db.insertFixations(platform::intToText(i), std::nullopt, {}));
        const std::int64_t id = queryInt(db, "SELECT max(fixation_run_id) FROM fixation_run WHERE filter IS NULL");
        EXPECT_GT(id, previous);
        // Every id from now to now + 30 is occupied, so the first free one at or after the clock's
        // start is now + 31.
        EXPECT_GT(id, now + 30);
        previous = id;
    }
    EXPECT_EQ(queryInt(db, "SELECT count(*) FROM fixation_run WHERE filter IS NULL"), 40);
    db.close();
}

TEST(FixationInsert, AFailedInsertLeavesNothingOfItsRunEvenWhenTheDatabaseIsClosedAfterwards) {
    TempDir dir;
    {
        VelmorDB db;
        db.create(dir.folder(), "study.db3");
        Fixation kept;
        kept.gaze_set.insert(sample(1));
        db.insertFixations("1", std::string("IVT,50,80"), {kept});
        // RAISE(ABORT) undoes only the failing statement and leaves the transaction open, so rows
        // written earlier in the run stay pending unless the insert removes them itself.
        test::connectionOf(db).exec(
            "CREATE TRIGGER refuse_99 AFTER INSERT ON fixation_gaze WHEN NEW.event_time = 99 "
            "BEGIN SELECT RAISE(ABORT, 'event 99 refused'); END");

        Fixation ok, failing;
        ok.gaze_set.insert(sample(50));
        failing.gaze_set.insert(sample(98));
        // By the time event 99 is refused, the run has already got past its first fixation and
        // event 98. The failure therefore comes midway, with partial work to undo.
        failing.gaze_set.insert(sample(99));
        EXPECT_THROW(db.insertFixations("2", std::string("IVT,50,80"), {ok, failing}), sqlite::Error);
        db.close();  // commits whatever is open: nothing of the failed run may be
    }
    VelmorDB db;
    // Calling create on the existing file opens it with its data kept, so the counts show what
    // really reached the disk: just the first run, its fixation and event 1.
    db.create(dir.folder(), "study.db3");
    EXPECT_EQ(queryInt(db, "SELECT count(*) FROM fixation_run"), 1);
    EXPECT_EQ(queryInt(db, "SELECT session_id FROM fixation_run"), 1);
    EXPECT_EQ(queryInt(db, "SELECT count(*) FROM fixation"), 1);
    EXPECT_EQ(queryInt(db, "SELECT count(*) FROM fixation_gaze"), 1);
    EXPECT_EQ(queryInt(db, "SELECT event_time FROM fixation_gaze"), 1);
    db.close();
}

TEST(FixationInsert, AFailedRunKeepsTheConnectionsEarlierUncommittedWork) {
    TempDir dir;
    VelmorDB db;
    db.create(dir.folder(), "study.db3");
    connectionOf(db).exec(
        "CREATE TRIGGER refuse_99 AFTER INSERT ON fixation_gaze WHEN NEW.event_time = 99 "
        "BEGIN SELECT RAISE(ABORT, 'event 99 refused'); END");
    addSession(db, 4);  // left uncommitted
    // Makes sure a transaction really is open before the failing insert; otherwise the test would
    // not exercise the case it is meant for.
    ASSERT_FALSE(connectionOf(db).autocommit());

    Fixation failing;
    failing.gaze_set.insert(sample(98));
    failing.gaze_set.insert(sample(99));
    // The failed run must take back only its own rows. Rolling back the whole transaction would
    // also lose session 4.
    EXPECT_THROW(db.insertFixations("4", std::string("IVT,50,80"), {failing}), sqlite::Error);
    EXPECT_FALSE(connectionOf(db).autocommit()) << "the earlier work is still open";
    EXPECT_EQ(queryInt(db, "SELECT count(*) FROM session"), 1);
    EXPECT_EQ(queryInt(db, "SELECT count(*) FROM fixation_run"), 0);
    EXPECT_EQ(queryInt(db, "SELECT count(*) FROM fixation"), 0);
    EXPECT_EQ(queryInt(db, "SELECT count(*) FROM fixation_gaze"), 0);

    // A run that succeeds commits itself together with that earlier work.
    Fixation ok;
    ok.gaze_set.insert(sample(7));
    db.insertFixations("4", std::string("IVT,50,80"), {ok});
    EXPECT_TRUE(connectionOf(db).autocommit());
    db.close();

    VelmorDB reopened;
    reopened.create(dir.folder(), "study.db3");
    // The session was never committed on its own, so finding it here shows that the successful
    // run's commit carried it along.
    EXPECT_EQ(queryInt(reopened, "SELECT count(*) FROM session"), 1);
    EXPECT_EQ(queryInt(reopened, "SELECT count(*) FROM fixation_run"), 1);
    EXPECT_EQ(queryInt(reopened, "SELECT event_time FROM fixation_gaze"), 7);
    reopened.close();
}

}  // namespace
