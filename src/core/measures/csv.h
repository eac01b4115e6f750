// Tables written as CSV the way R's read.csv and Python's csv module read them: UTF-8
// without a byte-order mark, commas, a header row, RFC 4180 quoting only where a cell
// needs it, cells verbatim, "." as the decimal point. Shared by every report the
// workbench writes as a table.
#pragma once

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

}  // namespace velmor::csv
