// BASIC fixation filter: splits the gaze vector at jumps of the windowed mean
// position, places each stretch at its median, and merges neighbours closer than a radius.
#pragma once

#include "fixation_data.h"

#include <cstdint>
#include <vector>

namespace velmor::basic_fixation_filter {

std::vector<Fixation> identifyFixations(const std::vector<Row>& raw_gaze_data, std::int64_t window_size,
                                        std::int64_t radius_length, std::int64_t peak_height);

std::vector<double> calculateDifferenceVector(const GazeVector& raw_gaze_vector, std::int64_t window_size);
std::vector<std::size_t> calculatePeakIndices(const std::vector<double>& difference_vector, std::int64_t window_size,
                                              std::int64_t peak_threshold);
std::vector<Fixation> calculateSpatialFixations(const GazeVector& raw_gazes, std::vector<std::size_t>& peak_indicies,
                                                std::int64_t radius);
// The median estimate of entries [first, last) of a gaze vector.
Fixation computeFixationEstimate(GazeVector::const_iterator first, GazeVector::const_iterator last);

}  // namespace velmor::basic_fixation_filter
