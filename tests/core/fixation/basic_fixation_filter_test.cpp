/*
 * Checks a fixation filter that averages gaze positions before and after each point, splits the
 * gaze vector where the two means differ most, and merges neighbouring segments whose medians are
 * close. Data runs from gaze rows through a gaze vector, a difference vector and peak indices to
 * fixations, and the tests enter this chain at the step they need. The peak list is both input and
 * output of the last step, which removes a split position for each merge, so a list must be copied
 * or reset before another call. Fixed examples pin down boundaries and summation order, and seeded
 * random inputs are compared with the slow versions in the reference namespace.
 */
#include "core/filter_references.h"
#include "core/fixation_checks.h"
#include "core/gaze_rows.h"
#include "fixation/basic_fixation_filter.h"
#include "fixation/range_quantile.h"
#include "platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>
#include <string>

using namespace velmor;
using namespace velmor::test;
namespace basic = velmor::basic_fixation_filter;

namespace {

// --- Whole filter on the documented examples ----------------------------------------------------

struct FilterCase {
    // Becomes the suffix of the test's name, so it must be unique in the suite and hold only
    // letters, digits and underscores.
    const char* name;
    std::vector<double> xs, ys;
    // Window in gaze vector entries, merge radius and lowest accepted peak, each handed to a
    // different step by the test body.
    std::int64_t window, radius, peak;
    std::vector<double> differences;  // empty: not checked
    // The split positions left once merging is over, not those the peak search first returned:
    // MergeExample starts with 2 and 6 and ends with 6 alone.
    std::vector<std::size_t> peaksAfterMerge;
    // Each entry gives x, y and the gaze vector positions of the samples in the fixation.
    std::vector<Expected> fixations;
};

// Cases show their names in test listings.
void PrintTo(const FilterCase& c, std::ostream* os) { *os << c.name; }

// The parameterized tests run as Cases/BasicFilter, so they do not clash with the plain
// TEST(BasicFilter, ...) tests below, which do not use this class.
class BasicFilter : public ::testing::TestWithParam<FilterCase> {};

// Runs the three steps by hand instead of calling identifyFixations, so that the differences and
// the remaining split positions can be checked too.
TEST_P(BasicFilter, GivesExactResult) {
    const auto& c = GetParam();
    const GazeVector gazes = buildRawGazeVector(rowsAt(c.xs, c.ys));
    const auto differences = basic::calculateDifferenceVector(gazes, c.window);
    // An empty list means "not checked", so a case cannot demand an empty difference vector here;
    // the DifferenceVector test covers that.
    if (!c.differences.empty()) {
        EXPECT_EQ(differences, c.differences);
    }
    auto peaks = basic::calculatePeakIndices(differences, c.window, c.peak);
    // Changes peaks in place, which is why they are compared only after this call.
    const auto fixations = basic::calculateSpatialFixations(gazes, peaks, c.radius);
    expectFixations(fixations, gazes, c.fixations);
    EXPECT_EQ(peaks, c.peaksAfterMerge);
}

// Expands value and count pairs in order: {{100, 4}, {120, 4}} gives four times 100, then four
// times 120. Counts must not be negative, because the cast to size_t would make them huge.
std::vector<double> repeat(std::initializer_list<std::pair<double, int>> runs) {
    std::vector<double> v;
    for (auto [value, times] : runs) v.insert(v.end(), static_cast<std::size_t>(times), value);
    return v;
}

// In WorkedExample the third difference compares the mean of 101 and 100 with that of 300 and 302,
// giving 200.5, the only maximum. Its index 2 is the split position as it stands, so the segments
// are entries 0 to 1 and 2 to 7, with medians 101 and 300. In MergeExample the segments start at
// medians 100, 110 and 400; the first two are 10 apart, below 35, and their joint median is 100.
INSTANTIATE_TEST_SUITE_P(
    Cases, BasicFilter,
    ::testing::Values(
        FilterCase{"WorkedExample", {100, 102, 101, 100, 300, 302, 301, 300}, std::vector<double>(8, 100.0), 2, 35, 40,
                   {0.5, 98.5, 200.5, 101.5, 0.5}, {2}, {{101, 100, {0, 1}}, {300, 100, indices(2, 8)}}},
        FilterCase{"MergeExample", repeat({{100, 4}, {120, 4}, {400, 6}}), std::vector<double>(14, 50.0), 2, 35, 10,
                   {}, {6}, {{100, 50, indices(0, 6)}, {400, 50, indices(6, 14)}}},
        // Medians 100 and 135, exactly the radius apart: not merged.
        FilterCase{"ClosestPairAtRadiusStays", repeat({{100, 4}, {135, 4}}), std::vector<double>(8, 0.0), 2, 35, 10,
                   {0, 17.5, 35, 17.5, 0}, {2}, {{100, 0, {0, 1}}, {135, 0, indices(2, 8)}}},
        FilterCase{"ClosestPairJustInsideRadiusMerges", repeat({{100, 4}, {135, 4}}), std::vector<double>(8, 0.0), 2, 36,
                   10, {}, {}, {{117.5, 0, indices(0, 8)}}},
        // Radius 0 or below: the first pass's segments, unmerged.
        FilterCase{"ZeroRadiusLeavesSegmentsUnmerged", repeat({{100, 4}, {120, 4}, {400, 6}}),
                   std::vector<double>(14, 50.0), 2, 0, 10, {}, {2, 6},
                   {{100, 50, {0, 1}}, {110, 50, indices(2, 6)}, {400, 50, indices(6, 14)}}},
        FilterCase{"NegativeRadiusLeavesSegmentsUnmerged", repeat({{100, 4}, {120, 4}, {400, 6}}),
                   std::vector<double>(14, 50.0), 2, -35, 10, {}, {2, 6},
                   {{100, 50, {0, 1}}, {110, 50, indices(2, 6)}, {400, 50, indices(6, 14)}}},
        // Fewer than 2w entries: no comparison point, one fixation at the median of all.
        FilterCase{"ShortVectorIsOneFixation", {5, 1, 9, 3, 7, 2, 8}, {0, 0, 0, 0, 0, 0, 1}, 4, 35, 40, {}, {},
                   {{5, 0, indices(0, 7)}}},
        // Summation order of the means: before-window from i-1 down to i-w, after-window from i up.
        // Any other order rounds 1e16 + 1 + 1 differently and the two means stop being equal.
        FilterCase{"MeansAddInDefinedOrder", {1, 1, 1e16, 1e16, 1, 1}, std::vector<double>(6, 0.0), 3, 35, 40, {0.0},
                   {}, {{1, 0, indices(0, 6)}}},
        FilterCase{"BeforeMeanAddsBackwards", {1, 1, 1e16, 0, 0, 0}, std::vector<double>(6, 0.0), 3, 35, 40,
                   {3333333333333333.5}, {}, {{0.5, 0, indices(0, 6)}}}),
    [](const auto& p) { return std::string(p.param.name); });

// Uses the data and parameters of WorkedExample, so the single call must agree with the steps run
// one by one. The printed text is compared exactly, including its order and line ends.
TEST(BasicFilter, IdentifyFixationsPrintsStepsAndMatchesSteps) {
    const std::vector<double> xs = {100, 102, 101, 100, 300, 302, 301, 300};
    const auto rows = rowsAt(xs, std::vector<double>(8, 100.0));
    ::testing::internal::CaptureStdout();
    const auto fixations = basic::identifyFixations(rows, 2, 35, 40);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Building Gaze Vector...\nCalculate Distance Vector...\nIdentify Peak Indices...\n"
              "Calculate Spatial Fixations...\n");
    // Stops the test on a wrong count, since the lines below index both fixations.
    ASSERT_EQ(fixations.size(), 2u);
    EXPECT_EQ(fixations[0].x, 101);
    EXPECT_EQ(fixations[1].x, 300);
    std::vector<std::int64_t> events;
    // Event times start at 1, so entries 0 and 1 of the vector appear as events 1 and 2.
    for (const auto& g : fixations[0].gaze_set) events.push_back(*g->event_time);
    EXPECT_EQ(events, (std::vector<std::int64_t>{1, 2}));
}

