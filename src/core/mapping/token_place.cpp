#include "mapping/token_place.h"

#include "utf8.h"

#include <algorithm>

namespace velmor {

namespace {

// The length of the unit step at the front of a token XPath: up to and including the
// first "]" outside a string literal, or all of it. The values of the literals it passes are
// appended to `literals` when it is given, in order; a literal never closed runs to the end.
std::size_t unitStepLength(std::string_view xpath, std::string* literals = nullptr) {
    std::size_t from = 0;
    for (;;) {
        const std::size_t close = std::min(xpath.find(']', from), xpath.size());
        const std::string_view before = xpath.substr(from, close - from);
        const std::size_t quote = std::min(before.find('\''), before.find('"'));
        if (quote == std::string_view::npos) return close == xpath.size() ? close : close + 1;
        // A literal opens before the "]": go on after its end, if it has one.
        const std::size_t start = from + quote + 1;
        const std::size_t end = xpath.find(before[quote], start);
        if (literals) literals->append(xpath.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) return xpath.size();
        from = end + 1;
    }
}

}  // namespace

std::string unitStep(std::string_view xpath) { return std::string(xpath.substr(0, unitStepLength(xpath))); }

std::string unitStepLiterals(std::string_view xpath) {
    std::string literals;
    unitStepLength(xpath, &literals);
    return literals;
}

bool isToken(const std::optional<std::string>& token) { return token && !token->empty() && *token != "WHITESPACE"; }

std::optional<std::size_t> occurrenceAt(std::u32string_view text, std::u32string_view token, std::size_t column) {
    const std::size_t len = token.size();
    for (std::size_t s = column + 1 >= len ? column + 1 - len : 0; s <= column; ++s) {
        if (s + len <= text.size() && text.substr(s, len) == token) return s;
    }
    return std::nullopt;
}

std::optional<std::size_t> findMarkRun(std::string_view line, std::string_view token, std::size_t column) {
    if (token.empty()) return std::nullopt;
    const std::u32string text = utf8::decode(line);
    if (column >= text.size()) return std::nullopt;
    return occurrenceAt(text, utf8::decode(token), column);
}

std::size_t codePointOffset(std::string_view line, std::size_t code_points) {
    // The bytes each code point takes as the decoder read it: a byte kept as it is takes one.
    const std::u32string text = utf8::decode(line);
    std::size_t offset = 0;
    for (std::size_t k = 0; k < code_points && k < text.size(); ++k) {
        const char32_t cp = text[k];
        offset += cp >= utf8::kRawByte ? 1 : cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
    }
    return offset;
}

}  // namespace velmor
