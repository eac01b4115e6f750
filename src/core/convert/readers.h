// The readers of the four formats, and what they share: rows of named columns, and the errors
// that name the file, line and column a value could not be read from.
#pragma once

#include "convert/recording.h"
#include "convert/text_fields.h"

#include <string>
#include <string_view>
#include <vector>

namespace velmor::convert::detail {

std::unique_ptr<RecordingReader> smiReader(const std::string& path);
std::unique_ptr<RecordingReader> tobiiReader(const std::string& path);
std::unique_ptr<RecordingReader> eyeLinkReader(const std::string& path, const StimulusRules& rules);
std::unique_ptr<RecordingReader> csvReader(const std::string& path);

// "<file>, line <n>: <what>".
[[noreturn]] void failAt(const LineReader& in, const std::string& what);

// The columns of a header row, found by name.
class Columns {
public:
    void assign(const std::vector<std::string_view>& names);
    // The index of the first column whose name is `name`, or -1.
    int find(std::string_view name) const;
    const std::string& name(int index) const { return names_.at(static_cast<std::size_t>(index)); }
    int size() const { return static_cast<int>(names_.size()); }

private:
    std::vector<std::string> names_;
};

// Reads the values of one data row, naming the column of a value that is not a number.
class Row {
public:
    Row(const LineReader& in, const Columns& columns, const std::vector<std::string_view>& fields, bool comma = false)
        : in_(in), columns_(columns), fields_(fields), comma_(comma) {}
    // Refuses the row when it has fewer fields than column `index` needs.
    void require(int last_index) const;
    // The field of column `index` (empty when there is no such column).
    std::string_view text(int index) const;
    // The number in column `index`: NaN when the column is absent or the field empty (or "NaN"),
    // VelmorError naming the column when it holds anything else.
    double number(int index) const;
    std::int64_t timeMicros(int index, std::int64_t micros_per_unit) const;

private:
    [[noreturn]] void notNumber(int index) const;
    const LineReader& in_;
    const Columns& columns_;
    const std::vector<std::string_view>& fields_;
    bool comma_;
};

// The mean of the values that are numbers; NaN when none is.
double meanOf(double a, double b);

}  // namespace velmor::convert::detail
