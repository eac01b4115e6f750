/*
 * Derives what is said and enforced about a parameter's lower limit from one function,
 * smallestValue: the rule text, the least value of the input field and the refusal message. The
 * validators pass their values through check, which throws VelmorError at the first problem.
 * Changing a limit in smallestValue therefore changes all of these together.
 */
#include "fixation/fixation_settings.h"

#include "platform.h"

namespace velmor {

namespace {

// The smallest value a parameter has a meaning for; nothing when every value has one.
std::optional<std::int64_t> smallestValue(FixationParameter parameter) {
    // There is no default case, so a new enumerator not listed here would leave the switch and
    // count as having no lower limit.
    switch (parameter) {
        case FixationParameter::WindowSize:
        case FixationParameter::Peak:
        case FixationParameter::DurationWindow:
        case FixationParameter::MaxGap:
            return 1;
        case FixationParameter::Radius:
        case FixationParameter::Dispersion:
        case FixationParameter::Velocity:
        case FixationParameter::Duration:
            break;
    }
    return std::nullopt;
}

void check(FixationParameter parameter, std::int64_t value) {
    if (auto problem = fixationParameterProblem(parameter, value, fixationParameterLabel(parameter)))
        throw VelmorError(*problem);
}

}  // namespace

std::string fixationParameterLabel(FixationParameter parameter) {
    switch (parameter) {
        case FixationParameter::WindowSize: return "Window Size";
        case FixationParameter::Radius: return "Radius";
        case FixationParameter::Peak: return "Peak";
        case FixationParameter::Dispersion: return "Dispersion";
        case FixationParameter::DurationWindow: return "Duration Window";
        case FixationParameter::Velocity: return "Velocity";
        case FixationParameter::Duration: return "Duration";
        case FixationParameter::MaxGap: return "Maximum gap";
    }
    return "parameter";
}

std::string fixationParameterRule(FixationParameter parameter) {
    if (const auto smallest = smallestValue(parameter)) return "at least " + platform::intToText(*smallest);
    return {};
}

NumberField fixationParameterField(FixationParameter parameter) {
    NumberField field;
    // A parameter without a limit gets a range symmetric around 0. The upper bound belongs to the
    // field alone; fixationParameterProblem tests only the lower one.
    field.least = smallestValue(parameter).value_or(-kLargestParameter);
    field.greatest = kLargestParameter;
    if (parameter == FixationParameter::MaxGap) {
        field.words = {"none"};
        field.blank = "none";
    }
    return field;
}

std::optional<std::string> fixationParameterProblem(FixationParameter parameter, std::int64_t value,
                                                    const std::string& name) {
    const auto smallest = smallestValue(parameter);
    // The limit itself passes: a window size of 1 is accepted, while 0 gives "Window Size must be
    // at least 1" when the name is the label.
    if (smallest && value < *smallest) return name + " must be " + fixationParameterRule(parameter);
    return std::nullopt;
}

// The order decides the message: with window size and peak both 0, only the window size is
// reported.
void validateBasicParameters(std::int64_t window_size, std::int64_t radius_length, std::int64_t peak_height) {
    check(FixationParameter::WindowSize, window_size);
    check(FixationParameter::Radius, radius_length);
    check(FixationParameter::Peak, peak_height);
}

void validateIdtParameters(std::int64_t dispersion_threshold, std::int64_t duration_window) {
    check(FixationParameter::Dispersion, dispersion_threshold);
    check(FixationParameter::DurationWindow, duration_window);
}

// smallestValue sets no limit for either parameter, so neither check throws as the rules stand.
void validateIvtParameters(std::int64_t velocity_threshold, std::int64_t duration_threshold) {
    check(FixationParameter::Velocity, velocity_threshold);
    check(FixationParameter::Duration, duration_threshold);
}

}  // namespace velmor
