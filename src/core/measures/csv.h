// Tables written as CSV the way R's read.csv and Python's csv module read them: UTF-8
// without a byte-order mark, commas, a header row, RFC 4180 quoting only where a cell
// needs it, cells verbatim, "." as the decimal point. Shared by every report the
// workbench writes as a table; and the small tables a user gives a report, read back.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::csv {

// The cell as it is written: quoted (with inner quotes doubled) only when it holds a
// comma, a quote, a carriage return or a line feed; otherwise verbatim.
std::string cell(std::string_view text);
// Appends the cell as it is written to `out`.
void appendCell(std::string& out, std::string_view text);

// Appends the cells joined by commas and ended by "\n" to `out`.
void appendRow(std::string& out, const std::vector<std::string>& cells);
void appendRowOfViews(std::string& out, std::span<const std::string_view> cells);

// `value` with `decimals` digits after the point, rounded as printf("%.*f") rounds the
// double; never a thousands separator, whatever the locale.
std::string fixed(double value, int decimals);

// A row of a CSV text that is read, with the line it begins on (from 1).
struct ReadRow {
    std::size_t line = 0;
    std::vector<std::string> cells;
};
// The rows of `text` as RFC 4180 reads them (quoted cells may hold commas, quotation marks
// doubled, and line ends), lines ended by LF or CR LF. A UTF-8 byte-order mark at the start
// is skipped (spreadsheets write one); an empty line is no row. Throws VelmorError
// "line N: a quoted cell is never closed" for a quotation mark never closed.
std::vector<ReadRow> readRows(std::string_view text);

}  // namespace velmor::csv
