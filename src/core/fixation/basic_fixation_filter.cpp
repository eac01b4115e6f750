#include "fixation/basic_fixation_filter.h"

#include "fixation/fixation_settings.h"
#include "fixation/range_quantile.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>

namespace velmor::basic_fixation_filter {

namespace {

constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

// Merged segments up to this many entries keep sorted coordinates and find their medians by
// merging two sorted runs (bench_filters, 1,000,000 samples: the merge step takes a third of the
// time that RangeQuantile medians alone take); larger ones take their medians from a RangeQuantile,
// so that a long chain of merges never merges the same entries again and again (a gaze held for
// 100,000 samples: 21 ms against 776 ms with sorted runs alone).
constexpr std::size_t kSortedMergeLimit = 512;

// The median of entries [first, last) of values sorted within that stretch; the same formula as
// RangeQuantile::median and computeFixationEstimate.
double sortedMedian(const std::vector<double>& sorted, std::size_t first, std::size_t last) {
    const std::size_t m = first + (last - first) / 2;
    if ((last - first) % 2 == 1) return sorted[m];
    return (sorted[m - 1] + sorted[m]) / 2.0;
}

// The difference vector of the coordinates `c` of a gaze vector; empty when it has fewer than 2w entries.
std::vector<double> differenceVector(const GazePositions& c, std::int64_t window_size) {
    const std::size_t n = c.x.size();
    const auto w = static_cast<std::uint64_t>(window_size);
    std::vector<double> differences;
    if (w > n / 2) return differences;  // fewer than 2w entries: no comparison point
    const std::vector<double>& xs = c.x;
    const std::vector<double>& ys = c.y;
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
        differences.push_back(gazeDistance(beforeX / divisor, beforeY / divisor, afterX / divisor, afterY / divisor));
    }
    return differences;
}

std::vector<FixationSpan> spatialSpans(const GazePositions& c, std::vector<std::size_t>& peak_indicies,
                                       std::int64_t radius, std::size_t sorted_merge_limit) {
    const std::size_t n = c.x.size();
    if (n == 0) return {};
    for (std::size_t p = 0; p < peak_indicies.size(); ++p) {
        const std::size_t at = peak_indicies[p];
        if (at == 0 || at >= n || (p > 0 && at <= peak_indicies[p - 1]))
            throw std::invalid_argument("split position " + std::to_string(at) +
                                        " would give an empty segment of a gaze vector of " + std::to_string(n));
    }

    const std::vector<double>& xs = c.x;
    const std::vector<double>& ys = c.y;

    // Segments as a linked list over their ids; a merge keeps the left id and drops the right one.
    const std::size_t count = peak_indicies.size() + 1;
    std::vector<std::size_t> begin(count), end(count), next(count), prev(count);
    std::vector<double> x(count), y(count);
    // Each segment's coordinates, sorted in place within its own stretch of these copies. Neighbours'
    // stretches are adjacent, so a merge is one linear merge of two sorted runs.
    std::vector<double> sortedX = xs, sortedY = ys;
    std::vector<char> keepsSorted(count, 1);
    for (std::size_t s = 0; s < count; ++s) {
        begin[s] = s == 0 ? 0 : peak_indicies[s - 1];
        end[s] = s + 1 < count ? peak_indicies[s] : n;
        next[s] = s + 1 < count ? s + 1 : kNone;
        prev[s] = s == 0 ? kNone : s - 1;
        const auto b = sortedX.begin() + static_cast<std::ptrdiff_t>(begin[s]);
        const auto e = sortedX.begin() + static_cast<std::ptrdiff_t>(end[s]);
        std::sort(b, e);
        std::sort(sortedY.begin() + static_cast<std::ptrdiff_t>(begin[s]),
                  sortedY.begin() + static_cast<std::ptrdiff_t>(end[s]));
        x[s] = sortedMedian(sortedX, begin[s], end[s]);
        y[s] = sortedMedian(sortedY, begin[s], end[s]);
    }

    if (radius > 0) {
        std::optional<RangeQuantile> xOrder, yOrder;  // built when a merged segment first outgrows the limit
        std::vector<double> scratch;
        const auto mergeRuns = [&scratch](std::vector<double>& values, std::size_t first, std::size_t middle,
                                          std::size_t last) {
            scratch.resize(last - first);
            const auto at = [&values](std::size_t i) { return values.begin() + static_cast<std::ptrdiff_t>(i); };
            std::merge(at(first), at(middle), at(middle), at(last), scratch.begin());
            std::copy(scratch.begin(), scratch.end(), at(first));
        };

        // Pairs of neighbours by (distance, left id): the first is the closest pair, the leftmost
        // among equally close ones. A NaN distance (two infinite positions) is never the closest.
        // (bench_filters, 1,000,000 samples: BASIC takes a fifth of the time that a scan of all
        // neighbours before each merge takes.)
        std::set<std::pair<double, std::size_t>> pairs;
        std::vector<double> gap(count, 0.0);
        const auto link = [&](std::size_t s) {
            if (s == kNone || next[s] == kNone) return;
            gap[s] = gazeDistance(x[s], y[s], x[next[s]], y[next[s]]);
            if (!std::isnan(gap[s])) pairs.emplace(gap[s], s);
        };
        const auto unlink = [&](std::size_t s) {
            if (s == kNone || next[s] == kNone || std::isnan(gap[s])) return;
            pairs.erase({gap[s], s});
        };
        for (std::size_t s = 0; s + 1 < count; ++s) link(s);

        const auto limit = static_cast<double>(radius);
        while (!pairs.empty() && pairs.begin()->first < limit) {
            const std::size_t left = pairs.begin()->second;
            const std::size_t right = next[left];
            unlink(prev[left]);
            unlink(left);
            unlink(right);
            const std::size_t first = begin[left];
            const std::size_t middle = end[left];
            const std::size_t last = end[right];
            end[left] = last;
            next[left] = next[right];
            if (next[right] != kNone) prev[next[right]] = left;
            next[right] = prev[right] = kNone;
            if (keepsSorted[left] && keepsSorted[right] && last - first <= sorted_merge_limit) {
                mergeRuns(sortedX, first, middle, last);
                mergeRuns(sortedY, first, middle, last);
                x[left] = sortedMedian(sortedX, first, last);
                y[left] = sortedMedian(sortedY, first, last);
            } else {
                keepsSorted[left] = 0;
                if (!xOrder) {
                    xOrder.emplace(xs);
                    yOrder.emplace(ys);
                }
                x[left] = xOrder->median(first, last);
                y[left] = yOrder->median(first, last);
            }
            link(prev[left]);
            link(left);
        }
    }

    std::vector<FixationSpan> spans;
    peak_indicies.clear();
    for (std::size_t s = 0; s != kNone; s = next[s]) {
        if (s != 0) peak_indicies.push_back(begin[s]);
        spans.push_back({begin[s], end[s], x[s], y[s]});
    }
    return spans;
}

std::vector<Fixation> fixationsOf(const GazeVector& gazes, const std::vector<FixationSpan>& spans) {
    std::vector<Fixation> fixations;
    fixations.reserve(spans.size());
    for (const FixationSpan& span : spans) fixations.push_back(fixationOf(gazes, span));
    return fixations;
}

std::vector<Fixation> identify(const std::vector<Row>& raw_gaze_data, std::int64_t window_size, std::int64_t radius_length, std::int64_t peak_height) {
    validateBasicParameters(window_size, radius_length, peak_height);
    std::cout << "Building Gaze Vector..." << std::endl;
    const GazeVector gazes = buildRawGazeVector(raw_gaze_data);
    return fixationsOf(gazes, fixationSpans(positionsOf(gazes), window_size, radius_length, peak_height));
}

}  // namespace