// Invalid samples before the first valid one are dropped, so both inputs lead to an empty gaze
// vector. Output is captured only to keep the progress lines out of the test log.
TEST(BasicFilter, AllRowsInvalidGiveNoFixation) {
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(basic::identifyFixations({invalidRow(1, 0), invalidRow(2, 20)}, 4, 35, 40).empty());
    EXPECT_TRUE(basic::identifyFixations({}, 4, 35, 40).empty());
    ::testing::internal::GetCapturedStdout();
}

// Window and peak must both be positive. The radius is not restricted this way: zero or below just
// turns merging off, as the cases above show.
TEST(BasicFilter, UndefinedParametersAreRefusedBeforeAnything) {
    const auto rows = rowsAt({1, 2, 3}, {1, 2, 3});
    for (auto [window, peak] : {std::pair<std::int64_t, std::int64_t>{0, 40}, {-1, 40}, {4, 0}, {4, -40}}) {
        ::testing::internal::CaptureStdout();
        EXPECT_THROW(basic::identifyFixations(rows, window, 35, peak), VelmorError);
        // Empty output shows that the parameters are checked before the first progress line is
        // printed.
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    }
}

TEST(BasicFilter, RepeatedSamplesCountInMedianButOnceInGazeSet) {
    // Rows A, invalid, invalid, B: the vector is A, A, A, B; the median of 10, 10, 10, 20 is 10.
    std::vector<Row> rows = rowsAt({10, 20}, {5, 5});
    // Both inserts go to index 1, so the second pushes the first back and the two invalid rows end
    // up between A and B.
    rows.insert(rows.begin() + 1, invalidRow(10, 5));
    rows.insert(rows.begin() + 1, invalidRow(11, 6));
    const GazeVector gazes = buildRawGazeVector(rows);
    ASSERT_EQ(gazes.size(), 4u);
    std::vector<std::size_t> peaks;
    const auto fixations = basic::calculateSpatialFixations(gazes, peaks, 35);
    // Entries 1 and 2 repeat the sample of entry 0, so the gaze set lists only 0 and 3, while the
    // mean of the four entries would have been 12.5 instead of 10.
    expectFixations(fixations, gazes, {{10, 5, {0, 3}}});
}

