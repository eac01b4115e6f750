/*
 * Tests the command that turns the recorded gazes of a study database into stored fixation runs,
 * together with the settings check and the texts built from settings and results. A test fills
 * study.db3 in a temporary folder of its own and closes it, runs the command on that folder, then
 * reopens the database and reads the result with plain SQL. Several tests choose event times so
 * that the number alone tells which session or target a fixation came from. Listings of the folder
 * show whether the backup copy is gone again, and byte comparisons show whether the database was
 * touched.
 */
#include "commands/commands.h"
#include "core/fixation_study.h"
#include "db/database.h"
#include "database_access.h"
#include "platform.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <sstream>

using namespace velmor;
using namespace velmor::test;

namespace {

// Sets just the two IDT values and leaves the rest at their defaults; idt(10, 3) is stored as the
// text "IDT,10,3".
commands::FixationSettings idt(std::int64_t dispersion, std::int64_t duration_window) {
    commands::FixationSettings s;
    s.algorithm = "IDT";
    s.dispersion = dispersion;
    s.duration_window = duration_window;
    return s;
}

// Leaves every parameter at its default, so tests using this depend on the defaults that
// SettingsTextsOfTheDefaultsAndOfNegativeValues pins.
commands::FixationSettings withAlgorithm(const std::string& algorithm) {
    commands::FixationSettings s;
    s.algorithm = algorithm;
    return s;
}

// Sorted because a directory iterator gives its entries in no fixed order, while the tests compare
// whole lists.
std::vector<std::string> filesIn(const TempDir& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A study database of study.db3 in `dir`, filled by `fill` and committed.
template <typename Fill>
void makeStudy(const TempDir& dir, Fill fill) {
    // The same create call serves later to reopen the finished study, so it must not be taken for
    // a call that empties an existing file.
    VelmorDB db;
    db.create(dir.folder(), "study.db3");
    fill(db);
    db.close();
}

// Runs the command on study.db3 with standard output kept quiet. Status texts are collected only
// if the caller passes a list; errors of the command pass through to the test.
commands::FixationDataResult generate(const TempDir& dir, const commands::FixationSettings& settings,
                                      std::vector<std::string>* statuses = nullptr) {
    QuietStdout quiet;
    Progress progress;
    // The pointer is captured by value and may be null, hence the check inside the callback.
    progress.status = [statuses](const std::string& text) {
        if (statuses) statuses->push_back(text);
    };
    return commands::generateFixationData(dir.folder(), "study.db3", settings, progress);
}

// One row of the fixation table joined with its gaze links, in plain types that the tests can
// compare.
struct StoredFixation {
    std::int64_t run;
    std::int64_t order;
    std::int64_t start;
    std::string target;
    double x;
    std::vector<std::int64_t> events;  // its fixation_gaze rows, in order
};

// Every stored fixation in run and order-number order.
std::vector<StoredFixation> storedFixations(VelmorDB& db) {
    std::vector<StoredFixation> out;
    // Prepared once and bound anew for each fixation. Ordering by rowid keeps the order in which
    // the link rows were stored, which tests comparing whole event lists depend on.
    sqlite::Statement gazes(test::connectionOf(db), "SELECT event_time FROM fixation_gaze WHERE fixation_id = ? ORDER BY rowid");
    for (const auto& r : query(db,
                               "SELECT fixation_id, fixation_run_id, fixation_order_number, fixation_start_event_time, "
                               "fixation_target, x FROM fixation ORDER BY fixation_run_id, fixation_order_number")) {
        // A NULL target is read as an empty string, so these two cannot be told apart in the
        // result.
        StoredFixation f{asInt(r[1]), asInt(r[2]), asInt(r[3]), sqlite::isNull(r[4]) ? "" : asText(r[4]), 0.0, {}};
        // SQLite may hand back a whole number such as 32 as an integer and 8.4 as a double, so
        // both kinds are accepted. Any other kind leaves x at 0.
        if (const auto* x = std::get_if<double>(&r[5])) f.x = *x;
        if (const auto* x = std::get_if<std::int64_t>(&r[5])) f.x = static_cast<double>(*x);
        gazes.bind(1, asText(r[0]));
        for (const auto& g : gazes.all()) f.events.push_back(asInt(g[0]));
        out.push_back(f);
    }
    return out;
}

TEST(GenerateFixationData, ADatabaseWithoutSessionsIsLeftAsItWas) {
    TempDir dir;
    makeStudy(dir, [](VelmorDB&) {});
    // The raw bytes are kept, not a query result, so that even a rewrite with the same content
    // would show up.
    const std::string before = readFile(dir.file("study.db3"));
    std::vector<std::string> statuses;
    const auto result = generate(dir, withAlgorithm("BASIC"), &statuses);
    EXPECT_EQ(result.runs, 0u);
    EXPECT_TRUE(statuses.empty());
    EXPECT_EQ(readFile(dir.file("study.db3")), before);
    EXPECT_EQ(filesIn(dir), std::vector<std::string>{"study.db3"}) << "the backup is removed";
}

TEST(GenerateFixationData, ReportsEachTargetWhileTheBackupCopyExists) {
    TempDir dir;
    makeStudy(dir, [](VelmorDB& db) {
        addSession(db, 1);
        addReading(db, 1, 1000, "A.java");
    });
    std::vector<std::string> statuses;
    bool backupSeen = false;
    Progress progress;
    // The folder has to be listed from inside the callback: it runs while the command is at work,
    // and once the command has returned the copy is gone.
    progress.status = [&](const std::string& text) {
        statuses.push_back(text);
        // The fixed parts "backup" and "_study.db3" have 6 and 10 characters, so a length above 16
        // means that something stands between them. A bare "backup_study.db3" would not count.
        for (const auto& name : filesIn(dir))
            if (name.rfind("backup", 0) == 0 && name.size() > 16 && name.ends_with("_study.db3")) backupSeen = true;
    };
    QuietStdout quiet;
    commands::generateFixationData(dir.folder(), "study.db3", withAlgorithm("IVT"), progress);
    EXPECT_EQ(statuses, std::vector<std::string>{"Processing target A.java"});
    EXPECT_TRUE(backupSeen);
    EXPECT_EQ(filesIn(dir), std::vector<std::string>{"study.db3"});
}

TEST(GenerateFixationData, SessionsWithoutTargetsGetARunWithoutFilterOrFixations) {
    TempDir dir;
    makeStudy(dir, [](VelmorDB& db) {
        addSession(db, 1);  // gazes, no ide_context rows
        // Twenty gazes on one spot would satisfy a window of 3 and a dispersion of 125, so the
        // count of 0 fixations below comes from the missing targets and not from the filter.
        for (std::int64_t ev = 1; ev <= 20; ++ev) addGaze(db, ev, 1, 100.0, 100.0);
        addSession(db, 2);  // only NULL and empty targets
        for (std::int64_t ev = 21; ev <= 40; ++ev) {
            addGaze(db, ev, 2, 100.0, 100.0);
            // Odd event times get NULL and even ones an empty target: 21 is NULL, 22 is "". Both
            // must count as no target.
            addContext(db, ev, ev % 2 ? std::optional<std::string>() : std::optional<std::string>(""));
        }
        addSession(db, 3);  // nothing at all
    });
    const auto result = generate(dir, idt(125, 3));
    // A session gets its run row even when there is nothing to filter, session 3 without any gaze
    // included.
    EXPECT_EQ(result.runs, 3u);
    EXPECT_EQ(result.fixations, 0u);

    VelmorDB db;
    db.create(dir.folder(), "study.db3");
    const auto runs = query(db, "SELECT session_id, filter FROM fixation_run ORDER BY session_id");
    ASSERT_EQ(runs.size(), 3u);
    for (std::int64_t i = 0; i < 3; ++i) {
        EXPECT_EQ(asInt(runs[i][0]), i + 1);
        EXPECT_TRUE(sqlite::isNull(runs[i][1]));
    }
    EXPECT_EQ(queryInt(db, "SELECT count(*) FROM fixation"), 0);
    db.close();
}

// A run that found no fixation is named, with its session and settings text, so that it is not
// taken for a reading without fixations; the sessions without targets have no settings text.
TEST(GenerateFixationData, RunsWithoutFixationsAreListedForTheWarning) {
    TempDir dir;
    makeStudy(dir, [](VelmorDB& db) {
        addSession(db, 1);
        addReading(db, 1, 1000, "A.java");
        addSession(db, 3);  // nothing at all
    });
    commands::FixationSettings settings;
    settings.algorithm = "IVT";
    // A speed is never below zero, so with a negative limit IVT accepts no sample, and session 1
    // yields an empty run although it has a full reading.
    settings.velocity = -5;
    // A set gap limit adds ",gap=75" to the settings text; without one the text ends after the
    // second number.
    settings.max_gap = 75;
    auto result = generate(dir, settings);
    ASSERT_EQ(result.empty_runs.size(), 2u);
    // The settings text in brackets comes from the run itself. Session 3 has none, so its warning
    // ends without brackets.
    EXPECT_EQ(commands::emptyRunWarning(result.empty_runs[0]),
              "Warning: the run of session 1 found no fixation (IVT,-5,80,gap=75)");
    EXPECT_EQ(commands::emptyRunWarning(result.empty_runs[1]), "Warning: the run of session 3 found no fixation");

    // Runs on the same database again. The result speaks of this call alone: session 1 now has
    // fixations, and its earlier empty run is not reported a second time.
    result = generate(dir, idt(125, 10));
    ASSERT_EQ(result.empty_runs.size(), 1u);
    EXPECT_EQ(result.empty_runs[0].session_id, 3);
}

TEST(FixationRunsSummary, CountsTheRunsAndNamesEachRunWithoutFixations) {
    commands::FixationSettings gap;
    gap.algorithm = "IVT";
    gap.max_gap = 75;
    commands::FixationSettings no_gap = gap;
    no_gap.max_gap.reset();
    const std::string cut = "The gaze targets' samples were cut into 2 pieces at pauses longer than 75 ms.";
    const struct {
        const char* label;
        commands::FixationSettings settings;
        // Filled by position: runs, fixations, empty runs, pieces. So {2, 7, {}, 2} reads as 2
        // runs, 7 fixations, no empty run and samples cut into 2 pieces.
        commands::FixationDataResult result;
        // How many empty runs get a warning line of their own; the others share one closing line.
        // With 3 empty runs and a limit of 1, run 1 is named and the rest become "2 more runs";
        // with 2 empty runs it is "1 more run", in the singular.
        std::size_t named;
        std::string summary;
    } cases[] = {
        {"fixations everywhere", gap, {2, 7, {}, 2}, 10, "Fixation runs written: 2 (7 fixations)\n" + cut},
        {"one fixation", gap, {1, 1, {}, 2}, 10, "Fixation runs written: 1 (1 fixation)\n" + cut},
        {"no cut", no_gap, {1, 3, {}, 0}, 10,
         "Fixation runs written: 1 (3 fixations)\nNo fixation spans a pause longer than 75 ms."},
        {"an empty run", gap, {2, 7, {{3, "IVT,-5,80,gap=75"}}, 2}, 10,
         "Fixation runs written: 2 (7 fixations)\n" + cut +
             "\nWarning: the run of session 3 found no fixation (IVT,-5,80,gap=75)"},
        {"a session without targets", gap, {1, 0, {{4, std::nullopt}}, 2}, 10,
         "Fixation runs written: 1 (0 fixations)\n" + cut + "\nWarning: the run of session 4 found no fixation"},
        {"more empty runs than named", gap, {3, 0, {{1, "IVT,-5,80,gap=75"}, {2, "IVT,-5,80,gap=75"}, {3, "IVT,-5,80,gap=75"}}, 2}, 1,
         "Fixation runs written: 3 (0 fixations)\n" + cut +
             "\nWarning: the run of session 1 found no fixation (IVT,-5,80,gap=75)\nWarning: 2 more runs found no fixation"},
        {"one more", gap, {2, 0, {{1, "IVT,-5,80,gap=75"}, {2, "IVT,-5,80,gap=75"}}, 2}, 1,
         "Fixation runs written: 2 (0 fixations)\n" + cut +
             "\nWarning: the run of session 1 found no fixation (IVT,-5,80,gap=75)\nWarning: 1 more run found no fixation"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(commands::fixationRunsSummary(c.settings, c.result, c.named), c.summary);
    }
}

TEST(GenerateFixationData, TargetsAreFilteredApartAndNumberedTogetherByStartTime) {
    TempDir dir;
    makeStudy(dir, [](VelmorDB& db) {
        // The last argument of addTrack is the step between event times: A.java gets 100, 102 up
        // to 116, and B.java 101, 103 up to 117.
        addSession(db, 1);
        // Interleaved event times: filtered together, the two tracks would be one scatter.
        addTrack(db, 1, 100, "A.java", {0, 2, 4, 6, 30, 31, 32, 33, 34}, 2);
        addTrack(db, 1, 101, "B.java", {500, 502, 504, 506, 530, 531, 532, 533, 534}, 2);
    });
    // Each track jumps from 6 to 30 (or 506 to 530), more than the dispersion of 10, so each gives
    // two fixations.
    const auto result = generate(dir, idt(10, 3));
    EXPECT_EQ(result.runs, 1u);

    VelmorDB db;
    db.create(dir.folder(), "study.db3");
    EXPECT_EQ(asText(query(db, "SELECT filter FROM fixation_run")[0][0]), "IDT,10,3");
    const auto fixations = storedFixations(db);
    ASSERT_EQ(fixations.size(), 4u);
    // Numbering runs across the targets by start time, so A and B alternate; numbering target by
    // target would give 100, 110, 101, 111.
    const std::vector<std::int64_t> starts = {100, 101, 110, 111};
    const std::vector<std::string> targets = {"A.java", "B.java", "A.java", "B.java"};
    // Mean x of the gazes in each fixation: (0 + 2 + 4 + 6 + 30) / 5 = 8.4 and (31 + 32 + 33) / 3
    // = 32. B.java lies 500 further right throughout.
    const std::vector<double> xs = {8.4, 508.4, 32, 532};
    for (std::size_t i = 0; i < fixations.size(); ++i) {
        const auto& f = fixations[i];
        EXPECT_EQ(f.order, static_cast<std::int64_t>(i + 1));
        EXPECT_EQ(f.start, starts[i]);
        EXPECT_EQ(f.target, targets[i]);
        EXPECT_NEAR(f.x, xs[i], 1e-9);
        // A.java has the even event times and B.java the odd ones, so a single event of the other
        // parity means that the targets were filtered together.
        for (const auto ev : f.events) EXPECT_EQ(ev % 2, f.start % 2) << "fixation " << i << " mixes targets";
    }
    EXPECT_EQ(fixations[0].events, (std::vector<std::int64_t>{100, 102, 104, 106, 108}));
    db.close();
}

TEST(GenerateFixationData, FixationsStartingTogetherKeepTheOrderTheirTargetsWereProcessed) {
    TempDir dir;
    makeStudy(dir, [](VelmorDB& db) {
        addSession(db, 1);
        // Every gaze recorded on two targets: both give the same fixations.
        addTrack(db, 1, 100, "A.java", {0, 2, 4, 6, 30, 31, 32, 33, 34});
        // The same nine gazes, 100 to 108, get a second context row for B.java, which makes each
        // fixation start at the same time on both targets.
        for (std::int64_t ev = 100; ev <= 108; ++ev) addContext(db, ev, "B.java");
    });
    std::vector<std::string> statuses;
    generate(dir, idt(10, 3), &statuses);
    ASSERT_EQ(statuses.size(), 2u);
    // Which target comes first is read from the status texts and not assumed, so the test holds
    // for either order of processing.
    const std::string firstTarget = statuses[0].substr(std::string("Processing target ").size());
    const std::string secondTarget = statuses[1].substr(std::string("Processing target ").size());

    VelmorDB db;
    db.create(dir.folder(), "study.db3");
    const auto fixations = storedFixations(db);
    ASSERT_EQ(fixations.size(), 4u);
    EXPECT_EQ(fixations[0].target, firstTarget);
    EXPECT_EQ(fixations[1].target, secondTarget);
    EXPECT_EQ(fixations[2].target, firstTarget);
    EXPECT_EQ(fixations[3].target, secondTarget);
    // Makes sure that the first two really tie; otherwise the order checked above could come from
    // the start times alone.
    EXPECT_EQ(fixations[0].start, fixations[1].start);
    db.close();
}

TEST(GenerateFixationData, GazesWithoutTargetJoinNoFixationAndARepeatedContextRowIsLinkedOnce) {
    TempDir dir;
    makeStudy(dir, [](VelmorDB& db) {
        addSession(db, 1);
        // Eleven gazes with event times 100 to 110, all below the 200 from which the gazes without
        // target are numbered.
        addTrack(db, 1, 100, "A.java", {0, 2, 4, 6, 8, 9, 7, 5, 300, 301, 302});
        addContext(db, 102, "A.java", 9, 9);  // a second record of the same gaze
        // Gazes right inside the fixation, but on no target.
        addGaze(db, 200, 1, 3.0, 100.0);
        addContext(db, 200, std::nullopt);
        addGaze(db, 201, 1, 3.0, 100.0);
        addContext(db, 201, "");
        addGaze(db, 202, 1, 3.0, 100.0);
    });
    generate(dir, idt(20, 3));

    VelmorDB db;
    db.create(dir.folder(), "study.db3");
    const auto fixations = storedFixations(db);
    ASSERT_FALSE(fixations.empty());
    // Event 102 has two context rows for A.java but appears once. A plain join of gazes and
    // context rows would list it twice.
    EXPECT_EQ(fixations[0].events, (std::vector<std::int64_t>{100, 101, 102, 103, 104, 105, 106, 107, 108}));
    for (const auto& f : fixations)
        for (const auto ev : f.events) EXPECT_LT(ev, 200);
    db.close();
}

TEST(GenerateFixationData, SettingsTextsOfTheDefaultsAndOfNegativeValues) {
    // The values after the name are window size, radius and peak, the same order that basic()
    // takes them in.
    EXPECT_EQ(commands::fixationSettingsText(withAlgorithm("BASIC")), "BASIC,4,35,40");
    EXPECT_EQ(commands::fixationSettingsText(withAlgorithm("IDT")), "IDT,125,10");
    EXPECT_EQ(commands::fixationSettingsText(withAlgorithm("IVT")), "IVT,50,80");
    EXPECT_EQ(commands::fixationSettingsText(idt(-3, 1)), "IDT,-3,1");
}

// The parameter is the algorithm's name and the settings text expected for its defaults.
class EachFilter : public ::testing::TestWithParam<std::pair<std::string, std::string>> {};

TEST_P(EachFilter, StoresOneOrderedRunPerSessionWithTheSettingsText) {
    const auto& [algorithm, text] = GetParam();
    TempDir dir;
    makeStudy(dir, [](VelmorDB& db) {
        addSession(db, 5);
        addReading(db, 5, 1000, "A.java");
        addSession(db, 6);
        addReading(db, 6, 2000, "B.java");
    });
    const auto result = generate(dir, withAlgorithm(algorithm));
    EXPECT_EQ(result.runs, 2u);

    VelmorDB db;
    db.create(dir.folder(), "study.db3");
    // typeof shows how SQLite stored the id: a session id written as text could still compare and
    // read like a number, but would give "text" here.
    const auto runs = query(db, "SELECT session_id, typeof(session_id), filter, fixation_run_id FROM fixation_run ORDER BY session_id");
    ASSERT_EQ(runs.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(asInt(runs[i][0]), static_cast<std::int64_t>(5 + i));
        EXPECT_EQ(asText(runs[i][1]), "integer");
        EXPECT_EQ(asText(runs[i][2]), text);
    }
    // Order numbers start again at 1 in each run, so the fixations are split by run before they
    // are checked.
    std::map<std::int64_t, std::vector<StoredFixation>> byRun;
    for (auto& f : storedFixations(db)) byRun[f.run].push_back(f);
    ASSERT_EQ(byRun.size(), 2u) << "each session's dwells give fixations";
    for (const auto& [run, fixations] : byRun) {
        // runs is sorted by session, so its first row is session 5, whose reading starts at event
        // 1000; the other run must belong to session 6 and start at 2000.
        const std::int64_t first = run == asInt(runs[0][3]) ? 1000 : 2000;
        for (std::size_t i = 0; i < fixations.size(); ++i) {
            EXPECT_EQ(fixations[i].order, static_cast<std::int64_t>(i + 1));
            if (i > 0) {
                EXPECT_LE(fixations[i - 1].start, fixations[i].start);
            }
            ASSERT_FALSE(fixations[i].events.empty());
            // The stored start has to be the earliest of the linked event times, whatever order
            // the links were written in.
            EXPECT_EQ(fixations[i].start, *std::min_element(fixations[i].events.begin(), fixations[i].events.end()));
            for (const auto ev : fixations[i].events) {
                // Both readings lie within 120 event times of their first one, so a gaze taken
                // from the other session falls outside these bounds.
                EXPECT_GE(ev, first);
                EXPECT_LT(ev, first + 120);
            }
        }
    }
    // The command reports the sum over all sessions, not the count of the last run.
    EXPECT_EQ(static_cast<std::size_t>(queryInt(db, "SELECT count(*) FROM fixation")), result.fixations);
    db.close();
}

// The last argument names each case after its algorithm. GoogleTest accepts only letters, digits
// and underscores there, and the names must differ.
INSTANTIATE_TEST_SUITE_P(Defaults, EachFilter,
                         ::testing::Values(std::pair<std::string, std::string>{"BASIC", "BASIC,4,35,40"},
                                           std::pair<std::string, std::string>{"IDT", "IDT,125,10"},
                                           std::pair<std::string, std::string>{"IVT", "IVT,50,80"}),
                         [](const auto& param) { return param.param.first; });

TEST(GenerateFixationData, EveryCommandAddsItsOwnRunPerSession) {
    TempDir dir;
    makeStudy(dir, [](VelmorDB& db) {
        addSession(db, 1);
        addReading(db, 1, 1000, "A.java");
        addSession(db, 2);
        addReading(db, 2, 2000, "A.java");
    });
    generate(dir, withAlgorithm("IDT"));
    generate(dir, withAlgorithm("IDT"));

    VelmorDB db;
    db.create(dir.folder(), "study.db3");
    // Two commands over two sessions make 4 runs; a command neither replaces nor reuses the runs
    // of the one before. The next query checks that they are spread as two per session.
    EXPECT_EQ(queryInt(db, "SELECT count(*) FROM fixation_run"), 4);
    EXPECT_EQ(queryInt(db, "SELECT count(*) FROM (SELECT session_id FROM fixation_run GROUP BY session_id "
                           "HAVING count(*) = 2)"),
              2);
    // Each run numbers its own fixations from 1, and every fixation has an id of its own.
    EXPECT_EQ(queryInt(db, "SELECT count(*) FROM (SELECT fixation_run_id FROM fixation GROUP BY fixation_run_id "
                           "HAVING min(fixation_order_number) = 1 AND max(fixation_order_number) = count(*))"),
              4);
    // Ids must be unique over the whole table and not just within a run, since fixation_gaze
    // refers to a fixation by its id alone.
    EXPECT_EQ(queryInt(db, "SELECT count(DISTINCT fixation_id) FROM fixation"),
              queryInt(db, "SELECT count(*) FROM fixation"));
    // Equal counts also mean that no fixation was stored without at least one linked gaze.
    EXPECT_EQ(queryInt(db, "SELECT count(DISTINCT fixation_id) FROM fixation_gaze"),
              queryInt(db, "SELECT count(*) FROM fixation"));
    db.close();
}

TEST(GenerateFixationData, ManySessionsWithoutGazesGetDistinctRunIds) {
    TempDir dir;
    makeStudy(dir, [](VelmorDB& db) {
        for (std::int64_t s = 1; s <= 60; ++s) addSession(db, s);
    });
    EXPECT_EQ(generate(dir, withAlgorithm("BASIC")).runs, 60u);
    VelmorDB db;
    db.create(dir.folder(), "study.db3");
    // With no gazes there is little work between one run and the next, and still 60 sessions must
    // give 60 different ids.
    EXPECT_EQ(queryInt(db, "SELECT count(DISTINCT fixation_run_id) FROM fixation_run"), 60);
    // A later session never gets an earlier id.
    EXPECT_EQ(queryInt(db, "SELECT count(*) FROM fixation_run a JOIN fixation_run b "
                           "ON a.session_id < b.session_id AND a.fixation_run_id >= b.fixation_run_id"),
              0);
    db.close();
}

struct MidwayFailure {
    std::string name;
    std::string sabotage;  // SQL run on the study before the command
};
// GoogleTest finds this overload by the argument's type and prints the case's name in its
// messages.
void PrintTo(const MidwayFailure& c, std::ostream* os) { *os << c.name; }

class FailureMidway : public ::testing::TestWithParam<MidwayFailure> {};

TEST_P(FailureMidway, KeepsTheRunsOfEarlierSessionsAndNothingOfTheFailingOne) {
    TempDir dir;
    makeStudy(dir, [](VelmorDB& db) {
        // Session s has its gazes from s * 1000 on. The sabotage aims at events 2010 and 2050,
        // both in session 2, so session 1 is finished before the failure and session 3 is never
        // reached.
        for (std::int64_t s = 1; s <= 3; ++s) {
            addSession(db, s);
            addReading(db, s, s * 1000, "A.java");
        }
        db.commit();
        // Must come after the sessions are filled: the UPDATE changes the row of event 2010, which
        // has to exist by then.
        test::connectionOf(db).exec(GetParam().sabotage.c_str());
    });
    EXPECT_ANY_THROW(generate(dir, withAlgorithm("IDT")));
    // The backup copy has to go when the command fails as well, not only after a success.
    EXPECT_EQ(filesIn(dir), std::vector<std::string>{"study.db3"});

    VelmorDB db;
    db.create(dir.folder(), "study.db3");
    EXPECT_EQ(queryInt(db, "SELECT count(*) FROM fixation_run"), 1);
    EXPECT_EQ(queryInt(db, "SELECT session_id FROM fixation_run"), 1);
    const auto fixations = storedFixations(db);
    EXPECT_FALSE(fixations.empty());
    for (const auto& f : fixations) {
        for (const auto ev : f.events) EXPECT_LT(ev, 2000);
    }
    // No fixation may be left behind whose run was rolled back, which the count of runs alone
    // would not show.
    EXPECT_EQ(queryInt(db, "SELECT count(*) FROM fixation WHERE fixation_run_id NOT IN (SELECT fixation_run_id FROM fixation_run)"), 0);
    EXPECT_EQ(queryInt(db, "SELECT count(*) FROM fixation_gaze WHERE event_time >= 2000"), 0);
    db.close();
}

// The first case fails while gazes are read, the second while links are written. RAISE(ABORT)
// undoes just the statement that fired the trigger and leaves the transaction open, so the rows
// stored earlier for session 2 vanish only if the command rolls them back.
INSTANTIATE_TEST_SUITE_P(
    Cases, FailureMidway,
    ::testing::Values(
        MidwayFailure{"RowThatCannotBeConverted", "UPDATE gaze SET x = 'left of screen' WHERE event_time = 2010"},
        MidwayFailure{"InsertRefused", "CREATE TRIGGER refuse AFTER INSERT ON fixation_gaze WHEN NEW.event_time = 2050 "
                                       "BEGIN SELECT RAISE(ABORT, 'refused'); END"}),
    [](const auto& param) { return param.param.name; });

// A setting that must be turned down, with the one message expected both from the check and from
// the command's exception.
struct Refusal {
    std::string name;
    commands::FixationSettings settings;
    std::string message;
};
void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }

class RefusedSettings : public ::testing::TestWithParam<Refusal> {};

TEST_P(RefusedSettings, AreRefusedBeforeAnythingIsCopiedOrWritten) {
    TempDir dir;
    makeStudy(dir, [](VelmorDB& db) {
        addSession(db, 1);
        addReading(db, 1, 1000, "A.java");
    });
    const std::string before = readFile(dir.file("study.db3"));
    const auto& refusal = GetParam();
    // The check returns the message, or nullopt if the settings are fine, and needs no database.
    EXPECT_EQ(commands::checkFixationSettings(refusal.settings), refusal.message);
    try {
        generate(dir, refusal.settings);
        // Reached only if the command did not throw; without this line, accepted settings would
        // pass the test unnoticed.
        ADD_FAILURE() << "accepted";
    } catch (const VelmorError& e) {
        EXPECT_EQ(std::string(e.what()), refusal.message);
    }
    EXPECT_EQ(readFile(dir.file("study.db3")), before);
    EXPECT_EQ(filesIn(dir), std::vector<std::string>{"study.db3"});
}

// Does not set the algorithm and so depends on BASIC being the default, as the text "BASIC,4,0,40"
// further down confirms.
commands::FixationSettings basic(std::int64_t window, std::int64_t radius, std::int64_t peak) {
    commands::FixationSettings s;
    s.window_size = window;
    s.radius = radius;
    s.peak = peak;
    return s;
}

// Zero and a negative value are tried for each limit. The radius has no case here because 0 and -5
// are accepted by the next test.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedSettings,
    ::testing::Values(Refusal{"BasicWindowSizeZero", basic(0, 35, 40), "Window Size must be at least 1"},
                      Refusal{"BasicWindowSizeNegative", basic(-4, 35, 40), "Window Size must be at least 1"},
                      Refusal{"BasicPeakZero", basic(4, 35, 0), "Peak must be at least 1"},
                      Refusal{"BasicPeakNegative", basic(4, 35, -40), "Peak must be at least 1"},
                      Refusal{"IdtDurationWindowZero", idt(125, 0), "Duration Window must be at least 1"},
                      Refusal{"IdtDurationWindowNegative", idt(125, -10), "Duration Window must be at least 1"}),
    [](const auto& param) { return param.param.name; });

TEST(GenerateFixationData, AcceptsValuesWithADefinedOutcome) {
    struct Case {
        commands::FixationSettings settings;
        std::string text;
        bool findsFixations;
    };
    // Odd values that are still allowed, as they have a clear result: nothing moves slower than
    // -1, and no spread of points is as small as -1, so IVT and IDT simply find nothing.
    commands::FixationSettings ivtNegative = withAlgorithm("IVT");
    ivtNegative.velocity = -1;
    commands::FixationSettings idtIgnoresBasic = idt(125, 10);
    // Zero would be refused for BASIC, but IDT does not use these fields, and the check looks only
    // at those of the chosen algorithm.
    idtIgnoresBasic.window_size = 0;
    idtIgnoresBasic.peak = 0;
    const std::vector<Case> cases = {
        {idt(-1, 10), "IDT,-1,10", false},
        {ivtNegative, "IVT,-1,80", false},
        {basic(4, 0, 40), "BASIC,4,0,40", true},
        {basic(4, -5, 40), "BASIC,4,-5,40", true},
        {idtIgnoresBasic, "IDT,125,10", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // A new folder for each case keeps the table at one run, so the first row read below
        // belongs to this case.
        TempDir dir;
        makeStudy(dir, [](VelmorDB& db) {
            addSession(db, 1);
            addReading(db, 1, 1000, "A.java");
        });
        EXPECT_EQ(commands::checkFixationSettings(c.settings), std::nullopt);
        const auto result = generate(dir, c.settings);
        EXPECT_EQ(result.runs, 1u);
        EXPECT_EQ(result.fixations > 0, c.findsFixations);
        VelmorDB db;
        db.create(dir.folder(), "study.db3");
        EXPECT_EQ(asText(query(db, "SELECT filter FROM fixation_run")[0][0]), c.text);
        db.close();
    }
}

}  // namespace