std::vector<FixationSpan> fixationSpans(const GazePositions& positions, std::int64_t window_size,
                                        std::int64_t radius_length, std::int64_t peak_height) {
    validateBasicParameters(window_size, radius_length, peak_height);
    std::cout << "Calculate Distance Vector..." << std::endl;
    const std::vector<double> differences = differenceVector(positions, window_size);
    std::cout << "Identify Peak Indices..." << std::endl;
    std::vector<std::size_t> peaks = calculatePeakIndices(differences, window_size, peak_height);
    std::cout << "Calculate Spatial Fixations..." << std::endl;
    return spatialSpans(positions, peaks, radius_length, kSortedMergeLimit);
}

std::vector<Fixation> identifyFixations(const std::vector<Row>& raw_gaze_data, std::int64_t window_size,
                                        std::int64_t radius_length, std::int64_t peak_height) {
    return identify(raw_gaze_data, window_size, radius_length, peak_height);
}

std::vector<double> calculateDifferenceVector(const GazeVector& raw_gaze_vector, std::int64_t window_size) {
    validateBasicParameters(window_size, 0, 1);
    if (static_cast<std::uint64_t>(window_size) > raw_gaze_vector.size() / 2) return {};
    return differenceVector(positionsOf(raw_gaze_vector), window_size);
}

std::vector<std::size_t> calculatePeakIndices(const std::vector<double>& difference_vector, std::int64_t window_size,
                                              std::int64_t peak_threshold) {
    validateBasicParameters(window_size, 0, peak_threshold);
    const std::vector<double>& d = difference_vector;
    const std::size_t length = d.size();
    std::vector<double> peaks(length, 0.0);

    for (std::size_t k = 1; k + 1 < length; ++k)
        if (d[k] > d[k - 1] && d[k] > d[k + 1]) peaks[k] = d[k];

    // Each window works on the values the windows before it left.
    const auto w = static_cast<std::uint64_t>(window_size);
    if (w <= length) {
        for (std::size_t i = w - 1; i < length; ++i) {
            std::size_t s = i + 1 - w;
            std::size_t e = i;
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
    for (std::size_t k = 0; k < length; ++k)
        if (peaks[k] >= threshold) positions.push_back(k);
    return positions;
}

std::vector<Fixation> calculateSpatialFixations(const GazeVector& raw_gazes, std::vector<std::size_t>& peak_indicies,
                                                std::int64_t radius) {
    return fixationsOf(raw_gazes, spatialSpans(positionsOf(raw_gazes), peak_indicies, radius, kSortedMergeLimit));
}

std::vector<Fixation> calculateSpatialFixations(const GazeVector& raw_gazes, std::vector<std::size_t>& peak_indicies,
                                                std::int64_t radius, std::size_t sorted_merge_limit) {
    return fixationsOf(raw_gazes, spatialSpans(positionsOf(raw_gazes), peak_indicies, radius, sorted_merge_limit));
}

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
    fixation.x = sortedMedian(xs, 0, xs.size());
    fixation.y = sortedMedian(ys, 0, ys.size());
    return fixation;
}

double estimateDistance(const Fixation& a, const Fixation& b) {
    return gazeDistance(a.x.value(), a.y.value(), b.x.value(), b.y.value());
}

}  // namespace velmor::basic_fixation_filter