// --- Merge order --------------------------------------------------------------------------------

TEST(BasicMerge, EquallyClosePairsMergeLeftmostFirst) {
    // Segments at 0, 10, 20: both pairs are 10 apart. Merging the left pair first gives 0,0,0,10,10,10
    // (median 5), which stays exactly 15 from 20; merging the right pair first would give 0 and 15.
    const GazeVector gazes = buildRawGazeVector(rowsAt(repeat({{0, 3}, {10, 3}, {20, 6}}), std::vector<double>(12, 0)));
    std::vector<std::size_t> peaks = {3, 6};
    expectFixations(basic::calculateSpatialFixations(gazes, peaks, 15), gazes,
                    {{5, 0, indices(0, 6)}, {20, 0, indices(6, 12)}});
    // Split 3, between the left pair, is the one removed.
    EXPECT_EQ(peaks, (std::vector<std::size_t>{6}));
}

// The distances are 10 and 5, so the right pair must go first although the left one is also within
// the radius.
TEST(BasicMerge, StrictlyCloserLaterPairMergesFirst) {
    const GazeVector gazes = buildRawGazeVector(rowsAt(repeat({{0, 3}, {10, 3}, {15, 3}}), std::vector<double>(9, 0)));
    std::vector<std::size_t> peaks = {3, 6};
    // 10,10,10,15,15,15 has median 12.5, 12.5 from 0: merged again into one.
    expectFixations(basic::calculateSpatialFixations(gazes, peaks, 13), gazes, {{10, 0, indices(0, 9)}});
    // The call above removed both splits, so the list is set again.
    peaks = {3, 6};
    // Radius 12 tells the orders apart: 12.5 is too far to merge again, whereas merging the left
    // pair first would give median 5, only 10 from 15, and end in a single fixation.
    expectFixations(basic::calculateSpatialFixations(gazes, peaks, 12), gazes,
                    {{0, 0, indices(0, 3)}, {12.5, 0, indices(3, 9)}});
}

// The segments have medians (5, 5) and (5, 3). Averaging them would give y = 4; the median of all
// five y values, 1, 3, 3, 7, 9, is 3.
TEST(BasicMerge, MergedSegmentTakesMedianOfAllItsEntries) {
    // Two-dimensional: the medians of x and y are taken apart.
    const GazeVector gazes = buildRawGazeVector(rowsAt({1, 9, 5, 2, 8}, {7, 3, 3, 9, 1}));
    std::vector<std::size_t> peaks = {2};
    expectFixations(basic::calculateSpatialFixations(gazes, peaks, 100), gazes, {{5, 3, indices(0, 5)}});
}

// Split positions must rise strictly and lie between 1 and size - 1, so that no segment is empty.
// The lists break this with 0, with the size itself, with a repeat and with a descending pair.
TEST(BasicMerge, SplitPositionsOutsideTheVectorAreRefused) {
    const GazeVector gazes = buildRawGazeVector(rowsAt({1, 2, 3}, {1, 2, 3}));
    for (std::vector<std::size_t> peaks : {std::vector<std::size_t>{0}, {3}, {2, 2}, {2, 1}}) {
        EXPECT_THROW(basic::calculateSpatialFixations(gazes, peaks, 35), std::invalid_argument);
    }
}

// --- Peak positions -----------------------------------------------------------------------------

struct PeakCase {
    const char* name;
    std::vector<double> differences;
    std::int64_t window, threshold;
    // Indices into differences, in ascending order.
    std::vector<std::size_t> peaks;
};

