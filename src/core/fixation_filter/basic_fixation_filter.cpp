/*
 * Finds fixations by cutting a gaze vector into segments and joining segments that lie close
 * together. Mean positions before and after each comparison point give a list of distances, whose
 * thinned and thresholded peaks become the segment boundaries. Each segment is placed at the
 * median of its coordinates, and the closest neighbours are merged until no comparable pair is
 * nearer than the radius. The boundary list is both input and output of that last step, so
 * afterwards it describes the merged segments.
 */
#include "basic_fixation_filter.h"

#include "fixation_settings.h"
#include "platform.h"
#include "range_quantile.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>

namespace velmor::basic_fixation_filter {

namespace {

// Marks the missing neighbour at either end of the segment list, and a dropped segment.
constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

double positionDistance(double x1, double y1, double x2, double y2) {
    const double dx = x1 - x2;
    const double dy = y1 - y2;
    return std::sqrt(dx * dx + dy * dy);
}

// The coordinates of every entry; a gaze vector holds only samples with a position.
void coordinates(const GazeVector& gazes, std::vector<double>& xs, std::vector<double>& ys) {
    xs.resize(gazes.size());
    ys.resize(gazes.size());
    for (std::size_t i = 0; i < gazes.size(); ++i) {
        const RawGaze& g = *gazes[i];
        // Rejecting NaN here also keeps it out of RangeQuantile, whose sort needs a consistent
        // order.
        if (!g.x || !g.y || std::isnan(*g.x) || std::isnan(*g.y))
            throw std::invalid_argument("gaze vector entry " + std::to_string(i) + " has no position");
        xs[i] = *g.x;
        ys[i] = *g.y;
    }
}

// A sample repeated in the range enters gaze_set once, although each repetition has counted in the
// median passed as x and y.
Fixation fixationOf(GazeVector::const_iterator first, GazeVector::const_iterator last, double x, double y) {
    Fixation fixation;
    for (auto it = first; it != last; ++it) fixation.gaze_set.insert(*it);
    fixation.x = x;
    fixation.y = y;
    return fixation;
}

}  // namespace

std::vector<Fixation> identifyFixations(const std::vector<Row>& raw_gaze_data, std::int64_t window_size,
                                        std::int64_t radius_length, std::int64_t peak_height) {
    validateBasicParameters(window_size, radius_length, peak_height);
    std::cout << "Building Gaze Vector..." << std::endl;
    const GazeVector gazes = buildRawGazeVector(raw_gaze_data);
    std::cout << "Calculate Distance Vector..." << std::endl;
    const std::vector<double> differences = calculateDifferenceVector(gazes, window_size);
    std::cout << "Identify Peak Indices..." << std::endl;
    // Not const, because calculateSpatialFixations rewrites the list.
    std::vector<std::size_t> peaks = calculatePeakIndices(differences, window_size, peak_height);
    std::cout << "Calculate Spatial Fixations..." << std::endl;
    return calculateSpatialFixations(gazes, peaks, radius_length);
}

std::vector<double> calculateDifferenceVector(const GazeVector& raw_gaze_vector, std::int64_t window_size) {
    validateBasicParameters(window_size, 0, 1);
    const std::size_t n = raw_gaze_vector.size();
    const auto w = static_cast<std::uint64_t>(window_size);
    std::vector<double> differences;
    // Comparing with n / 2 avoids forming 2 * w before it is known to fit. With n = 5 and w = 2
    // the loop below runs for i = 2 and 3, giving two differences.
    if (w > n / 2) return differences;  // fewer than 2w entries: no comparison point

    std::vector<double> xs, ys;
    coordinates(raw_gaze_vector, xs, ys);
    const double divisor = static_cast<double>(w);
    differences.reserve(n - 2 * w + 1);
    // The sums run in the order the means are defined by (before: i-1 down to i-w; after: i up to
    // i+w-1); running sums would round differently.
    for (std::size_t i = w; i <= n - w; ++i) {
        double beforeX = 0.0, beforeY = 0.0;
        for (std::size_t j = 1; j <= w; ++j) {
            beforeX += xs[i - j];
            beforeY += ys[i - j];
        }
        double afterX = 0.0, afterY = 0.0;
        for (std::size_t j = 0; j < w; ++j) {
            afterX += xs[i + j];
            afterY += ys[i + j];
        }
        differences.push_back(positionDistance(beforeX / divisor, beforeY / divisor, afterX / divisor, afterY / divisor));
    }
    return differences;
}

std::vector<std::size_t> calculatePeakIndices(const std::vector<double>& difference_vector, std::int64_t window_size,
                                              std::int64_t peak_threshold) {
    validateBasicParameters(window_size, 0, peak_threshold);
    const std::vector<double>& d = difference_vector;
    const std::size_t length = d.size();
    std::vector<double> peaks(length, 0.0);

    // Only strict local maxima are kept: the first and last entries and flat tops such as 1, 3, 3,
    // 1 stay 0. Writing k + 1 < length avoids an unsigned wrap on an empty list.
    for (std::size_t k = 1; k + 1 < length; ++k)
        if (d[k] > d[k - 1] && d[k] > d[k + 1]) peaks[k] = d[k];

    // Each window works on the values the windows before it left.
    const auto w = static_cast<std::uint64_t>(window_size);
    // With fewer differences than the window size no thinning takes place, and all local maxima go
    // on to the threshold.
    if (w <= length) {
        for (std::size_t i = w - 1; i < length; ++i) {
            std::size_t s = i + 1 - w;
            std::size_t e = i;
            // The two ends close in on the window's largest value, zeroing the smaller one at each
            // step; on a tie the left one stays. With w = 3, the peaks 0, 4, 0, 5, 0 keep the 4 in
            // the first window and lose it to the 5 in the second.
            while (s != e) {
                if (peaks[s] >= peaks[e]) {
                    peaks[e] = 0.0;
                    --e;
                } else {
                    peaks[s] = 0.0;
                    ++s;
                }
            }
        }
    }

    const auto threshold = static_cast<double>(peak_threshold);
    std::vector<std::size_t> positions;
    // The threshold is inclusive: a peak exactly as high still counts.
    for (std::size_t k = 0; k < length; ++k)
        if (peaks[k] >= threshold) positions.push_back(k);
    return positions;
}

// On entry peak_indicies must hold strictly ascending positions from 1 to n - 1. On return it
// holds the start of each remaining segment except the first; an empty gaze vector leaves it
// untouched.
std::vector<Fixation> calculateSpatialFixations(const GazeVector& raw_gazes, std::vector<std::size_t>& peak_indicies,
                                                std::int64_t radius) {
    const std::size_t n = raw_gazes.size();
    if (n == 0) return {};
    for (std::size_t p = 0; p < peak_indicies.size(); ++p) {
        const std::size_t at = peak_indicies[p];
        if (at == 0 || at >= n || (p > 0 && at <= peak_indicies[p - 1]))
            throw std::invalid_argument("split position " + std::to_string(at) +
                                        " would give an empty segment of a gaze vector of " + std::to_string(n));
    }

    std::vector<double> xs, ys;
    coordinates(raw_gazes, xs, ys);
    const RangeQuantile xOrder(xs);
    const RangeQuantile yOrder(ys);

    // Segments as a linked list over their ids; a merge keeps the left id and drops the right one.
    const std::size_t count = peak_indicies.size() + 1;
    // Segments are half-open ranges that cover the whole vector: ten entries split at 3 and 7 give
    // [0, 3), [3, 7) and [7, 10).
    std::vector<std::size_t> begin(count), end(count), next(count), prev(count);
    std::vector<double> x(count), y(count);
    for (std::size_t s = 0; s < count; ++s) {
        begin[s] = s == 0 ? 0 : peak_indicies[s - 1];
        end[s] = s + 1 < count ? peak_indicies[s] : n;
        next[s] = s + 1 < count ? s + 1 : kNone;
        prev[s] = s == 0 ? kNone : s - 1;
        x[s] = xOrder.median(begin[s], end[s]);
        y[s] = yOrder.median(begin[s], end[s]);
    }

    // Distances are not negative, so a radius of 0 or less could merge nothing.
    if (radius > 0) {
        // Pairs of neighbours by (distance, left id): the first is the closest pair, the leftmost
        // among equally close ones. A NaN distance (two infinite positions) is never the closest.
        std::set<std::pair<double, std::size_t>> pairs;
        std::vector<double> gap(count, 0.0);
        // gap[s] remembers the distance under which the pair of s and its right neighbour was
        // stored, since the set can find the pair again only by that exact key.
        const auto link = [&](std::size_t s) {
            if (s == kNone || next[s] == kNone) return;
            gap[s] = positionDistance(x[s], y[s], x[next[s]], y[next[s]]);
            if (!std::isnan(gap[s])) pairs.emplace(gap[s], s);
        };
        const auto unlink = [&](std::size_t s) {
            if (s == kNone || next[s] == kNone || std::isnan(gap[s])) return;
            pairs.erase({gap[s], s});
        };
        for (std::size_t s = 0; s + 1 < count; ++s) link(s);

        const auto limit = static_cast<double>(radius);
        // The comparison is strict: neighbours exactly one radius apart stay separate.
        while (!pairs.empty() && pairs.begin()->first < limit) {
            const std::size_t left = pairs.begin()->second;
            const std::size_t right = next[left];
            // Every pair that involves left or right must leave the set before next, x or y
            // change, because unlink reads next and the stored gap. A stale pair could later name
            // a dropped segment.
            unlink(prev[left]);
            unlink(left);
            unlink(right);
            end[left] = end[right];
            next[left] = next[right];
            if (next[right] != kNone) prev[next[right]] = left;
            next[right] = prev[right] = kNone;
            begin[right] = kNone;  // dropped
            // The median is taken anew over all merged entries, not from the two old medians: x
            // values 1, 1, 1 joined with 4 give 1, not 2.5.
            x[left] = xOrder.median(begin[left], end[left]);
            y[left] = yOrder.median(begin[left], end[left]);
            // The moved segment may now be nearer to or farther from both neighbours, so both
            // distances are computed again and may trigger further merges.
            link(prev[left]);
            link(left);
        }
    }

    std::vector<Fixation> fixations;
    peak_indicies.clear();
    // Merges keep the left id, so segment 0 is never dropped and the walk can start there, giving
    // the fixations in gaze order.
    for (std::size_t s = 0; s != kNone; s = next[s]) {
        if (s != 0) peak_indicies.push_back(begin[s]);
        fixations.push_back(fixationOf(raw_gazes.begin() + static_cast<std::ptrdiff_t>(begin[s]),
                                       raw_gazes.begin() + static_cast<std::ptrdiff_t>(end[s]), x[s], y[s]));
    }
    return fixations;
}

// Sorts copies of the coordinates, so x and y may come from different samples. An empty range
// returns before any median is set, and a sample without a coordinate makes value() throw.
Fixation computeFixationEstimate(GazeVector::const_iterator first, GazeVector::const_iterator last) {
    Fixation fixation;
    std::vector<double> xs, ys;
    for (auto it = first; it != last; ++it) {
        xs.push_back((*it)->x.value());
        ys.push_back((*it)->y.value());
        fixation.gaze_set.insert(*it);
    }
    if (xs.empty()) return fixation;
    std::sort(xs.begin(), xs.end());
    std::sort(ys.begin(), ys.end());
    const std::size_t m = xs.size() / 2;
    if (xs.size() % 2 == 0) {
        fixation.x = (xs[m - 1] + xs[m]) / 2.0;
        fixation.y = (ys[m - 1] + ys[m]) / 2.0;
    } else {
        fixation.x = xs[m];
        fixation.y = ys[m];
    }
    return fixation;
}

// Both fixations must have a position, as value() throws on an absent one.
double estimateDistance(const Fixation& a, const Fixation& b) {
    return positionDistance(a.x.value(), a.y.value(), b.x.value(), b.y.value());
}

}  // namespace velmor::basic_fixation_filter
