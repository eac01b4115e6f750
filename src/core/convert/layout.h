// Where the code stood on the screen: the layout file (one row per stimulus that shows code),
// and the grid of lines and columns that places a gaze sample on a line and a column of the
// shown file, with tabs drawn as the layout says.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velmor::convert {

// The studied file as the archive holds it: its unit text lines (line ends kept) and its
// srcML language in lower case.
struct CodeUnit {
    std::vector<std::string> lines;
    std::string language;
};
// Finds the unit of a file named as the archive names it; nothing when the archive lacks it.
using UnitLookup = std::function<std::optional<CodeUnit>(const std::string& file)>;

// One row of the layout.
struct LayoutRow {
    std::int64_t row = 0;  // in the layout file, the header being row 1
    std::string stimulus;
    std::string file;
    double left_x = 0, top_y = 0, line_height = 0, char_width = 0;
    std::int64_t first_line = 1;
    // A tab ends at the next multiple of `tab_columns` screen columns, or, with `tab_pixels`,
    // is that many pixels wide.
    std::int64_t tab_columns = 4;
    std::optional<double> tab_pixels;
};

// Where a sample lies on the shown code.
struct CodePlace {
    std::int64_t line = 0;  // 1-based, of the file
    std::int64_t column = 0;  // 1-based, in characters
    double base_y = 0;      // the top of the line's band
};

// A layout row made ready to place samples: the unit's lines measured on the grid.
class CodeGrid {
public:
    CodeGrid(LayoutRow row, CodeUnit unit);
    const LayoutRow& row() const { return row_; }
    const std::string& language() const { return language_; }
    // The last component of the file's path.
    const std::string& target() const { return target_; }
    // The line and column under (x, y), or nothing when the point is off the code (left of it,
    // right of the longest shown line plus four columns, above the first shown line or below
    // the file's last line) or not a number.
    std::optional<CodePlace> place(double x, double y) const;

private:
    struct Line {
        std::int64_t length = 0;            // characters without the line end
        std::vector<std::int64_t> col_ends;  // screen column after each character (tabs in columns)
        std::vector<double> px_ends;         // pixel after each character (tabs in pixels)
    };

    LayoutRow row_;
    std::string language_;
    std::string target_;
    std::vector<Line> lines_;  // from first_line on
    double right_ = 0;         // pixels right of left_x where the code ends
};

// The layout read from `path`, each row checked: every column present, positive heights and
// widths, a first line of at least 1, a tab width of whole columns ("4") or pixels ("60px"),
// no stimulus twice, and a file the archive has. Throws VelmorError naming the row at fault.
std::map<std::string, CodeGrid> readLayout(const std::string& path, const UnitLookup& lookup);

}  // namespace velmor::convert