// Cases show their names in test listings.
void PrintTo(const PeakCase& c, std::ostream* os) { *os << c.name; }

class PeakIndices : public ::testing::TestWithParam<PeakCase> {};

// Feeds hand-written differences straight to the peak search, so no gaze data is involved.
TEST_P(PeakIndices, FindsSurvivingMaxima) {
    const auto& c = GetParam();
    EXPECT_EQ(basic::calculatePeakIndices(c.differences, c.window, c.threshold), c.peaks);
}

// In SuppressionExample the local maxima are 30, 30, 50 and 48 at 1, 3, 5 and 7. A window of 3
// covers positions 1 to 3, where the left of two equal values wins, and 5 to 7, where 50 clears
// 48; this leaves 1 and 5. Maxima at 1 and 4 never share such a window, so both stay. A window
// longer than the vector clears nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, PeakIndices,
    ::testing::Values(
        PeakCase{"SuppressionExample", {0, 30, 10, 30, 5, 50, 45, 48, 1, 0}, 3, 20, {1, 5}},
        // 6 is cleared by 7; 5 survives although it lies within the window of the 6.
        PeakCase{"ClearedValueDoesNotSuppress1", {0, 7, 0, 6, 0, 5, 0}, 3, 1, {1, 5}},
        PeakCase{"ClearedValueDoesNotSuppress5", {0, 7, 0, 6, 0, 5, 0}, 3, 5, {1, 5}},
        PeakCase{"ClearedValueDoesNotSuppress6", {0, 7, 0, 6, 0, 5, 0}, 3, 6, {1}},
        PeakCase{"EqualMaximaWithinWindowKeepLeft", {0, 8, 0, 8, 0}, 3, 1, {1}},
        PeakCase{"EqualMaximaAWindowApartBothStay", {0, 8, 0, 0, 8, 0}, 3, 1, {1, 4}},
        PeakCase{"MaximumAtThresholdPasses", {0, 40, 0}, 1, 40, {1}},
        PeakCase{"MaximumJustBelowThresholdFails", {0, 39.999, 0}, 1, 40, {}},
        PeakCase{"WindowOfOneSuppressesNothing", {0, 5, 0, 6, 0, 7, 0}, 1, 5, {1, 3, 5}},
        PeakCase{"PlateauIsNoMaximum", {0, 50, 50, 0}, 1, 1, {}},
        PeakCase{"EndsAreNeverMaxima", {90, 1, 90}, 1, 1, {}},
        PeakCase{"TooShortForAMaximum", {0, 90}, 1, 1, {}},
        PeakCase{"Empty", {}, 4, 40, {}},
        PeakCase{"WindowLongerThanVector", {0, 50, 0}, 5, 1, {1}}),
    [](const auto& p) { return std::string(p.param.name); });

// A vector of n entries has n - 2w + 1 comparison points, so 9 entries give 8 for w = 1 and 2 for
// w = 4, and none once 2w exceeds n. The largest 64-bit window must also give none, although
// doubling it would overflow.
TEST(DifferenceVector, HasOneEntryPerComparisonPoint) {
    const GazeVector gazes = buildRawGazeVector(rowsAt(std::vector<double>(9, 1.0), std::vector<double>(9, 1.0)));
    EXPECT_EQ(basic::calculateDifferenceVector(gazes, 1).size(), 8u);
    EXPECT_EQ(basic::calculateDifferenceVector(gazes, 4).size(), 2u);
    EXPECT_EQ(basic::calculateDifferenceVector(gazes, 5).size(), 0u);
    EXPECT_EQ(basic::calculateDifferenceVector(gazes, std::numeric_limits<std::int64_t>::max()).size(), 0u);
    EXPECT_THROW(basic::calculateDifferenceVector(gazes, 0), VelmorError);
}

// --- Against a plain version written apart from the filter ---------------------------------------

