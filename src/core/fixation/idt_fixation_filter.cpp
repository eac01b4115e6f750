#include "fixation/idt_fixation_filter.h"

#include "fixation/fixation_settings.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <stdexcept>
#include <string>
#include <utility>

namespace velmor::idt_fixation_filter {

namespace {

// The smallest and largest coordinates of a window's entries.
struct Extent {
    double minX, maxX, minY, maxY;

    void add(const GazePositions& p, std::size_t k) {
        minX = std::min(minX, p.x[k]);
        maxX = std::max(maxX, p.x[k]);
        minY = std::min(minY, p.y[k]);
        maxY = std::max(maxY, p.y[k]);
    }
    // Largest x minus smallest x, plus largest y, minus smallest y, in that order.
    double dispersion() const { return maxX - minX + maxY - minY; }
};

// The extent of entries [first, last); the range must not be empty.
Extent extentOf(const GazePositions& p, std::size_t first, std::size_t last) {
    Extent e{p.x[first], p.x[first], p.y[first], p.y[first]};
    for (std::size_t k = first + 1; k < last; ++k) e.add(p, k);
    return e;
}

// The mean estimate of entries [first, last): the sums of x and y over the entries, in order,
// divided by their number.
FixationSpan meanSpan(const GazePositions& p, std::size_t first, std::size_t last) {
    double sumX = 0.0;
    double sumY = 0.0;
    for (std::size_t k = first; k < last; ++k) {
        sumX += p.x[k];
        sumY += p.y[k];
    }
    const auto count = static_cast<double>(last - first);
    return {first, last, sumX / count, sumY / count};
}

// The window walk over the positions of the gaze vector's entries. The window is always the
// entries [start, i); a test scans it whole, except while it grows by expansion, when each
// appended entry only widens its extent (bench_filters, a gaze held for 100,000 samples: 24 ms
// against 6.5 s for a scan after each append).
std::vector<FixationSpan> walk(const GazePositions& p, std::int64_t dispersion_threshold, std::int64_t duration_window) {
    const std::size_t n = p.x.size();
    const auto threshold = static_cast<double>(dispersion_threshold);
    const auto w = static_cast<std::uint64_t>(duration_window);

    std::vector<FixationSpan> spans;
    std::size_t start = 0;
    std::size_t i = std::min<std::uint64_t>(w, n);
    while (i < n) {
        if (i - start < w) {  // too few entries for a test: take the next one in
            ++i;
            continue;
        }
        Extent extent = extentOf(p, start, i);
        if (extent.dispersion() <= threshold) {
            // The append that takes the dispersion beyond the threshold stays in the fixation.
            while (extent.dispersion() <= threshold && i < n - 1) extent.add(p, i++);
            spans.push_back(meanSpan(p, start, i));
            start = i++;  // the next window begins with the entry after the fixation
        } else {
            ++start;  // the window slides by one entry
            ++i;
        }
    }
    return spans;
}

std::vector<Fixation> fixationsOf(const GazeVector& gazes, const std::vector<FixationSpan>& spans) {
    std::vector<Fixation> fixations;
    fixations.reserve(spans.size());
    for (const FixationSpan& span : spans) fixations.push_back(fixationOf(gazes, span));
    return fixations;
}

std::vector<Fixation> identify(const std::vector<Row>& raw_gaze_data, std::int64_t dispersion_threshold, std::int64_t duration_window) {
    validateIdtParameters(dispersion_threshold, duration_window);
    std::cout << "Building Gaze Vector..." << std::endl;
    const GazeVector gazes = buildRawGazeVector(raw_gaze_data);
    return fixationsOf(gazes, fixationSpans(positionsOf(gazes), dispersion_threshold, duration_window));
}

}  // namespace

std::vector<FixationSpan> fixationSpans(const GazePositions& positions, std::int64_t dispersion_threshold,
                                        std::int64_t duration_window) {
    validateIdtParameters(dispersion_threshold, duration_window);
    std::cout << "Calculate Fixations..." << std::endl;
    return walk(positions, dispersion_threshold, duration_window);
}

std::vector<Fixation> identifyFixations(const std::vector<Row>& raw_gaze_data, std::int64_t dispersion_threshold,
                                        std::int64_t duration_window) {
    return identify(raw_gaze_data, dispersion_threshold, duration_window);
}

std::vector<Fixation> calculateFixationVector(const GazeVector& raw_gaze_vector, std::int64_t dispersion_threshold,
                                              std::int64_t duration_window) {
    validateIdtParameters(dispersion_threshold, duration_window);
    return fixationsOf(raw_gaze_vector, walk(positionsOf(raw_gaze_vector), dispersion_threshold, duration_window));
}

Fixation computeFixationEstimate(GazeVector::const_iterator first, GazeVector::const_iterator last) {
    Fixation fixation;
    if (first == last) return fixation;
    const GazeVector window(first, last);
    return fixationOf(window, meanSpan(positionsOf(window), 0, window.size()));
}

}  // namespace velmor::idt_fixation_filter
