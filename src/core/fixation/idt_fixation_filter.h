// I-DT fixation filter: windows of consecutive samples whose dispersion stays within
// a threshold, grown sample by sample, each placed at its mean position.
#pragma once

#include "fixation/fixation_data.h"

#include <cstdint>
#include <vector>

namespace velmor::idt_fixation_filter {

// Prints its progress lines to standard output. Throws VelmorError, before doing anything, for a
// duration window below 1; any dispersion is accepted (a negative one finds no fixation).
std::vector<Fixation> identifyFixations(const std::vector<Row>& raw_gaze_data, std::int64_t dispersion_threshold,
                                        std::int64_t duration_window);

// The fixations of a gaze vector given by the positions of its entries, as spans of entries:
// the walk after the gaze vector is built, after its progress line. The parameters are checked
// as identifyFixations checks them.
std::vector<FixationSpan> fixationSpans(const GazePositions& positions, std::int64_t dispersion_threshold,
                                        std::int64_t duration_window);

// The window's dispersion is kept by running extremes, so the walk costs O(n) whatever the window.
std::vector<Fixation> calculateFixationVector(const GazeVector& raw_gaze_vector, std::int64_t dispersion_threshold,
                                              std::int64_t duration_window);
// The mean estimate of entries [first, last) of a gaze vector; x and y stay absent for an empty range.
Fixation computeFixationEstimate(GazeVector::const_iterator first, GazeVector::const_iterator last);

}  // namespace velmor::idt_fixation_filter
