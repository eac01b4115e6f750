// The two tables a user gives the comparisons of readers: the order in which the code is meant
// to be read (ORDER.csv: file,step,line) and the group of each participant (GROUPS.csv:
// participant_id,group). Both are CSV with a header row naming the columns, in any order and
// with any other columns beside them.
#pragma once

#include "measures/compare_measures.h"

#include <functional>
#include <set>
#include <string>

namespace velmor::measures {

// The given order of each file: its steps in ascending `step`, their lines with consecutive
// repeats collapsed. Throws VelmorError naming the file and the line of the row at fault: a
// missing column, a step or line that is no whole number, a step repeated within a file, a
// file for which `in_archive` is false (the name must be the `file` AOI's: the archive's
// filename of the unit).
GivenOrders readGivenOrders(const std::string& path, const std::function<bool(const std::string&)>& in_archive);

// The group of each participant. Throws VelmorError naming the file and the line of the row at
// fault: a missing column, an empty participant_id or group, a participant named twice. A
// participant not in `participants` (those of the study) is warned of through `warn`, naming
// it and the row, and its row is not used.
Groups readGroups(const std::string& path, const std::set<std::string>& participants,
                  const std::function<void(const std::string&)>& warn);

}  // namespace velmor::measures
