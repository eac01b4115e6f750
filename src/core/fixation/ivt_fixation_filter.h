// I-VT fixation filter: samples moving at most a velocity threshold form groups split
// by saccades; each group lasting at least a duration becomes a fixation at its mean.
#pragma once

#include "fixation/fixation_data.h"

#include <cstdint>
#include <vector>

namespace velmor::ivt_fixation_filter {

// Prints its progress lines to standard output. Every parameter value is accepted: a negative
// velocity threshold finds no fixation sample and so no fixation.
std::vector<Fixation> identifyFixations(const std::vector<Row>& raw_gaze_data, std::int64_t velocity_threshold,
                                        std::int64_t duration_threshold);

// The fixations of a gaze vector given by the positions and system times of its entries, as
// spans of entries: the steps after the gaze vector is built, each after its progress line.
std::vector<FixationSpan> fixationSpans(const GazePositions& positions, const std::vector<std::int64_t>& system_times,
                                        std::int64_t velocity_threshold, std::int64_t duration_threshold);

// The distance between two positions (gazeDistance): a velocity in pixels per sample.
double gaze_velocity(double x1, double y1, double x2, double y2);
std::vector<double> calculateVelocityVector(const GazeVector& raw_gaze_vector);
GazeVector calculateFixationGroups(const std::vector<double>& velocity_vector, const GazeVector& raw_gaze_vector,
                                   std::int64_t velocity_threshold);
std::vector<Fixation> filterFixationGroups(const GazeVector& fixation_groups, std::int64_t duration);
// The estimate of entries [first, last) of the group list; x and y are -1 when rejected.
Fixation computeFixationEstimate(GazeVector::const_iterator first, GazeVector::const_iterator last,
                                 std::int64_t duration);

}  // namespace velmor::ivt_fixation_filter
