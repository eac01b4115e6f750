// Fixation runs with a maximum gap: a gaze target's samples are cut where their system time
// pauses for longer than the gap, and each piece is filtered on its own.
#include "commands/commands.h"
#include "core/fixation_study.h"
#include "db/database.h"
#include "database_access.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

using namespace velmor;
using namespace velmor::test;

namespace {

struct Fixation {
    std::int64_t start;
    double x;
    std::vector<std::int64_t> events;
    bool operator==(const Fixation&) const = default;
};

void PrintTo(const Fixation& f, std::ostream* os) {
    *os << "{start " << f.start << ", x " << f.x << ", " << f.events.size() << " events}";
}

struct StudyRun {
    std::string settings;
    std::vector<Fixation> fixations;  // in order-number order
    commands::FixationDataResult result;
};

// Makes study.db3 in a new folder with one session filled by `fill`, runs the command, and
// reads back the one run.
StudyRun runOf(const std::function<void(VelmorDB&)>& fill, const commands::FixationSettings& settings) {
    TempDir dir;
    {
        VelmorDB db;
        db.create(dir.folder(), "study.db3");
        addSession(db, 1);
        fill(db);
        db.close();
    }
    StudyRun run;
    {
        QuietStdout quiet;
        run.result = commands::generateFixationData(dir.folder(), "study.db3", settings, Progress{});
    }
    VelmorDB db;
    db.create(dir.folder(), "study.db3");
    run.settings = asText(query(db, "SELECT filter FROM fixation_run")[0][0]);
    sqlite::Statement gazes(test::connectionOf(db), "SELECT event_time FROM fixation_gaze WHERE fixation_id = ? ORDER BY rowid");
    for (const auto& r : query(db, "SELECT fixation_id, fixation_start_event_time, x FROM fixation "
                                   "ORDER BY fixation_order_number")) {
        Fixation f{asInt(r[1]), std::holds_alternative<double>(r[2]) ? std::get<double>(r[2]) : static_cast<double>(asInt(r[2])), {}};
        gazes.bind(1, asText(r[0]));
        for (const auto& g : gazes.all()) f.events.push_back(asInt(g[0]));
        run.fixations.push_back(std::move(f));
    }
    db.close();
    return run;
}

commands::FixationSettings settingsOf(const std::string& algorithm, std::optional<std::int64_t> max_gap) {
    commands::FixationSettings s;
    s.algorithm = algorithm;
    s.duration_window = 5;  // I-DT: pieces of 5 samples can hold a fixation
    s.duration = 40;        // I-VT: 4 samples at 10 ms
    s.max_gap = max_gap;
    return s;
}

// `count` samples on the event times first, first + 1, ... (system times ten milliseconds
// apart), each on `target`: the first half at (x, 100), the second half at (then, 100), with a
// pixel of jitter. The jump between them ends a fixation for every filter.
void dwell(VelmorDB& db, std::int64_t first, int count, double x, const std::string& target = "A.java",
           std::optional<double> then = std::nullopt) {
    std::vector<double> xs;
    for (int i = 0; i < count; ++i) xs.push_back((i < count / 2 ? x : then.value_or(x + 400)) + (i % 2));
    addTrack(db, 1, first, target, xs);
}

// Whether a fixation holds samples from both sides of the event time `pause`.
bool spansAcross(const Fixation& f, std::int64_t pause) {
    bool before = false, after = false;
    for (const auto ev : f.events) (ev < pause ? before : after) = true;
    return before && after;
}

struct GapCase {
    std::string name;
    std::function<void(VelmorDB&)> fill;
    std::int64_t max_gap;
    std::size_t pieces;           // the targets' samples cut into
    std::int64_t pause;           // no fixation may hold samples from both sides of this event time
    // The same study with each piece on a target of its own and no cut: its run must equal the
    // run with the cut.
    std::function<void(VelmorDB&)> as_separate_targets;
};

std::vector<GapCase> gapCases() {
    return {
        // A pause of 500 ms between two dwells at the same place.
        {"OnePauseLongerThanTheGap", [](VelmorDB& db) { dwell(db, 1, 20, 300); dwell(db, 71, 20, 301); }, 75, 2, 71,
         [](VelmorDB& db) { dwell(db, 1, 20, 300); dwell(db, 71, 20, 301, "A.java#2"); }},
        // Event times 20 and 30: a pause of exactly 100 ms is no cut.
        {"APauseOfExactlyTheGap", [](VelmorDB& db) { dwell(db, 1, 20, 300); dwell(db, 30, 20, 301); }, 100, 1, 0,
         [](VelmorDB& db) { dwell(db, 1, 20, 300); dwell(db, 30, 20, 301); }},
        {"APauseOneMillisecondLongerThanTheGap", [](VelmorDB& db) { dwell(db, 1, 20, 300); dwell(db, 30, 20, 301); },
         99, 2, 30, [](VelmorDB& db) { dwell(db, 1, 20, 300); dwell(db, 30, 20, 301, "A.java#2"); }},
        // B's samples between A's two dwells: A pauses for 310 ms.
        {"AnotherTargetBetweenAndALongerGap",
         [](VelmorDB& db) { dwell(db, 1, 20, 300); dwell(db, 21, 30, 900, "B.java"); dwell(db, 51, 20, 301); }, 400,
         2, 0, [](VelmorDB& db) {
             dwell(db, 1, 20, 300);
             dwell(db, 21, 30, 900, "B.java");
             dwell(db, 51, 20, 301);
         }},
        {"AnotherTargetBetweenAndTheDefaultGap",
         [](VelmorDB& db) { dwell(db, 1, 20, 300); dwell(db, 21, 30, 900, "B.java"); dwell(db, 51, 20, 301); }, 75, 3,
         51, [](VelmorDB& db) {
             dwell(db, 1, 20, 300);
             dwell(db, 21, 30, 900, "B.java");
             dwell(db, 51, 20, 301, "A.java#2");
         }},
        // Three samples after the pause: too few for a fixation of their own.
        {"APieceTooShortForTheFilter", [](VelmorDB& db) { dwell(db, 1, 20, 300); dwell(db, 71, 3, 301); }, 75, 2, 71,
         [](VelmorDB& db) { dwell(db, 1, 20, 300); dwell(db, 71, 3, 301, "A.java#2"); }},
    };
}

void PrintTo(const GapCase& c, std::ostream* os) { *os << c.name; }

class CutAtPauses : public ::testing::TestWithParam<std::tuple<GapCase, std::string>> {};

TEST_P(CutAtPauses, EachPieceIsFilteredOnItsOwn) {
    const auto& [c, algorithm] = GetParam();
    const StudyRun cut = runOf(c.fill, settingsOf(algorithm, c.max_gap));
    const StudyRun separate = runOf(c.as_separate_targets, settingsOf(algorithm, std::nullopt));

    EXPECT_EQ(cut.result.pieces, c.pieces);
    EXPECT_EQ(cut.settings, commands::fixationSettingsText(settingsOf(algorithm, std::nullopt)) + ",gap=" +
                                std::to_string(c.max_gap));
    ASSERT_FALSE(cut.fixations.empty());
    EXPECT_EQ(cut.fixations, separate.fixations);
    for (const Fixation& f : cut.fixations) {
        if (c.pause > 0) {
            EXPECT_FALSE(spansAcross(f, c.pause)) << "a fixation spans the pause";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(AllFilters, CutAtPauses,
                         ::testing::Combine(::testing::ValuesIn(gapCases()), ::testing::Values("BASIC", "IDT", "IVT")),
                         [](const auto& p) { return std::get<0>(p.param).name + "_" + std::get<1>(p.param); });

TEST(FixationGap, WithoutACutTheRunIsTheFiltersAloneAndCountsTheFixationsAcrossAPause) {
    // The gaze rests at x = 700 before the pause of 500 ms and after it.
    const auto fill = [](VelmorDB& db) { dwell(db, 1, 20, 300, "A.java", 700); dwell(db, 71, 20, 700, "A.java", 300); };
    const StudyRun none = runOf(fill, settingsOf("IDT", std::nullopt));
    EXPECT_EQ(none.settings, "IDT,125,5");
    const auto across = std::count_if(none.fixations.begin(), none.fixations.end(),
                                      [](const Fixation& f) { return spansAcross(f, 71); });
    EXPECT_EQ(across, 1) << "I-DT merges the two rests at x = 700 across the pause";
    EXPECT_EQ(none.result.pieces, 1u);
    EXPECT_EQ(none.result.fixations_across_pause, 1u);
    EXPECT_GT(none.result.longest_across_pause_ms, 500);
    EXPECT_EQ(commands::fixationPauseSummary(settingsOf("IDT", std::nullopt), none.result),
              "Warning: 1 fixation spans a pause longer than 75 ms between two of its samples; the longest of them "
              "lasts " + std::to_string(none.result.longest_across_pause_ms) + " ms.");

    const StudyRun cut = runOf(fill, settingsOf("IDT", 75));
    EXPECT_EQ(cut.fixations.size(), none.fixations.size() + 1);
    EXPECT_EQ(cut.result.fixations_across_pause, 0u) << "counted only without a cut";
    EXPECT_EQ(commands::fixationPauseSummary(settingsOf("IDT", 75), cut.result),
              "The gaze targets' samples were cut into 2 pieces at pauses longer than 75 ms.");
    EXPECT_EQ(commands::fixationPauseSummary(settingsOf("IDT", std::nullopt), commands::FixationDataResult{}),
              "No fixation spans a pause longer than 75 ms.");
}

TEST(FixationGap, AStepBackInTimeIsNoPauseAndAnInvalidSampleIsNone) {
    // Event order 1..40, but the system time of the 21st steps back by a second; and an invalid
    // sample (no position) stands among them: neither cuts.
    const auto fill = [](VelmorDB& db) {
        dwell(db, 1, 40, 300);
        test::beginWrite(db);
        test::connectionOf(db).exec("UPDATE gaze SET system_time = system_time - 1000 WHERE event_time >= 21");
        test::connectionOf(db).exec("UPDATE gaze SET x = NULL WHERE event_time = 30");
    };
    const StudyRun cut = runOf(fill, settingsOf("IDT", 75));
    EXPECT_EQ(cut.result.pieces, 1u);
    EXPECT_EQ(cut.fixations, runOf(fill, settingsOf("IDT", std::nullopt)).fixations);
}

TEST(FixationGap, AMaximumGapBelowOneIsRefusedNamingIt) {
    for (const std::int64_t gap : {0, -75}) {
        const auto problem = commands::checkFixationSettings(settingsOf("BASIC", gap));
        ASSERT_TRUE(problem.has_value()) << gap;
        EXPECT_EQ(*problem, "Maximum gap must be at least 1");
    }
    EXPECT_FALSE(commands::checkFixationSettings(settingsOf("BASIC", 1)).has_value());
}

}  // namespace
