// BASIC fixation filter: splits the gaze vector at jumps of the windowed mean
// position, places each stretch at its median, and merges neighbours closer than a radius.
#pragma once

#include "fixation/fixation_data.h"

#include <cstdint>
#include <vector>

namespace velmor::basic_fixation_filter {

// Prints its progress lines to standard output. Throws VelmorError, before doing anything, for a
// window size below 1 or a peak threshold of 0 or below. A radius of 0 or below leaves the segments
// unmerged; rows that give an empty gaze vector give no fixation.
std::vector<Fixation> identifyFixations(const std::vector<Row>& raw_gaze_data, std::int64_t window_size,
                                        std::int64_t radius_length, std::int64_t peak_height);

// The fixations of a gaze vector given by the positions of its entries, as spans of entries:
// the steps after the gaze vector is built, each after its progress line. The parameters are
// checked as identifyFixations checks them.
std::vector<FixationSpan> fixationSpans(const GazePositions& positions, std::int64_t window_size,
                                        std::int64_t radius_length, std::int64_t peak_height);

std::vector<double> calculateDifferenceVector(const GazeVector& raw_gaze_vector, std::int64_t window_size);
std::vector<std::size_t> calculatePeakIndices(const std::vector<double>& difference_vector, std::int64_t window_size,
                                              std::int64_t peak_threshold);
// Splits before each peak position, places each segment at its median and merges the closest pair
// of neighbours (the leftmost of equally close ones) while it lies nearer than the radius. The
// peak positions left in `peak_indicies` are the splits of the result. Positions must ascend
// strictly and lie inside the gaze vector (1 to size - 1).
std::vector<Fixation> calculateSpatialFixations(const GazeVector& raw_gazes, std::vector<std::size_t>& peak_indicies,
                                                std::int64_t radius);
// The same, with the size up to which a merged segment keeps its coordinates sorted (merged in
// linear time); larger merged segments take their medians from a RangeQuantile of the whole
// vector, so that long chains of merges never re-sort. The result does not depend on the limit.
std::vector<Fixation> calculateSpatialFixations(const GazeVector& raw_gazes, std::vector<std::size_t>& peak_indicies,
                                                std::int64_t radius, std::size_t sorted_merge_limit);
// The median estimate of entries [first, last) of a gaze vector; x and y stay absent for an empty range.
Fixation computeFixationEstimate(GazeVector::const_iterator first, GazeVector::const_iterator last);
// The distance between the positions of two estimates (gazeDistance), as the merge compares it.
double estimateDistance(const Fixation& a, const Fixation& b);

}  // namespace velmor::basic_fixation_filter
