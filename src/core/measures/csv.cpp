/*
 * Turns cells into CSV text and CSV text back into rows. Writing a single cell or a whole row goes
 * through one quoting routine that appends to the caller's string. Reading is one pass over the
 * characters that tracks whether it is inside quotes, since commas and line ends separate only
 * outside them.
 */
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
    // The buffer has room for a sign, the 309 integer digits of the largest double, the point and
    // 200 decimals.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    if (result.ec != std::errc()) return platform::realToText(value);
    return std::string(buffer, result.ptr);
}

std::vector<ReadRow> readRows(std::string_view text) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    std::vector<ReadRow> rows;
    ReadRow row;
    std::string cell;
    bool quoted = false;       // inside a quoted cell
    bool cell_begun = false;   // the row has a character
    std::size_t line = 1;
    std::size_t quote_line = 0;
    row.line = 1;
    // Runs at each unquoted line feed and once after the loop. With no character since the last
    // row it adds nothing, so a final line end makes no extra row, while "a," gives two cells, the
    // second empty.
    const auto endRow = [&] {
        if (cell_begun) {
            row.cells.push_back(std::move(cell));
            rows.push_back(std::move(row));
        }
        row = ReadRow{};
        cell.clear();
        cell_begun = false;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '\n') ++line;
            if (c != '"') {
                cell += c;
            } else if (i + 1 < text.size() && text[i + 1] == '"') {
                cell += '"';
                // Skips the second mark of the pair, which would otherwise close the cell: "a""b"
                // reads as a"b.
                ++i;
            } else {
                quoted = false;
            }
            continue;
        }
        // Only a carriage return directly before a line feed is dropped; a lone one stays in the
        // cell.
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        if (c == '\n') {
            endRow();
            row.line = ++line;
            continue;
        }
        cell_begun = true;
        if (c == '"') {
            quoted = true;
            quote_line = line;
        } else if (c == ',') {
            row.cells.push_back(std::move(cell));
            cell.clear();
        } else {
            cell += c;
        }
    }
    if (quoted) throw VelmorError("line " + platform::intToText(static_cast<std::int64_t>(quote_line)) +
                                  ": a quoted cell is never closed");
    endRow();
    return rows;
}

}  // namespace velmor::csv
