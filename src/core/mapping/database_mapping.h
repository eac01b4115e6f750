// The mapping's own queries beside VelmorDB's: the writes of one mapping pass, and the count of
// the rows a token pass would leave as they are.
#pragma once

#include "db/database.h"

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmor {

// The writes of one mapping pass over a source file: the distinct value pairs it writes, and
// for each selected row, in selection order, the row's event time and the index of its pair.
struct MappingUpdates {
    std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> values;
    std::vector<std::pair<Value, std::size_t>> rows;
};

class MappingQueries : public StageQueries {
public:
    using StageQueries::StageQueries;

    // The rows of `file_path` that the token pass could map (a line and a column that are whole
    // numbers of at least 0) and that have a token already.
    std::size_t countGazesWithToken(const std::string& file_path);
    // The writes of VelmorDB::updateGazeWithSyntacticInfo (`token` false) and
    // VelmorDB::updateGazeWithTokenInfo (`token` true).
    std::size_t applyMappingUpdates(const MappingUpdates& pass, bool token);
};

}  // namespace velmor
