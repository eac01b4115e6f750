// Gaze rows for the fixation tests: the fifteen values the fixation query returns, with
// plain defaults (both eyes validated, pupils 3.0, target "Main.java", no source location).
#pragma once

#include "fixation/fixation_data.h"
#include "db/sqlite.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace velmor::test {

using sqlite::Row;
using sqlite::Value;

using GazeColumn = gaze_row::Column;
using enum gaze_row::Column;

inline Row gazeRow(Value eventTime, Value x, Value y, Value systemTime) {
    return Row{std::move(eventTime), std::move(x), std::move(y), std::move(systemTime),
               Value(3.0), Value(3.0), Value(std::int64_t{1}), Value(std::int64_t{1}),
               Value("Main.java"), Value("text"), Value(), Value(), Value(), Value(), Value()};
}

// A copy of `row` with one value replaced.
inline Row with(Row row, GazeColumn column, Value value) {
    row[column] = std::move(value);
    return row;
}

// Valid rows at the given positions: event times 1, 2, ... and system times `step` milliseconds apart from 0.
inline std::vector<Row> rowsAt(const std::vector<double>& xs, const std::vector<double>& ys, std::int64_t step = 20) {
    std::vector<Row> rows;
    for (std::size_t i = 0; i < xs.size(); ++i) {
        const auto k = static_cast<std::int64_t>(i);
        rows.push_back(gazeRow(Value(k + 1), Value(xs[i]), Value(ys[i]), Value(k * step)));
    }
    return rows;
}

// A row whose sample is invalid (both eyes unvalidated); it repeats the sample before it in a gaze vector.
inline Row invalidRow(std::int64_t eventTime, std::int64_t systemTime) {
    return with(with(gazeRow(Value(eventTime), Value(1.0), Value(1.0), Value(systemTime)), kLeftValidation,
                     Value(std::int64_t{0})),
                kRightValidation, Value(std::int64_t{0}));
}

}  // namespace velmor::test
