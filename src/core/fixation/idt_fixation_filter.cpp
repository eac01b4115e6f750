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

// Indices of a window's entries whose values can still become its extreme: values ascend from the
// front (for a minimum) or descend (for a maximum). Appending and dropping the oldest entry cost
// O(1) amortised, so the dispersion of a growing or sliding window never needs a rescan.
class ExtremeQueue {
public:
    ExtremeQueue(const std::vector<double>& values, bool largest) : values_(values), largest_(largest) {}

    void push(std::size_t i) {
        const double v = values_[i];
        while (indices_.size() > head_) {
            const double back = values_[indices_.back()];
            if (largest_ ? back > v : back < v) break;
            indices_.pop_back();
        }
        indices_.push_back(i);
    }
    // Forgets entries before `start` (the window's oldest entry was dropped).
    void dropBefore(std::size_t start) {
        while (head_ < indices_.size() && indices_[head_] < start) ++head_;
    }
    void clear() {
        indices_.clear();
        head_ = 0;
    }
    double extreme() const { return values_[indices_[head_]]; }

private:
    const std::vector<double>& values_;
    bool largest_;
    std::vector<std::size_t> indices_;
    std::size_t head_ = 0;
};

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

// The window walk over the positions of the gaze vector's entries.
std::vector<FixationSpan> walk(const GazePositions& p, std::int64_t dispersion_threshold, std::int64_t duration_window) {
    const std::size_t n = p.x.size();
    ExtremeQueue minX(p.x, false), maxX(p.x, true), minY(p.y, false), maxY(p.y, true);
    const auto append = [&](std::size_t k) {
        minX.push(k);
        maxX.push(k);
        minY.push(k);
        maxY.push(k);
    };
    // Largest x minus smallest x, plus largest y, minus smallest y, in that order.
    const auto dispersion = [&] { return maxX.extreme() - minX.extreme() + maxY.extreme() - minY.extreme(); };
    const auto threshold = static_cast<double>(dispersion_threshold);
    const auto w = static_cast<std::uint64_t>(duration_window);

    std::vector<FixationSpan> spans;
    // The window is always the entries [start, i).
    std::size_t start = 0;
    std::size_t i = std::min<std::uint64_t>(w, n);
    for (std::size_t k = 0; k < i; ++k) append(k);

    while (i < n) {
        const std::size_t size = i - start;
        if (size >= w && dispersion() <= threshold) {
            // The append that takes the dispersion beyond the threshold stays in the fixation.
            while (dispersion() <= threshold && i < n - 1) append(i++);
            spans.push_back(meanSpan(p, start, i));
            minX.clear();
            maxX.clear();
            minY.clear();
            maxY.clear();
            start = i;
            append(i++);
        } else if (size < w) {
            append(i++);
        } else {
            ++start;
            minX.dropBefore(start);
            maxX.dropBefore(start);
            minY.dropBefore(start);
            maxY.dropBefore(start);
            append(i++);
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
