#include "db/text_values.h"

#include <charconv>
#include <cstdlib>
#include <limits>
#include <locale.h>

namespace velmor::values {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool equalsIgnoringCase(std::string_view text, std::string_view lower) {
    if (text.size() != lower.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[i]) return false;
    }
    return true;
}

// Overflow and underflow of a decimal text, read the way strtod reads it, independent of
// the process's locale (a window toolkit may have set a decimal comma).
double readOutOfRange(std::string_view digits) {
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    const std::string copy(digits);
    return cLocale ? strtod_l(copy.c_str(), nullptr, cLocale) : std::strtod(copy.c_str(), nullptr);
}

// The longest prefix of `value` of at most `maxBytes` bytes that ends at a character boundary.
std::size_t cutAt(std::string_view value, std::size_t maxBytes) {
    if (value.size() <= maxBytes) return value.size();
    std::size_t cut = maxBytes;
    // A UTF-8 continuation byte (10xxxxxx) never begins a character.
    while (cut > 0 && (static_cast<unsigned char>(value[cut]) & 0xC0) == 0x80) --cut;
    return cut;
}

}  // namespace

std::string_view trim(std::string_view s) {
    while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
    return s;
}

std::optional<std::int64_t> parseInteger(std::string_view text) {
    text = trim(text);
    // from_chars takes a "-" but no "+"; a sign is followed by a digit in either case.
    const bool plus = !text.empty() && text.front() == '+';
    if (plus) text.remove_prefix(1);
    const std::size_t firstDigit = (!plus && !text.empty() && text.front() == '-') ? 1 : 0;
    if (text.size() <= firstDigit || !isDigit(text[firstDigit])) return std::nullopt;
    std::int64_t value = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<double> parseReal(std::string_view text) {
    text = trim(text);
    bool negative = false;
    std::string_view body = text;
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    if (body.empty()) return std::nullopt;
    if (equalsIgnoringCase(body, "nan")) return std::numeric_limits<double>::quiet_NaN();
    if (equalsIgnoringCase(body, "inf") || equalsIgnoringCase(body, "infinity"))
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    // Only digits and a point may begin the number: from_chars alone would take "nan(1)" and "infx"-like forms.
    if (!isDigit(body.front()) && body.front() != '.') return std::nullopt;
    double value = 0.0;
    const auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
    if (ptr != body.data() + body.size()) return std::nullopt;
    if (ec == std::errc::result_out_of_range)
        value = readOutOfRange(body);
    else if (ec != std::errc{})
        return std::nullopt;
    return negative ? -value : value;
}

std::string shorten(std::string_view value, std::size_t maxBytes) {
    const std::size_t cut = cutAt(value, maxBytes);
    std::string out(value.substr(0, cut));
    if (cut < value.size()) out += "...";
    return out;
}

std::string quote(std::string_view value, std::size_t maxBytes) { return '"' + shorten(value, maxBytes) + '"'; }

}  // namespace velmor::values
