/*
 * Finds fixations by speed: the distance between neighbouring samples is compared with a
 * threshold, slow samples get a group number, and a run with one number can become a fixation at
 * its mean position if it spans enough time. The row overloads run all stages in sequence; the
 * single-stage functions wrap the same helpers. Stages refer to samples by position, so
 * coordinates, velocities and entries must come from the same gaze vector. Grouping writes its
 * numbers into the shared samples, where filterFixationGroups reads them, so it has to come first.
 */
#include "ivt_fixation_filter.h"

#include "fixation_settings.h"

#include <cmath>
#include <iostream>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <string>
#include <utility>

namespace velmor::ivt_fixation_filter {

namespace {

constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

// last - first >= threshold, also when the difference does not fit in 64 bits.
bool spanAtLeast(std::int64_t first, std::int64_t last, std::int64_t threshold) {
    std::int64_t span = 0;
    if (!__builtin_sub_overflow(last, first, &span)) return span >= threshold;
    // From -5e18 to 5e18 the span is 1e19, above every 64-bit threshold, so the result is true;
    // the reverse lies below every threshold and gives false.
    return last > first;  // the span is beyond the 64-bit range, on the side of its sign
}

// Entry i is the distance from sample i - 1 to sample i. The first has no predecessor and gets 0,
// and an empty list still yields that one entry.
std::vector<double> velocitiesOf(const GazePositions& p) {
    std::vector<double> velocities;
    velocities.reserve(p.x.size() + 1);
    velocities.push_back(0.0);
    for (std::size_t i = 1; i < p.x.size(); ++i) velocities.push_back(gaze_velocity(p.x[i - 1], p.y[i - 1], p.x[i], p.y[i]));
    return velocities;
}

// The group list as positions in the gaze vector, with the group number of each; the numbers are
// also written into the samples.
struct Groups {
    std::vector<std::size_t> entries;
    std::vector<std::int64_t> ids;
};

// With threshold 30, velocities 0, 2, 50, 60, 3 give entries 0, 1, 4 with ids 1, 1, 2: the two
// fast samples are left out and raise the number once between them.
Groups groupsOf(const std::vector<double>& velocity_vector, const GazeVector& raw_gaze_vector,
                std::int64_t velocity_threshold) {
    // Checked before the loop so that no group_id is written when the call fails. A longer vector
    // passes, as it must for an empty gaze vector, whose velocities hold one entry.
    if (velocity_vector.size() < raw_gaze_vector.size())
        throw std::invalid_argument("velocity vector of " + std::to_string(velocity_vector.size()) +
                                    " entries for a gaze vector of " + std::to_string(raw_gaze_vector.size()));
    const auto threshold = static_cast<double>(velocity_threshold);
    std::int64_t group = 1;
    bool saccade = false;
    Groups groups;
    for (std::size_t i = 0; i < raw_gaze_vector.size(); ++i) {
        // A NaN velocity compares false here and so counts as fast.
        if (velocity_vector[i] <= threshold) {
            raw_gaze_vector[i]->group_id = group;
            groups.entries.push_back(i);
            groups.ids.push_back(group);
            saccade = false;
        } else if (!saccade) {
            saccade = true;
            ++group;
        }
    }
    return groups;
}

// The estimate of the collection entries[first..last] (inclusive) of `gazes`, as computeFixationEstimate.
Fixation estimateOf(const GazeVector& gazes, const GazePositions& p, const std::vector<std::size_t>& entries,
                    std::size_t first, std::size_t last, std::int64_t duration) {
    Fixation fixation;
    fixation.gaze_set.reserve(last - first + 1);
    double sumX = 0.0;
    double sumY = 0.0;
    // Repeats weigh in the mean but join the set once: x values 10, 10, 40, the first two from one
    // repeated sample, give 20 and a set of two.
    for (std::size_t k = first; k <= last; ++k) {
        sumX += p.x[entries[k]];
        sumY += p.y[entries[k]];
        fixation.gaze_set.insert(gazes[entries[k]]);
    }
    // Counts entries, repeats included. A lone entry is rejected whatever the duration, even 0.
    const std::size_t count = last - first + 1;
    // A repeated sample keeps the system time of its own row, so repeats at the end add no duration.
    if (count > 1 && spanAtLeast(gazes[entries[first]]->system_time_milliseconds.value(),
                                 gazes[entries[last]]->system_time_milliseconds.value(), duration)) {
        fixation.x = sumX / static_cast<double>(count);
        fixation.y = sumY / static_cast<double>(count);
    } else {
        fixation.x = -1.0;
        fixation.y = -1.0;
    }
    return fixation;
}

// The group filter over the group list entries (positions in `gazes`) with their group numbers.
template <typename GroupId>
std::vector<Fixation> filterGroups(const GazeVector& gazes, const GazePositions& p, const std::vector<std::size_t>& entries,
                                   const std::vector<GroupId>& ids, std::int64_t duration) {
    std::vector<Fixation> fixations;
    const std::size_t count = entries.size();
    // The collection is always a run of consecutive entries of the group list: keep where it starts.
    std::size_t collected = kNone;
    // Written as i + 1 < count because count - 1 would wrap for an empty list; fewer than three
    // entries skip the loop.
    for (std::size_t i = 1; i + 1 < count; ++i) {
        // With ids 1, 1, 1, 2, position 1 opens a collection and position 2, whose successor
        // differs, closes it, so entries 1 to 2 are estimated.
        if (ids[i] == ids[i + 1]) {
            if (collected == kNone) collected = i;
        } else if (ids[i] == ids[i - 1]) {
            if (collected == kNone) collected = i;
            Fixation estimate = estimateOf(gazes, p, entries, collected, i, duration);
            if (*estimate.x > -1) fixations.push_back(std::move(estimate));
            collected = kNone;
        }
    }
    return fixations;
}

}  // namespace

namespace {

template <typename Rows>
std::vector<Fixation> identify(Rows&& raw_gaze_data, std::int64_t velocity_threshold, std::int64_t duration_threshold) {
    validateIvtParameters(velocity_threshold, duration_threshold);
    std::cout << "Building Gaze Vector..." << std::endl;
    // Forwarding selects the overload of buildRawGazeVector: rvalue rows are consumed and released
    // while samples are built, const rows are left intact.
    const GazeVector gazes = buildRawGazeVector(std::forward<Rows>(raw_gaze_data));
    const GazePositions positions = positionsOf(gazes);
    std::cout << "Calculate Velocity Vector..." << std::endl;
    const std::vector<double> velocities = velocitiesOf(positions);
    std::cout << "Identify Fixation Groups..." << std::endl;
    const Groups groups = groupsOf(velocities, gazes, velocity_threshold);
    std::cout << "Filter Fixation Groups..." << std::endl;
    return filterGroups(gazes, positions, groups.entries, groups.ids, duration_threshold);
}

}  // namespace

std::vector<Fixation> identifyFixations(const std::vector<Row>& raw_gaze_data, std::int64_t velocity_threshold,
                                        std::int64_t duration_threshold) {
    return identify(raw_gaze_data, velocity_threshold, duration_threshold);
}

std::vector<Fixation> identifyFixations(std::vector<Row>&& raw_gaze_data, std::int64_t velocity_threshold,
                                        std::int64_t duration_threshold) {
    return identify(std::move(raw_gaze_data), velocity_threshold, duration_threshold);
}

// Plain distance, not divided by time: (0, 0) to (3, 4) is 5, so the threshold is in coordinate
// units per sample step.
double gaze_velocity(double x1, double y1, double x2, double y2) {
    return std::sqrt((x1 - x2) * (x1 - x2) + (y1 - y2) * (y1 - y2));
}

std::vector<double> calculateVelocityVector(const GazeVector& raw_gaze_vector) {
    return velocitiesOf(positionsOf(raw_gaze_vector));
}

GazeVector calculateFixationGroups(const std::vector<double>& velocity_vector, const GazeVector& raw_gaze_vector,
                                   std::int64_t velocity_threshold) {
    const Groups groups = groupsOf(velocity_vector, raw_gaze_vector, velocity_threshold);
    GazeVector list;
    list.reserve(groups.entries.size());
    for (std::size_t i : groups.entries) list.push_back(raw_gaze_vector[i]);
    return list;
}

std::vector<Fixation> filterFixationGroups(const GazeVector& fixation_groups, std::int64_t duration) {
    std::vector<std::size_t> entries(fixation_groups.size());
    std::iota(entries.begin(), entries.end(), std::size_t{0});
    // Two absent ids compare equal, so neighbouring samples without a number are treated as one
    // group.
    std::vector<std::optional<std::int64_t>> ids;
    ids.reserve(fixation_groups.size());
    for (const GazePtr& g : fixation_groups) ids.push_back(g->group_id);
    return filterGroups(fixation_groups, positionsOf(fixation_groups), entries, ids, duration);
}

Fixation computeFixationEstimate(GazeVector::const_iterator first, GazeVector::const_iterator last,
                                 std::int64_t duration) {
    // Handled apart because the inclusive last index, size() - 1, would wrap for an empty range.
    if (first == last) {
        Fixation rejected;
        rejected.x = -1.0;
        rejected.y = -1.0;
        return rejected;
    }
    const GazeVector collection(first, last);
    std::vector<std::size_t> entries(collection.size());
    std::iota(entries.begin(), entries.end(), std::size_t{0});
    return estimateOf(collection, positionsOf(collection), entries, 0, collection.size() - 1, duration);
}

}  // namespace velmor::ivt_fixation_filter
