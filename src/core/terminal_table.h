// Tables as a terminal shows them (velmor-cli quality, velmor-cli runs): stored texts made
// safe to print, their width in characters, and the columns laid out under a header.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::terminal {

// `text` as a terminal line shows it: control characters, which could move the cursor or end
// the line, become "?".
std::string printable(std::string_view text);

// Characters a terminal shows for UTF-8 text: its code points (a byte that is no part of
// well-formed UTF-8 shows as one).
std::size_t displayWidth(std::string_view text);

// `lines` (the header first, then the rows, each with a cell per column) as lines of text:
// columns two blanks apart, each as wide as its widest cell, the cells of a column whose
// `right_aligned` is true aligned to the right, the others to the left; no line ends in a blank.
std::string tableText(const std::vector<std::vector<std::string>>& lines, const std::vector<bool>& right_aligned);

}  // namespace velmor::terminal
