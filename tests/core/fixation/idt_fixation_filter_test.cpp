#include "core/filter_references.h"
#include "core/fixation_checks.h"
#include "core/gaze_rows.h"
#include "fixation/idt_fixation_filter.h"
#include "platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

using namespace velmor;
using namespace velmor::test;
namespace idt = velmor::idt_fixation_filter;

namespace {

struct IdtCase {
    const char* name;
    std::vector<Row> rows;
    std::int64_t dispersion, window;
    std::vector<Expected> fixations;
};

// Cases show their names in test listings.
void PrintTo(const IdtCase& c, std::ostream* os) { *os << c.name; }

class IdtFilter : public ::testing::TestWithParam<IdtCase> {};

TEST_P(IdtFilter, GivesExactResult) {
    const auto& c = GetParam();
    const GazeVector gazes = buildRawGazeVector(c.rows);
    expectFixations(idt::calculateFixationVector(gazes, c.dispersion, c.window), gazes, c.fixations);
}

std::vector<Row> onX(const std::vector<double>& xs) { return rowsAt(xs, std::vector<double>(xs.size(), 0.0)); }

// Rows A (x=0), two invalid rows, B (x=30), C (x=1): the vector is A, A, A, B, C.
std::vector<Row> repeatedRows() {
    return {gazeRow(Value(std::int64_t{1}), Value(0.0), Value(0.0), Value(std::int64_t{0})), invalidRow(2, 20),
            invalidRow(3, 40), gazeRow(Value(std::int64_t{4}), Value(30.0), Value(0.0), Value(std::int64_t{60})),
            gazeRow(Value(std::int64_t{5}), Value(1.0), Value(0.0), Value(std::int64_t{80}))};
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IdtFilter,
    ::testing::Values(
        IdtCase{"WorkedExample", onX({0, 2, 4, 6, 30, 31, 32, 33, 34}), 10, 3,
                {{8.4, 0, indices(0, 5)}, {32, 0, indices(5, 8)}}},
        IdtCase{"WindowOfOne", onX({0, 50, 51, 200, 201}), 10, 1, {{25, 0, {0, 1}}, {125.5, 0, {2, 3}}}},
        IdtCase{"AtMostWindowEntriesGiveNothing", onX({0, 1, 2}), 10, 3, {}},
        IdtCase{"WindowPlusOneGivesTheWindow", onX({0, 1, 2, 3}), 10, 3, {{1, 0, {0, 1, 2}}}},
        // x spread 6 plus y spread 4: exactly the threshold.
        IdtCase{"DispersionAtThresholdIsAFixation", rowsAt({0, 6, 3, 50}, {0, 4, 2, 0}), 10, 3, {{3, 2, {0, 1, 2}}}},
        IdtCase{"DispersionJustAboveThresholdIsNot", rowsAt({0, 6, 3, 50}, {0, 4.5, 2, 0}), 10, 3, {}},
        IdtCase{"AllWithinGiveAllButTheLast", onX({5, 6, 5, 6, 5, 6, 5}), 10, 3, {{5.5, 0, indices(0, 6)}}},
        // The window slides past the jump, then the rest is one fixation.
        IdtCase{"SlidingWindowFindsLaterFixation", onX({0, 100, 200, 300, 301, 302, 303, 304}), 10, 3,
                {{301.5, 0, indices(3, 7)}}},
        IdtCase{"NegativeThresholdGivesNothing", onX({1, 1, 1, 1, 1}), -1, 2, {}},
        // The repeated A counts three times in the mean and its dispersion; B ends the expansion.
        IdtCase{"RepeatedSamplesCountPerEntry", repeatedRows(), 10, 2, {{7.5, 0, {0, 3}}}},
        // Left to right: (1e16 - 0) + 3 rounds to 1e16 + 4, minus 2 is beyond 1e16. Adding the two
        // spreads first would give 1e16 + 1, which rounds to 1e16, within the threshold.
        IdtCase{"DispersionAddsLeftToRight", rowsAt({0, 1e16, 0}, {2, 3, 2}), 10000000000000000, 2, {}},
        IdtCase{"EmptyVector", {}, 10, 3, {}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(IdtFilter, IdentifyFixationsPrintsStepsAndFindsFixations) {
    ::testing::internal::CaptureStdout();
    const auto fixations = idt::identifyFixations(onX({0, 2, 4, 6, 30, 31, 32, 33, 34}), 10, 3);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Building Gaze Vector...\nCalculate Fixations...\n");
    ASSERT_EQ(fixations.size(), 2u);
    EXPECT_EQ(fixations[0].x, 8.4);
    EXPECT_EQ(fixations[1].x, 32);
}

TEST(IdtFilter, DurationWindowBelowOneIsRefusedBeforeAnything) {
    for (std::int64_t window : {0, -3}) {
        ::testing::internal::CaptureStdout();
        EXPECT_THROW(idt::identifyFixations(onX({1, 2, 3}), 10, window), VelmorError);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    }
}

TEST(IdtFilter, MatchesPlainWalkOnRandomRecordingsWithManyTies) {
    std::mt19937_64 rng(99);
    int trialsWithFixations = 0;
    for (int trial = 0; trial < 500; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        // Clusters with integer jitter and jumps between them, so windows grow, end and slide.
        const auto recording = reference::randomRecording(rng, rng() % 200, 5, 20);
        const auto threshold = static_cast<std::int64_t>(rng() % 16) - 1;
        const auto window = static_cast<std::int64_t>(1 + rng() % 8);

        ::testing::internal::CaptureStdout();
        const auto fixations = idt::identifyFixations(reference::rowsOf(recording), threshold, window);
        ::testing::internal::GetCapturedStdout();
        const auto plain = reference::idt(recording, static_cast<double>(threshold), static_cast<std::size_t>(window));
        expectLikeReference(fixations, plain);
        if (!plain.empty()) ++trialsWithFixations;
    }
    EXPECT_GT(trialsWithFixations, 250);
}

}  // namespace
