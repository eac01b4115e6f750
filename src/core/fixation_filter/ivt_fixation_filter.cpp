#include "ivt_fixation_filter.h"

#include "fixation_settings.h"

#include <cmath>
#include <iostream>
#include <limits>
#include <stdexcept>
#include <string>

namespace velmor::ivt_fixation_filter {

namespace {

constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

// last - first >= threshold, also when the difference does not fit in 64 bits.
bool spanAtLeast(std::int64_t first, std::int64_t last, std::int64_t threshold) {
    std::int64_t span = 0;
    if (!__builtin_sub_overflow(last, first, &span)) return span >= threshold;
    return last > first;  // the span is beyond the 64-bit range, on the side of its sign
}

}  // namespace

std::vector<Fixation> identifyFixations(const std::vector<Row>& raw_gaze_data, std::int64_t velocity_threshold,
                                        std::int64_t duration_threshold) {
    validateIvtParameters(velocity_threshold, duration_threshold);
    std::cout << "Building Gaze Vector..." << std::endl;
    const GazeVector gazes = buildRawGazeVector(raw_gaze_data);
    std::cout << "Calculate Velocity Vector..." << std::endl;
    const std::vector<double> velocities = calculateVelocityVector(gazes);
    std::cout << "Identify Fixation Groups..." << std::endl;
    const GazeVector groups = calculateFixationGroups(velocities, gazes, velocity_threshold);
    std::cout << "Filter Fixation Groups..." << std::endl;
    return filterFixationGroups(groups, duration_threshold);
}

double gaze_velocity(double x1, double y1, double x2, double y2) {
    return std::sqrt((x1 - x2) * (x1 - x2) + (y1 - y2) * (y1 - y2));
}

std::vector<double> calculateVelocityVector(const GazeVector& raw_gaze_vector) {
    std::vector<double> velocities;
    velocities.reserve(raw_gaze_vector.size() + 1);
    velocities.push_back(0.0);
    for (std::size_t i = 1; i < raw_gaze_vector.size(); ++i) {
        const RawGaze& before = *raw_gaze_vector[i - 1];
        const RawGaze& here = *raw_gaze_vector[i];
        velocities.push_back(gaze_velocity(before.x.value(), before.y.value(), here.x.value(), here.y.value()));
    }
    return velocities;
}

GazeVector calculateFixationGroups(const std::vector<double>& velocity_vector, const GazeVector& raw_gaze_vector,
                                   std::int64_t velocity_threshold) {
    if (velocity_vector.size() < raw_gaze_vector.size())
        throw std::invalid_argument("velocity vector of " + std::to_string(velocity_vector.size()) +
                                    " entries for a gaze vector of " + std::to_string(raw_gaze_vector.size()));
    const auto threshold = static_cast<double>(velocity_threshold);
    std::int64_t group = 1;
    bool saccade = false;
    GazeVector groups;
    for (std::size_t i = 0; i < raw_gaze_vector.size(); ++i) {
        if (velocity_vector[i] <= threshold) {
            raw_gaze_vector[i]->group_id = group;
            groups.push_back(raw_gaze_vector[i]);
            saccade = false;
        } else if (!saccade) {
            saccade = true;
            ++group;
        }
    }
    return groups;
}

std::vector<Fixation> filterFixationGroups(const GazeVector& fixation_groups, std::int64_t duration) {
    std::vector<Fixation> fixations;
    const std::size_t count = fixation_groups.size();
    // The collection is always a run of consecutive entries of the group list: keep where it starts.
    std::size_t collected = kNone;
    const auto groupOf = [&](std::size_t i) { return fixation_groups[i]->group_id; };
    for (std::size_t i = 1; i + 1 < count; ++i) {
        if (groupOf(i) == groupOf(i + 1)) {
            if (collected == kNone) collected = i;
        } else if (groupOf(i) == groupOf(i - 1)) {
            if (collected == kNone) collected = i;
            Fixation estimate =
                computeFixationEstimate(fixation_groups.begin() + static_cast<std::ptrdiff_t>(collected),
                                        fixation_groups.begin() + static_cast<std::ptrdiff_t>(i + 1), duration);
            if (*estimate.x > -1) fixations.push_back(std::move(estimate));
            collected = kNone;
        }
    }
    return fixations;
}

Fixation computeFixationEstimate(GazeVector::const_iterator first, GazeVector::const_iterator last,
                                 std::int64_t duration) {
    Fixation fixation;
    double sumX = 0.0;
    double sumY = 0.0;
    std::size_t count = 0;
    for (auto it = first; it != last; ++it) {
        sumX += (*it)->x.value();
        sumY += (*it)->y.value();
        fixation.gaze_set.insert(*it);
        ++count;
    }
    // A repeated sample keeps the system time of its own row, so repeats at the end add no duration.
    if (count > 1 && spanAtLeast((*first)->system_time_milliseconds.value(),
                                 (*(last - 1))->system_time_milliseconds.value(), duration)) {
        fixation.x = sumX / static_cast<double>(count);
        fixation.y = sumY / static_cast<double>(count);
    } else {
        fixation.x = -1.0;
        fixation.y = -1.0;
    }
    return fixation;
}

}  // namespace velmor::ivt_fixation_filter
