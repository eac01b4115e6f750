/*
 * Throws VelmorError for parameter values a filter cannot run with, in a message naming the
 * filter, the parameter, the rule and the value; checks run in order, so the first broken rule is
 * the one reported.
 */
#include "fixation_settings.h"

#include "platform.h"

#include <string>

namespace velmor {

namespace {

[[noreturn]] void refuse(const std::string& filter, const std::string& parameter, const std::string& rule,
                         std::int64_t value) {
    throw VelmorError(filter + " filter: the " + parameter + " must be " + rule + ", not " +
                      platform::intToText(value));
}

}  // namespace

void validateBasicParameters(std::int64_t window_size, std::int64_t /*radius_length*/, std::int64_t peak_height) {
    if (window_size < 1) refuse("BASIC", "window size", "at least 1", window_size);
    if (peak_height <= 0) refuse("BASIC", "peak threshold", "greater than 0", peak_height);
}

void validateIdtParameters(std::int64_t /*dispersion_threshold*/, std::int64_t duration_window) {
    // A window of 1 passes, while 0 is refused as "must be at least 1, not 0".
    if (duration_window < 1) refuse("IDT", "duration window", "at least 1", duration_window);
}

void validateIvtParameters(std::int64_t /*velocity_threshold*/, std::int64_t /*duration_threshold*/) {}

}  // namespace velmor
