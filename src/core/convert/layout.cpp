/*
 * Turns a table of code placements into measured grids, then maps screen points to characters.
 * readLayout takes the first non-blank line as the header, fixes the separator and the column
 * positions from it, checks the rows below it and builds one CodeGrid per stimulus. The CodeGrid
 * constructor does the measuring once, storing the right edge of each character in pixels or in
 * screen columns, depending on how the row gives its tab width. place then searches those edges,
 * and no method alters a grid once it is built.
 */
#include "convert/layout.h"

#include "convert/text_fields.h"
#include "platform.h"
#include "utf8.h"

#include <algorithm>
#include <cmath>

namespace velmor::convert {

namespace {

// Used only to strip the end of a line. One of these characters in the middle of a line stays and
// is measured like any other.
bool isLineEnd(char32_t c) {
    return c == U'\n' || c == U'\r' || c == 0x0B || c == 0x0C || c == 0x1C || c == 0x1D || c == 0x1E || c == 0x85 ||
           c == 0x2028 || c == 0x2029;
}

// The order is a contract: readLayout asks for cells by position in this list, so cell(4) is
// line_height. The file itself may order its columns freely.
const char* const kColumns[] = {"stimulus", "file", "left_x", "top_y", "line_height", "char_width", "first_line", "tab_width"};

}  // namespace

// Needs first_line of at least 1, which readLayout has checked. When first_line lies past the end
// of the file, the loop never runs, lines_ stays empty and place finds nothing.
CodeGrid::CodeGrid(LayoutRow row, CodeUnit unit) : row_(std::move(row)), language_(std::move(unit.language)) {
    const std::size_t slash = row_.file.find_last_of("/\\");
    target_ = slash == std::string::npos ? row_.file : row_.file.substr(slash + 1);
    double widest = 0;
    const auto first = static_cast<std::size_t>(row_.first_line - 1);
    for (std::size_t i = first; i < unit.lines.size(); ++i) {
        // Lengths and columns count code points, not bytes. The loop strips repeatedly, so a line
        // ending in CR LF loses both characters.
        std::u32string text = utf8::decode(unit.lines[i]);
        while (!text.empty() && isLineEnd(text.back())) text.pop_back();
        Line line;
        line.length = static_cast<std::int64_t>(text.size());
        std::int64_t columns = 0, tabs = 0, others = 0;
        for (const char32_t c : text) {
            if (row_.tab_pixels) {
                (c == U'\t' ? tabs : others) += 1;
                // Each edge is computed from the two counts instead of adding widths up, so
                // rounding errors do not build up along a long line. With char_width 10 and a tab
                // of 60 pixels, a tab followed by "a" gives the edges 60 and 70.
                line.px_ends.push_back(static_cast<double>(others) * row_.char_width +
                                       static_cast<double>(tabs) * *row_.tab_pixels);
            } else {
                // A tab moves to the next multiple and so is at least one column wide. With
                // tab_columns 4, a tab after 5 columns ends at (5 / 4 + 1) * 4 = 8, and one after
                // 4 columns also ends at 8.
                columns = c == U'\t' ? (columns / row_.tab_columns + 1) * row_.tab_columns : columns + 1;
                line.col_ends.push_back(columns);
            }
        }
        const double width = row_.tab_pixels ? (line.px_ends.empty() ? 0.0 : line.px_ends.back())
                                             : static_cast<double>(columns) * row_.char_width;
        widest = std::max(widest, width);
        lines_.push_back(std::move(line));
    }
    // One right limit serves the whole grid: a point beyond a short line still counts as on the
    // code while it is left of this limit.
    right_ = widest + 4 * row_.char_width;
}

// The left and top edges belong to the code, the right and bottom limits do not. Equal edges
// therefore never place a point on two bands.
std::optional<CodePlace> CodeGrid::place(double x, double y) const {
    if (std::isnan(x) || std::isnan(y) || x < row_.left_x || y < row_.top_y) return std::nullopt;
    const double dx = x - row_.left_x;
    if (!(dx < right_)) return std::nullopt;
    const double band = std::floor((y - row_.top_y) / row_.line_height);
    // Must come before the cast to an index: an infinite or very large y gives a band that no
    // index could hold. An empty grid is refused here too, since band is at least 0.
    if (!(band < static_cast<double>(lines_.size()))) return std::nullopt;
    const auto index = static_cast<std::size_t>(band);
    const Line& line = lines_[index];
    CodePlace p;
    p.line = row_.first_line + static_cast<std::int64_t>(index);
    p.base_y = row_.top_y + static_cast<double>(index) * row_.line_height;
    std::size_t at;
    if (row_.tab_pixels) {
        // The search counts the characters that end at or before dx, so a point exactly on an edge
        // belongs to the character to its right.
        at = static_cast<std::size_t>(std::upper_bound(line.px_ends.begin(), line.px_ends.end(), dx) - line.px_ends.begin());
    } else {
        // Whole screen columns are compared with the stored ends. For a tab and "a" with
        // tab_columns 4 and char_width 10, the ends are 4 and 5: dx 39 gives column 3 and the tab
        // (character 1), dx 45 gives column 4 and the "a" (character 2).
        const auto column = static_cast<std::int64_t>(std::floor(dx / row_.char_width));
        at = static_cast<std::size_t>(std::upper_bound(line.col_ends.begin(), line.col_ends.end(), column) -
                                      line.col_ends.begin());
    }
    // Right of the line's end: where an editor puts the caret, one past its last character.
    p.column = static_cast<std::int64_t>(std::min<std::size_t>(at, static_cast<std::size_t>(line.length))) + 1;
    return p;
}

std::map<std::string, CodeGrid> readLayout(const std::string& path, const UnitLookup& lookup) {
    LineReader in(path);
    std::string_view line;
    std::vector<std::string> cells;
    int index[8];
    bool header = false;
    char separator = ',';
    std::map<std::string, CodeGrid> grids;
    while (in.next(line)) {
        if (trimmed(line).empty()) continue;
        const std::string at = path + ", row " + platform::intToText(in.lineNumber());
        // The header alone decides the separator for the whole file. Tab is chosen only when the
        // header has a tab and no comma.
        if (!header) separator = line.find(',') == std::string_view::npos && line.find('\t') != std::string_view::npos ? '\t' : ',';
        if (!splitQuoted(line, separator, cells))
            throw VelmorError(at + ": a quoted field is not closed");
        for (std::string& c : cells) c.assign(trimmed(c));
        if (!header) {
            header = true;
            for (int k = 0; k < 8; ++k) {
                // Names must match exactly, the first of two equal names wins, and further columns
                // are ignored.
                const auto found = std::find(cells.begin(), cells.end(), kColumns[k]);
                if (found == cells.end())
                    throw VelmorError(at + ": the layout has no column \"" + std::string(kColumns[k]) +
                                      "\" (it needs stimulus,file,left_x,top_y,line_height,char_width,first_line,tab_width)");
                index[k] = static_cast<int>(found - cells.begin());
            }
            continue;
        }
        // Missing cells are noticed only when asked for, so a row may be short as long as the
        // columns needed here are present.
        const auto cell = [&](int k) -> const std::string& {
            if (index[k] >= static_cast<int>(cells.size()))
                throw VelmorError(at + ": the row has no value in the column \"" + std::string(kColumns[k]) + "\"");
            return cells[static_cast<std::size_t>(index[k])];
        };
        LayoutRow row;
        row.row = in.lineNumber();
        row.stimulus = cell(0);
        row.file = cell(1);
        const std::string named = at + " (stimulus \"" + row.stimulus + "\")";
        if (row.stimulus.empty()) throw VelmorError(at + ": the stimulus is empty");
        if (row.file.empty()) throw VelmorError(named + ": the file is empty");
        // Positions may be negative, as for code scrolled partly off the screen, but heights and
        // widths must be above 0 because place divides by them.
        const auto real = [&](int k, bool positive) {
            const auto v = readNumber(cell(k));
            if (!v || !std::isfinite(*v)) throw VelmorError(named + ": " + kColumns[k] + " \"" + cell(k) + "\" is not a number");
            if (positive && !(*v > 0)) throw VelmorError(named + ": " + kColumns[k] + " must be above 0, not " + cell(k));
            return *v;
        };
        row.left_x = real(2, false);
        row.top_y = real(3, false);
        row.line_height = real(4, true);
        row.char_width = real(5, true);
        const auto first = readInteger(cell(6));
        if (!first || *first < 1) throw VelmorError(named + ": first_line must be a whole number of at least 1, not \"" + cell(6) + "\"");
        row.first_line = *first;
        const std::string& tab = cell(7);
        // A bare "px" is too short for this branch and is refused below as a column count.
        if (tab.size() > 2 && tab.compare(tab.size() - 2, 2, "px") == 0) {
            const auto px = readNumber(std::string_view(tab).substr(0, tab.size() - 2));
            if (!px || !(*px > 0) || !std::isfinite(*px))
                throw VelmorError(named + ": tab_width \"" + tab + "\" must be a width above 0 in pixels (60px) or columns (4)");
            row.tab_pixels = *px;
        } else {
            const auto columns = readInteger(tab);
            if (!columns || *columns < 1)
                throw VelmorError(named + ": tab_width \"" + tab + "\" must be a width above 0 in columns (4) or pixels (60px)");
            // At least 1 by the check above, which the division in the CodeGrid constructor
            // depends on.
            row.tab_columns = *columns;
        }
        if (grids.count(row.stimulus)) throw VelmorError(named + ": the stimulus is named twice");
        std::optional<CodeUnit> unit = lookup(row.file);
        if (!unit) throw VelmorError(named + ": the archive has no unit of the file \"" + row.file + "\"");
        // The key needs its own copy: row is moved into the grid while the arguments of emplace
        // are built, and a reference to row.stimulus would then name a moved-from string.
        const std::string stimulus = row.stimulus;
        grids.emplace(stimulus, CodeGrid(std::move(row), std::move(*unit)));
    }
    // Reached without a header when the file has no lines or only blank ones. A header without
    // rows is accepted and gives an empty map.
    if (!header) throw VelmorError(path + ": the layout is empty");
    return grids;
}

}  // namespace velmor::convert
