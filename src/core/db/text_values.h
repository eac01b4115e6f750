// Text forms of values as session files and the study database hold them: trimming,
// whole and real numbers read from text, and a value quoted for an error message.
// The session reader and the gaze-row conversion both read numbers through these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmor::values {

// `s` without the white space (space, tab, line feed, carriage return, form feed,
// vertical tab) around it.
std::string_view trim(std::string_view s);

// Decimal digits with an optional sign, within 64 bits, white space around ignored;
// nothing else ("1.0" is not one).
std::optional<std::int64_t> parseInteger(std::string_view text);

// Decimal or exponent notation, or nan / inf / infinity in any letter case, with an
// optional sign, white space around ignored. The empty string is not a real. Values
// beyond the range of a double read as an infinity or zero, as strtod reads them.
std::optional<double> parseReal(std::string_view text);

// `value` in double quotes for a message: at most `maxBytes` bytes of it, cut at a
// character boundary (never inside a UTF-8 sequence) and followed by "..." when cut.
std::string quote(std::string_view value, std::size_t maxBytes = 60);

// At most `maxBytes` bytes of `value`, cut at a character boundary, with "..." when cut.
std::string shorten(std::string_view value, std::size_t maxBytes);

}  // namespace velmor::values
