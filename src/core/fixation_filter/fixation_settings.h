// Parameter checks of the three fixation filters. Each filter's identifyFixations makes
// its check before anything else; a fixation run can make the same check up front,
// before it writes anything. Values whose outcome is defined are accepted as they are.
#pragma once

#include <cstdint>

namespace velmor {

// Throws VelmorError naming the parameter when the window size is below 1 or the peak
// threshold is 0 or below. Any radius is accepted: 0 or below leaves the segments unmerged.
void validateBasicParameters(std::int64_t window_size, std::int64_t radius_length, std::int64_t peak_height);

// Throws VelmorError naming the parameter when the duration window is below 1.
// Any dispersion is accepted: a negative one finds no fixation.
void validateIdtParameters(std::int64_t dispersion_threshold, std::int64_t duration_window);

// Every pair of values is accepted (a negative velocity threshold finds no fixation);
// present so that a run treats the three filters alike.
void validateIvtParameters(std::int64_t velocity_threshold, std::int64_t duration_threshold);

}  // namespace velmor
