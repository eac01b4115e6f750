/*
 * Lays out cells in two passes, measuring each column first and padding second, with widths
 * counted in code points rather than bytes. The size of right_aligned sets the column count, so
 * cells beyond it are dropped.
 */
#include "terminal_table.h"

#include "utf8.h"

#include <algorithm>

namespace velmor::terminal {

std::string printable(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        // Where char is signed, UTF-8 bytes from 0x80 up would compare as negative and turn into
        // "?".
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7f) c = '?';
    }
    return out;
}

std::size_t displayWidth(std::string_view text) { return utf8::decode(text).size(); }

std::string tableText(const std::vector<std::vector<std::string>>& lines, const std::vector<bool>& right_aligned) {
    std::vector<std::size_t> widths(right_aligned.size(), 0);
    for (const auto& cells : lines)
        for (std::size_t i = 0; i < cells.size() && i < widths.size(); ++i)
            widths[i] = std::max(widths[i], displayWidth(cells[i]));

    std::string out;
    for (const auto& cells : lines) {
        std::string line;
        for (std::size_t i = 0; i < cells.size() && i < widths.size(); ++i) {
            // Cannot wrap below zero, since widths[i] is the maximum over these same cells.
            const std::string padding(widths[i] - displayWidth(cells[i]), ' ');
            if (i > 0) line += "  ";
            line += right_aligned[i] ? padding + cells[i] : cells[i] + padding;
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out += line + '\n';
    }
    return out;
}

}  // namespace velmor::terminal
