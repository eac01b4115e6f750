#include "measures/csv.h"

#include "platform.h"

#include <algorithm>
#include <charconv>
#include <string>

namespace velmor::csv {

std::string cell(std::string_view text) {
    std::string out;
    appendCell(out, text);
    return out;
}

void appendCell(std::string& out, std::string_view text) {
    if (std::none_of(text.begin(), text.end(), [](char c) { return c == ',' || c == '"' || c == '\r' || c == '\n'; })) {
        out.append(text);
        return;
    }
    out += '"';
    for (const char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

namespace {

template <class Cells>
void appendCells(std::string& out, const Cells& cells) {
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (i > 0) out += ',';
        appendCell(out, cells[i]);
    }
    out += '\n';
}

}  // namespace

void appendRow(std::string& out, const std::vector<std::string>& cells) { appendCells(out, cells); }

void appendRowOfViews(std::string& out, std::span<const std::string_view> cells) { appendCells(out, cells); }

std::string fixed(double value, int decimals) {
    // to_chars with a precision rounds the exact binary value, as printf does, and
    // ignores the locale.
    char buffer[512];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    if (result.ec != std::errc()) return platform::realToText(value);
    return std::string(buffer, result.ptr);
}

}  // namespace velmor::csv
