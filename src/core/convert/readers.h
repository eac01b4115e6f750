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

// The columns of one eye in a table of samples (-1: the table has none).
struct EyeColumns {
    int x = -1, y = -1, pupil = -1, validity = -1, ux = -1, uy = -1, uz = -1;
    int last() const;
};
// The eye's numbers from its columns (NaN where a column is absent or a field empty); the
// validation is left to the format's rule.
void readEyeNumbers(const Row& row, const EyeColumns& columns, EyeValues& eye);

// What every reader shares: its file read line by line, the header, and the stimulus shown.
class LineRecordingReader : public RecordingReader {
public:
    explicit LineRecordingReader(const std::string& path) : in_(path) {}
    const RecordingHeader& header() const override { return header_; }
    std::uint64_t bytesRead() const override { return in_.bytesRead(); }
    std::uint64_t bytesTotal() const override { return in_.bytesTotal(); }

protected:
    // From now on `name` is shown (nothing when it is empty).
    void show(std::string_view name);
    // Gives `sample` the stimulus shown.
    void mark(Sample& sample) const;

    LineReader in_;
    RecordingHeader header_;

private:
    std::string stimulus_;
    std::uint64_t change_ = 0;
};

}  // namespace velmor::convert::detail
