/*
 * Splits a gaze vector into groups of slow entries parted by fast ones, and makes a fixation at
 * the mean position of a group that lasts long enough. spansOf runs the steps in order:
 * velocities, group numbers, then the group filter, which asks estimateOf about each collection it
 * closes. These steps work on plain positions and indices, so the same code serves sample pointers
 * and bare position lists. The public step functions run them singly, and there the group_id of
 * the samples carries the result from calculateFixationGroups to filterFixationGroups.
 */
#include "fixation/ivt_fixation_filter.h"

#include "fixation/fixation_settings.h"

#include <cmath>
#include <functional>
#include <iostream>
#include <limits>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace velmor::ivt_fixation_filter {

namespace {

// Marks that no collection is open; 0 could not serve, being a valid index.
constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

// last - first >= threshold, also when the difference does not fit in 64 bits.
bool spanAtLeast(std::int64_t first, std::int64_t last, std::int64_t threshold) {
    std::int64_t span = 0;
    if (!__builtin_sub_overflow(last, first, &span)) return span >= threshold;
    // The subtraction overflows only when the signs differ. A positive span that large reaches any
    // 64-bit threshold, and a negative one reaches none.
    return last > first;  // the span is beyond the 64-bit range, on the side of its sign
}

std::vector<double> velocitiesOf(const GazePositions& p) {
    std::vector<double> velocities;
    velocities.reserve(p.x.size() + 1);
    // Velocity i belongs to the step from entry i - 1 to entry i. Entry 0 has no step and gets
    // 0.0, which keeps the list aligned with the entries; an empty gaze vector still gives this
    // one value.
    velocities.push_back(0.0);
    for (std::size_t i = 1; i < p.x.size(); ++i) velocities.push_back(gaze_velocity(p.x[i - 1], p.y[i - 1], p.x[i], p.y[i]));
    return velocities;
}

// The group list as positions in the gaze vector, with the group number of each.
struct Groups {
    std::vector<std::size_t> entries;
    std::vector<std::int64_t> ids;
};

// Entries above the threshold are left out, and a run of them raises the group number once, at its
// first entry. With threshold 50, velocities 0, 10, 80, 90, 20, 5 give entries 0, 1, 4, 5 with
// numbers 1, 1, 2, 2. A NaN velocity fails the comparison and so counts as fast.
Groups groupsOf(const std::vector<double>& velocity_vector, std::size_t entries, std::int64_t velocity_threshold) {
    // A longer velocity vector is accepted and its surplus ignored; a shorter one would be read
    // past its end below.
    if (velocity_vector.size() < entries)
        throw std::invalid_argument("velocity vector of " + std::to_string(velocity_vector.size()) +
                                    " entries for a gaze vector of " + std::to_string(entries));
    const auto threshold = static_cast<double>(velocity_threshold);
    std::int64_t group = 1;
    bool saccade = false;
    Groups groups;
    for (std::size_t i = 0; i < entries; ++i) {
        if (velocity_vector[i] <= threshold) {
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

// The estimate of the collection entries[first..last] (inclusive): its mean position, or nothing
// when it is rejected. `systemTime(e)` is the system time of gaze vector entry e.
template <typename SystemTime>
std::optional<FixationSpan> estimateOf(const GazePositions& p, const std::vector<std::size_t>& entries,
                                       std::size_t first, std::size_t last, std::int64_t duration,
                                       SystemTime systemTime) {
    // `last` is inclusive here, while the returned span ends one past its last entry. A collection
    // of one entry is rejected before its system time is asked for.
    const std::size_t count = last - first + 1;
    // A repeated sample keeps the system time of its own row, so repeats at the end add no duration.
    if (count <= 1 || !spanAtLeast(systemTime(entries[first]), systemTime(entries[last]), duration)) return std::nullopt;
    double sumX = 0.0;
    double sumY = 0.0;
    for (std::size_t k = first; k <= last; ++k) {
        sumX += p.x[entries[k]];
        sumY += p.y[entries[k]];
    }
    // The entries of one group follow one another in the gaze vector.
    return FixationSpan{entries[first], entries[last] + 1, sumX / static_cast<double>(count),
                        sumY / static_cast<double>(count)};
}

// The group filter over the group list entries (positions in the gaze vector) with their group numbers.
template <typename GroupId, typename SystemTime>
std::vector<FixationSpan> filterGroups(const GazePositions& p, const std::vector<std::size_t>& entries,
                                       const std::vector<GroupId>& ids, std::int64_t duration, SystemTime systemTime) {
    std::vector<FixationSpan> spans;
    const std::size_t count = entries.size();
    // The collection is always a run of consecutive entries of the group list: keep where it starts.
    std::size_t collected = kNone;
    // Both neighbours of entry i are read, hence the bounds. Written as i + 1 < count, the test
    // also holds for an empty list, where count - 1 would wrap around.
    for (std::size_t i = 1; i + 1 < count; ++i) {
        // The next entry has the same number, so the collection goes on. With numbers 1, 1, 2, 2,
        // 2, 3, 3, group 2 opens at i = 2 and closes at i = 4, and estimateOf gets entries 2 to 4
        // of the list. An entry that matches neither neighbour takes neither branch.
        if (ids[i] == ids[i + 1]) {
            if (collected == kNone) collected = i;
        } else if (ids[i] == ids[i - 1]) {
            // Nothing is open here only at i = 1; for a later i, entry i - 1 matched this one and
            // opened the collection itself.
            if (collected == kNone) collected = i;
            if (auto estimate = estimateOf(p, entries, collected, i, duration, systemTime)) spans.push_back(*estimate);
            collected = kNone;
        }
    }
    return spans;
}

// The system time of each entry of a list of samples.
auto systemTimesOf(const GazeVector& gazes) {
    // The returned function refers to `gazes`, which must outlive it. value() throws
    // std::bad_optional_access for a sample without a system time.
    return [&gazes](std::size_t e) { return gazes[e]->system_time_milliseconds.value(); };
}

// The spans index into `gazes`, so it must be the same list whose positions gave the spans.
std::vector<Fixation> fixationsOf(const GazeVector& gazes, const std::vector<FixationSpan>& spans) {
    std::vector<Fixation> fixations;
    fixations.reserve(spans.size());
    for (const FixationSpan& span : spans) fixations.push_back(fixationOf(gazes, span));
    return fixations;
}

// `group_of`, unless empty, gets the grouped entries with their numbers before the filter runs, so
// entries of rejected groups are reported too. The parameters are checked before the first
// progress line.
template <typename SystemTime>
std::vector<FixationSpan> spansOf(const GazePositions& positions, std::int64_t velocity_threshold,
                                  std::int64_t duration_threshold, SystemTime systemTime,
                                  const std::function<void(std::size_t, std::int64_t)>& group_of) {
    validateIvtParameters(velocity_threshold, duration_threshold);
    std::cout << "Calculate Velocity Vector..." << std::endl;
    const std::vector<double> velocities = velocitiesOf(positions);
    std::cout << "Identify Fixation Groups..." << std::endl;
    const Groups groups = groupsOf(velocities, positions.x.size(), velocity_threshold);
    if (group_of)
        for (std::size_t g = 0; g < groups.entries.size(); ++g) group_of(groups.entries[g], groups.ids[g]);
    std::cout << "Filter Fixation Groups..." << std::endl;
    return filterGroups(positions, groups.entries, groups.ids, duration_threshold, systemTime);
}

std::vector<Fixation> identify(const std::vector<Row>& raw_gaze_data, std::int64_t velocity_threshold, std::int64_t duration_threshold) {
    // Checked here as well as in spansOf, so that bad parameters throw before the rows are
    // converted or a line is printed.
    validateIvtParameters(velocity_threshold, duration_threshold);
    std::cout << "Building Gaze Vector..." << std::endl;
    const GazeVector gazes = buildRawGazeVector(raw_gaze_data);
    const auto spans = spansOf(positionsOf(gazes), velocity_threshold, duration_threshold, systemTimesOf(gazes),
                               [&gazes](std::size_t e, std::int64_t group) { gazes[e]->group_id = group; });
    return fixationsOf(gazes, spans);
}

}  // namespace

std::vector<FixationSpan> fixationSpans(const GazePositions& positions, const std::vector<std::int64_t>& system_times,
                                        std::int64_t velocity_threshold, std::int64_t duration_threshold) {
    // The lambda below indexes system_times without a check, so both lists must have the same
    // length.
    if (system_times.size() != positions.x.size())
        throw std::invalid_argument("system times of " + std::to_string(system_times.size()) +
                                    " entries for a gaze vector of " + std::to_string(positions.x.size()));
    // The empty last argument means that group numbers are not passed on; only the spans come
    // back.
    return spansOf(positions, velocity_threshold, duration_threshold,
                   [&system_times](std::size_t e) { return system_times[e]; }, {});
}

std::vector<Fixation> identifyFixations(const std::vector<Row>& raw_gaze_data, std::int64_t velocity_threshold,
                                        std::int64_t duration_threshold) {
    return identify(raw_gaze_data, velocity_threshold, duration_threshold);
}

// Time takes no part: the velocity is the distance between two successive entries, and the
// threshold is compared with that distance per step.
double gaze_velocity(double x1, double y1, double x2, double y2) { return gazeDistance(x1, y1, x2, y2); }

std::vector<double> calculateVelocityVector(const GazeVector& raw_gaze_vector) {
    return velocitiesOf(positionsOf(raw_gaze_vector));
}

GazeVector calculateFixationGroups(const std::vector<double>& velocity_vector, const GazeVector& raw_gaze_vector,
                                   std::int64_t velocity_threshold) {
    const Groups groups = groupsOf(velocity_vector, raw_gaze_vector.size(), velocity_threshold);
    GazeVector list;
    list.reserve(groups.entries.size());
    for (std::size_t g = 0; g < groups.entries.size(); ++g) {
        // Writes through the pointers, so the caller's samples change although the vector is
        // const. Samples of fast entries are not written and keep the group_id they had.
        raw_gaze_vector[groups.entries[g]]->group_id = groups.ids[g];
        list.push_back(raw_gaze_vector[groups.entries[g]]);
    }
    return list;
}

std::vector<Fixation> filterFixationGroups(const GazeVector& fixation_groups, std::int64_t duration) {
    std::vector<std::size_t> entries(fixation_groups.size());
    // The list serves as its own gaze vector, so entry k is simply position k and the spans index
    // into fixation_groups.
    std::iota(entries.begin(), entries.end(), std::size_t{0});
    // The numbers stay optional: two samples without a group_id compare equal and count as one
    // group.
    std::vector<std::optional<std::int64_t>> ids;
    ids.reserve(fixation_groups.size());
    for (const GazePtr& g : fixation_groups) ids.push_back(g->group_id);
    return fixationsOf(fixation_groups, filterGroups(positionsOf(fixation_groups), entries, ids, duration,
                                                     systemTimesOf(fixation_groups)));
}

Fixation computeFixationEstimate(GazeVector::const_iterator first, GazeVector::const_iterator last,
                                 std::int64_t duration) {
    // The range is copied so that its indices start at 0, as estimateOf and fixationOf both need.
    const GazeVector collection(first, last);
    std::vector<std::size_t> entries(collection.size());
    std::iota(entries.begin(), entries.end(), std::size_t{0});
    if (!collection.empty()) {
        if (auto span = estimateOf(positionsOf(collection), entries, 0, collection.size() - 1, duration,
                                   systemTimesOf(collection)))
            return fixationOf(collection, *span);
    }
    // An empty range ends here too. The rejected fixation still carries its samples, and the
    // position -1, -1 marks it, whereas filterGroups drops rejected collections.
    Fixation rejected;
    for (const GazePtr& g : collection) rejected.gaze_set.insert(g);
    rejected.x = -1.0;
    rejected.y = -1.0;
    return rejected;
}

}  // namespace velmor::ivt_fixation_filter