TEST(BasicMerge, MatchesPlainMergeOnRandomSplitsWithManyTies) {
    // A fixed seed with plain remainders instead of library distributions repeats the same trials
    // on every platform, which the count checked at the end relies on.
    std::mt19937_64 rng(20240611);
    int trialsWithMerges = 0;
    for (int trial = 0; trial < 400; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        const std::size_t n = 1 + rng() % 160;
        const int spread = 1 + static_cast<int>(rng() % 60);  // small spreads give many equal distances
        std::vector<reference::Sample> recording(n);
        for (std::size_t i = 0; i < n; ++i) {
            recording[i].x = static_cast<double>(rng() % static_cast<unsigned>(spread));
            // Every third trial lies on a line, which makes equal distances more frequent still.
            recording[i].y = trial % 3 == 0 ? 0.0 : static_cast<double>(rng() % static_cast<unsigned>(spread));
            // An infinite coordinate is valid; two infinite medians are a NaN distance apart.
            if (trial % 5 == 4 && rng() % 4 == 0) recording[i].x = std::numeric_limits<double>::infinity();
            recording[i].valid = rng() % 8 != 0;
        }
        const GazeVector gazes = buildRawGazeVector(reference::rowsOf(recording));
        const auto entries = reference::gazeVector(recording);
        // Split positions index this vector, so both sides must have the same length before they
        // can share a list.
        ASSERT_EQ(gazes.size(), entries.size());

        std::vector<std::size_t> peaks;
        // Ascending positions from 1 up meet the precondition of calculateSpatialFixations; an
        // empty vector gets no splits.
        for (std::size_t i = 1; i < gazes.size(); ++i)
            if (rng() % 3 == 0) peaks.push_back(i);
        // Ranges from -2 to 37, so some trials run with merging turned off.
        const auto radius = static_cast<std::int64_t>(rng() % 40) - 2;

        std::vector<std::size_t> plainPeaks = peaks;
        // A NaN distance is never less than the shortest so far, so the plain merge does not
        // choose such a pair, and the filter has to agree.
        const auto plain = reference::basicMerge(recording, entries, plainPeaks, static_cast<double>(radius));
        std::vector<std::size_t> filterPeaks = peaks;
        expectLikeReference(basic::calculateSpatialFixations(gazes, filterPeaks, radius), plain);
        EXPECT_EQ(filterPeaks, plainPeaks);
        // Merged medians from a RangeQuantile only, and from both ways within one call.
        for (const std::size_t limit : {std::size_t{0}, std::size_t{8}}) {
            filterPeaks = peaks;
            expectLikeReference(basic::calculateSpatialFixations(gazes, filterPeaks, radius, limit), plain);
            EXPECT_EQ(filterPeaks, plainPeaks) << "limit " << limit;
        }
        // Merging only removes splits, so a shorter list means at least one merge took place.
        if (plainPeaks.size() < peaks.size()) ++trialsWithMerges;
    }
    EXPECT_GT(trialsWithMerges, 200);  // the inputs do exercise chains of merges
}

TEST(BasicFilter, MatchesPlainFilterOnRandomRecordings) {
    std::mt19937_64 rng(31337);
    int trialsWithSeveral = 0;
    for (int trial = 0; trial < 150; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        // The length can be 0 to 319, so empty recordings occur too.
        const auto recording = reference::randomRecording(rng, rng() % 320, 4, 20);
        // Window and peak start at 1 because identifyFixations throws for anything lower; the
        // radius may go down to -5.
        const auto window = static_cast<std::int64_t>(1 + rng() % 5);
        const auto peak = static_cast<std::int64_t>(1 + rng() % 60);
        const auto radius = static_cast<std::int64_t>(rng() % 80) - 5;

        ::testing::internal::CaptureStdout();
        const auto fixations = basic::identifyFixations(reference::rowsOf(recording), window, radius, peak);
        ::testing::internal::GetCapturedStdout();
        const auto plain = reference::basic(recording, static_cast<std::size_t>(window), static_cast<double>(radius),
                                            static_cast<double>(peak));
        expectLikeReference(fixations, plain);
        if (plain.size() > 2) ++trialsWithSeveral;
    }
    // Guards against a comparison that passes only because nearly all recordings give one or two
    // fixations.
    EXPECT_GT(trialsWithSeveral, 60);
}

// Compares kth for every non-empty half-open range [first, last) and every zero-based rank k with
// a sorted copy. Only nine distinct values occur, so longer ranges are full of duplicates.
TEST(RangeQuantile, MatchesSortingEveryRange) {
    std::mt19937_64 rng(7);
    for (std::size_t n : {1u, 2u, 3u, 64u, 65u, 130u}) {
        std::vector<double> values(n);
        for (auto& v : values) v = static_cast<double>(rng() % 9) * 0.5;
        const RangeQuantile order(values);
        for (std::size_t first = 0; first < n; ++first) {
            for (std::size_t last = first + 1; last <= n; ++last) {
                std::vector<double> part(values.begin() + static_cast<std::ptrdiff_t>(first),
                                         values.begin() + static_cast<std::ptrdiff_t>(last));
                std::sort(part.begin(), part.end());
                for (std::size_t k = 0; k < part.size(); ++k) ASSERT_EQ(order.kth(first, last, k), part[k]);
            }
        }
    }
}

}  // namespace
