/*
 * Checks the velocity filter step by step and as a whole, with exact results. Rows become a gaze
 * vector, its entries get their distance from the entry before, those no faster than a threshold
 * are gathered into numbered groups, and groups that last long enough give a fixation at their
 * mean position. The steps share the same sample objects, so group numbers written by one step
 * show in the gaze vector. The first group loses its first entry and the last group is not closed,
 * which shapes the expected results.
 */
#include "core/filter_references.h"
#include "core/fixation_checks.h"
#include "core/gaze_rows.h"
#include "fixation/ivt_fixation_filter.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <string>

using namespace velmor;
using namespace velmor::test;
namespace ivt = velmor::ivt_fixation_filter;

namespace {

std::vector<Row> onX(const std::vector<double>& xs) { return rowsAt(xs, std::vector<double>(xs.size(), 0.0)); }

Row validRow(std::int64_t event, double x, std::int64_t millis) {
    return gazeRow(Value(event), Value(x), Value(0.0), Value(millis));
}

// Both limits are inclusive: a velocity equal to the threshold still groups, and a group exactly
// as long as the duration, in milliseconds, is accepted.
struct IvtCase {
    const char* name;
    std::vector<Row> rows;
    std::int64_t velocity, duration;
    std::vector<Expected> fixations;
};

// Cases show their names in test listings.
void PrintTo(const IvtCase& c, std::ostream* os) { *os << c.name; }

class IvtFilter : public ::testing::TestWithParam<IvtCase> {};

TEST_P(IvtFilter, GivesExactResult) {
    const auto& c = GetParam();
    const GazeVector gazes = buildRawGazeVector(c.rows);
    const auto groups = ivt::calculateFixationGroups(ivt::calculateVelocityVector(gazes), gazes, c.velocity);
    expectFixations(ivt::filterFixationGroups(groups, c.duration), gazes, c.fixations);
}

// The velocities are 0, 1, 1, 1, 47, 1, 1, 1, 47, 1. At a threshold of 5 the two jumps join no
// group, leaving entries 0 to 3, 5 to 7 and 9. Without entry 0 and the last group, that gives
// entries 1 to 3 at mean 2 and 5 to 7 at mean 52, both 40 ms from first to last.
const std::vector<double> kWorked = {0, 1, 2, 3, 50, 51, 52, 53, 100, 101};

INSTANTIATE_TEST_SUITE_P(
    Cases, IvtFilter,
    ::testing::Values(
        IvtCase{"WorkedExample", onX(kWorked), 5, 40, {{2, 0, {1, 2, 3}}, {52, 0, {5, 6, 7}}}},
        IvtCase{"WorkedExampleOneMillisecondLonger", onX(kWorked), 5, 41, {}},
        // Steps of exactly the threshold are fixation samples: one group, still open at the end.
        IvtCase{"VelocityAtThresholdGroupsButLastGroupStaysOpen", onX({0, 5, 10, 15, 20}), 5, 0, {}},
        IvtCase{"VelocityAtThresholdClosedByNextGroup", onX({0, 5, 10, 15, 100, 105}), 5, 0,
                {{10, 0, {1, 2, 3}}}},
        IvtCase{"FewerThanFourEntries", onX({0, 1, 2}), 5, 0, {}},
        // Three of one group then one of the next: the second and third entries, when long enough.
        IvtCase{"ThreeThenOneLongEnough", onX({0, 1, 2, 100, 101}), 5, 20, {{1.5, 0, {1, 2}}}},
        IvtCase{"ThreeThenOneTooShort", onX({0, 1, 2, 100, 101}), 5, 21, {}},
        IvtCase{"FourOfOneGroup", onX({0, 1, 2, 3}), 5, 0, {}},
        // A middle group of two is gathered whole; the last group is never closed.
        IvtCase{"GroupOfTwoInTheMiddle", onX({0, 1, 2, 100, 101, 102, 200, 201, 202}), 5, 20,
                {{1.5, 0, {1, 2}}, {101.5, 0, {4, 5}}}},
        // A first group of two loses its first entry and is rejected, even with no duration asked.
        IvtCase{"GroupOfTwoAtTheStart", onX({0, 1, 100, 101, 102, 103, 200, 201}), 5, 0, {{102, 0, {3, 4, 5}}}},
        IvtCase{"NegativeVelocityGivesNothing", onX({0, 0, 0, 0, 0, 0}), -1, 0, {}},
        IvtCase{"EmptyVector", {}, 5, 0, {}},
        IvtCase{"OneEntry", onX({3}), 5, 0, {}}),
    [](const auto& p) { return std::string(p.param.name); });

// Rows A, B, C, two invalid rows, D, E: the vector is A, B, C, C, C, D, E. The repeats of C have
// velocity 0, keep group 1 going and count in the mean, but carry C's system time.
std::vector<Row> rowsWithRepeats() {
    return {validRow(1, 0, 0),   validRow(2, 1, 20), validRow(3, 2, 40), invalidRow(4, 60),
            invalidRow(5, 80), validRow(6, 100, 100), validRow(7, 101, 120)};
}

// The mean runs over four entries, (1 + 2 + 2 + 2) / 4 = 1.75, while the gaze set holds C once.
TEST(IvtFilter, RepeatedSamplesKeepGroupAndCountInMeanButNotInDuration) {
    const GazeVector gazes = buildRawGazeVector(rowsWithRepeats());
    ASSERT_EQ(gazes.size(), 7u);
    const auto velocities = ivt::calculateVelocityVector(gazes);
    // Velocity is the plain distance between entries, not divided by time: D gets 98 although 60
    // ms lie between it and C.
    EXPECT_EQ(velocities, (std::vector<double>{0, 1, 1, 0, 0, 98, 1}));
    const auto groups = ivt::calculateFixationGroups(velocities, gazes, 5);
    // B, C, C, C is 20 ms long (C - B), not 60: accepted at 20, rejected at 21.
    expectFixations(ivt::filterFixationGroups(groups, 20), gazes, {{1.75, 0, {1, 2}}});
    EXPECT_TRUE(ivt::filterFixationGroups(groups, 21).empty());
}

TEST(IvtFilter, GroupNumbersAreWrittenIntoSamples) {
    const GazeVector gazes = buildRawGazeVector(onX(kWorked));
    const auto groups = ivt::calculateFixationGroups(ivt::calculateVelocityVector(gazes), gazes, 5);
    ASSERT_EQ(groups.size(), 8u);
    std::vector<std::optional<std::int64_t>> ids;
    // Read from the gaze vector, not from groups: the jumps, entries 4 and 8, are left out of
    // groups and carry no number.
    for (const auto& g : gazes) ids.push_back(g->group_id);
    const std::optional<std::int64_t> none;
    EXPECT_EQ(ids, (std::vector<std::optional<std::int64_t>>{1, 1, 1, 1, none, 2, 2, 2, none, 3}));
    EXPECT_EQ(groups[4], gazes[5]);  // the same objects
}

TEST(IvtFilter, VelocityVectorStartsAtZero) {
    // Even an empty vector gives one velocity, so the result can be longer than the input.
    EXPECT_EQ(ivt::calculateVelocityVector({}), (std::vector<double>{0}));
    const GazeVector gazes = buildRawGazeVector(rowsAt({0, 3, 3}, {0, 4, 4}));
    EXPECT_EQ(ivt::calculateVelocityVector(gazes), (std::vector<double>{0, 5, 0}));
    EXPECT_EQ(ivt::gaze_velocity(3, 4, 0, 0), 5.0);
}

// A rejected estimate is marked by the position -1, -1. The end is exclusive, so begin + 1 leaves
// a single entry, refused even at duration 0. The three entries span 40 ms, which passes at 40 and
// fails at 41.
TEST(IvtFilter, EstimateRejectsSingleEntriesAndShortCollections) {
    const GazeVector gazes = buildRawGazeVector(onX({4, 6, 8}));
    const auto one = ivt::computeFixationEstimate(gazes.begin(), gazes.begin() + 1, 0);
    EXPECT_EQ(one.x, -1);
    EXPECT_EQ(one.y, -1);
    EXPECT_EQ(ivt::computeFixationEstimate(gazes.begin(), gazes.end(), 40).x, 6);
    EXPECT_EQ(ivt::computeFixationEstimate(gazes.begin(), gazes.end(), 41).x, -1);
}

// The span is 2^64 - 1 ms, more than a signed 64-bit number holds: wrapped, it would be -1 and
// fall short of the duration. An x of 0 means accepted, where -1 would mean rejected.
TEST(IvtFilter, SpanBeyondSixtyFourBitsIsStillCompared) {
    const std::vector<Row> rows = {validRow(1, 0, std::numeric_limits<std::int64_t>::min()),
                                   validRow(2, 0, std::numeric_limits<std::int64_t>::max())};
    const GazeVector gazes = buildRawGazeVector(rows);
    EXPECT_EQ(ivt::computeFixationEstimate(gazes.begin(), gazes.end(), std::numeric_limits<std::int64_t>::max()).x, 0);
}

TEST(IvtFilter, IdentifyFixationsPrintsSteps) {
    ::testing::internal::CaptureStdout();
    const auto fixations = ivt::identifyFixations(onX(kWorked), 5, 40);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Building Gaze Vector...\nCalculate Velocity Vector...\nIdentify Fixation Groups...\n"
              "Filter Fixation Groups...\n");
    ASSERT_EQ(fixations.size(), 2u);
    EXPECT_EQ(fixations[0].x, 2);
    EXPECT_EQ(fixations[1].x, 52);
}

TEST(IvtFilter, MatchesPlainFilterOnRandomRecordings) {
    std::mt19937_64 rng(4242);
    int trialsWithFixations = 0;
    for (int trial = 0; trial < 300; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        const auto recording =
            reference::randomRecording(rng, rng() % 250, 6, static_cast<int>(1 + rng() % 20));
        // Runs from -1 to 10, so a threshold that no distance can meet is tried as well.
        const auto velocity = static_cast<std::int64_t>(rng() % 12) - 1;
        const auto duration = static_cast<std::int64_t>(rng() % 120);

        ::testing::internal::CaptureStdout();
        const auto fixations = ivt::identifyFixations(reference::rowsOf(recording), velocity, duration);
        ::testing::internal::GetCapturedStdout();
        const auto plain = reference::ivt(recording, static_cast<double>(velocity), duration);
        expectLikeReference(fixations, plain);
        if (!plain.empty()) ++trialsWithFixations;
    }
    // Guards against a run where both sides mostly agree on finding nothing: more than 100 of the
    // 300 recordings must give a fixation.
    EXPECT_GT(trialsWithFixations, 100);
}

}  // namespace
