/*
 * Turns typed text into a whole number or one of a field's words, or says why it is neither.
 * readNumberField trims the text and then tries, in this order, the blank rule, the words, the
 * number syntax and the range; the first step that settles the matter returns. A refusal is not
 * thrown but travels in the returned reading as a kind and a message.
 */
#include "number_fields.h"

#include "platform.h"

#include <charconv>

namespace velmor {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The result is a view into the caller's text, so it lives no longer than that text; an all-blank
// text gives an empty view.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// "not a number", or "not a number, auto or none" for a field with words.
std::string notANumber(const NumberField& field) {
    std::string text = "not a number";
    // The last word is joined by " or ", the others by a comma, so a single word gives "not a
    // number or auto".
    for (std::size_t i = 0; i < field.words.size(); ++i)
        text += (i + 1 == field.words.size() ? " or " : ", ") + field.words[i];
    return text;
}

}  // namespace

std::string NumberReading::canonical() const {
    // A refused reading holds neither a number nor a word, so it gives an empty text.
    return number ? platform::intToText(*number) : word;
}

bool isWordInAnyCase(std::string_view text, std::string_view word) {
    text = trimmed(text);
    if (text.size() != word.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (lower(text[i]) != lower(word[i])) return false;
    return true;
}

std::string rangeText(const NumberField& field) {
    return platform::intToText(field.least) + " to " + platform::intToText(field.greatest);
}

NumberReading readNumberField(std::string_view text, const NumberField& field) {
    NumberReading reading;
    const std::string_view value = trimmed(text);
    if (value.empty()) {
        if (!field.blank.empty()) {
            reading.word = field.blank;
        } else {
            reading.kind = NumberReading::Problem::Empty;
            reading.problem = "no number is given";
        }
        return reading;
    }
    // Words come before the digits are looked at, and the field's own spelling is stored: "AUTO"
    // yields "auto".
    for (const std::string& word : field.words) {
        if (isWordInAnyCase(value, word)) {
            reading.word = word;
            return reading;
        }
    }
    const char* first = value.data();
    const char* const last = first + value.size();
    bool negative = false;
    if (*first == '+' || *first == '-') {
        negative = *first == '-';
        ++first;
    }
    const char* const digits = first;
    while (first != last && *first >= '0' && *first <= '9') ++first;
    const char* const digits_end = first;
    std::size_t fraction_digits = 0;
    if (first != last && *first == '.') {
        ++first;
        while (first != last && *first >= '0' && *first <= '9') ++first, ++fraction_digits;
    }
    // Digits on one side of the point are enough, so "5." and ".5" pass, while "+", "." and "1e3"
    // are refused.
    if (first != last || (digits == digits_end && fraction_digits == 0)) {
        reading.kind = NumberReading::Problem::NotANumber;
        reading.problem = "\"" + std::string(value) + "\" is " + notANumber(field);
        return reading;
    }
    // The integer part, read as a magnitude so that the most negative value reads too; a
    // magnitude beyond 64 bits lies beyond every range.
    std::uint64_t magnitude = 0;
    bool beyond = false;
    if (digits != digits_end) {
        const auto [end, ec] = std::from_chars(digits, digits_end, magnitude);
        beyond = ec != std::errc() || end != digits_end;
    }
    // The negative side reaches one further: 2^63 is allowed after a minus sign, 2^63 - 1
    // otherwise.
    const std::uint64_t limit =
        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + (negative ? 1 : 0);
    beyond = beyond || magnitude > limit;
    std::int64_t number = 0;
    // A magnitude of 2^63 does not fit the signed type, so one is taken off before the negation
    // and again after it. Zero is handled apart, as magnitude - 1 would wrap around.
    if (!beyond) number = !negative ? static_cast<std::int64_t>(magnitude)
                          : magnitude == 0 ? 0
                                           : -static_cast<std::int64_t>(magnitude - 1) - 1;
    // The fraction is already dropped here, so with a greatest of 1000 the text "1000.9" reads as
    // 1000. When beyond is set, number is only a placeholder 0 and must not be used.
    if (beyond || number < field.least || number > field.greatest) {
        reading.kind = NumberReading::Problem::OutOfRange;
        reading.problem = std::string(value) + " is out of range (" + rangeText(field) + ")";
        return reading;
    }
    reading.number = number;
    return reading;
}

}  // namespace velmor
