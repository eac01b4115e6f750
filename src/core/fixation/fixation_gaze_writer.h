// The fixation_gaze rows of a run's fixations as the run writers store them.
#pragma once

#include "db/sqlite.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velmor {

// Writes a fixation's fixation_gaze rows by statements of several rows each (64, 8 and 1),
// which spares SQLite most of the work per statement; the rows are the same, in the same order.
// The statements are prepared once, on the connection of the caller's transaction.
class FixationGazeWriter {
public:
    explicit FixationGazeWriter(sqlite::Connection& conn);
    // Event times as the run has them: whole numbers, or the values stored (written as they are).
    template <typename Time>
    void write(const std::string& fixation_id, const std::vector<Time>& event_times);

private:
    struct Insert {
        std::size_t rows;
        sqlite::Statement statement;
    };
    std::vector<Insert> inserts_;
};

}  // namespace velmor
