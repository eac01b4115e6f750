// The parameters of the three fixation filters and the one set of rules for their values.
// Each filter's identifyFixations checks its values before anything else; a fixation run
// checks them up front, before it writes anything, and the front ends word their refusals
// and help texts from the same rules. Values whose outcome is defined are accepted.
#pragma once

#include "number_fields.h"

#include <cstdint>
#include <optional>
#include <string>

namespace velmor {

// MaxGap is no filter's own: the longest pause in milliseconds that a run keeps inside one gaze
// vector of a target (commands::FixationSettings::max_gap).
enum class FixationParameter { WindowSize, Radius, Peak, Dispersion, DurationWindow, Velocity, Duration, MaxGap };

// The name a person knows a parameter by: the Fixation tab's field label ("Window Size").
std::string fixationParameterLabel(FixationParameter parameter);

// The rule a parameter's value must keep, as a help text shows it ("at least 1"), or the
// empty text when every value has a defined outcome (a negative dispersion or velocity
// simply finds no fixation; a radius of 0 or below leaves the segments unmerged).
std::string fixationParameterRule(FixationParameter parameter);

// How both front ends read the parameter's field or option (number_fields.h): its range, whose
// least value is the rule's, and for the maximum gap the word none (also an empty text).
NumberField fixationParameterField(FixationParameter parameter);

// "<name> must be at least 1" when `value` breaks the parameter's rule, else nothing. The
// BASIC filter averages over windows of window-size samples and looks for peaks of at
// least the peak threshold; the I-DT filter grows windows from duration-window samples:
// below 1 none of them has a defined result.
std::optional<std::string> fixationParameterProblem(FixationParameter parameter, std::int64_t value,
                                                    const std::string& name);

// Throw VelmorError with the problem of the first parameter that breaks its rule, naming
// it by its label.
void validateBasicParameters(std::int64_t window_size, std::int64_t radius_length, std::int64_t peak_height);
void validateIdtParameters(std::int64_t dispersion_threshold, std::int64_t duration_window);
void validateIvtParameters(std::int64_t velocity_threshold, std::int64_t duration_threshold);

}  // namespace velmor
